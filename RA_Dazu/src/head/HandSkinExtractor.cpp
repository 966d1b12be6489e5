// HandSkinExtractor: per-row parallel skin tests and the blended saturation-hue skin model.
#include "head/HandSkinExtractor.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "head/ClippedBox.h"
#include "head/MeanHsvInRect.h"
#include "ue/ParamReaders.h"
#include "utils/race_handover.h"

namespace {

// Limit on the summed channel differences, itself excluded: 20 + 40 + 34 = 94 matches, 95 does
// not.
constexpr int kMatchDistance = 95;

bool Matches(const cv::Vec3b& hsv, const uint8_t ref[3]) {
  return std::abs(hsv[0] - ref[0]) + std::abs(hsv[1] - ref[1]) + std::abs(hsv[2] - ref[2]) < kMatchDistance;
}

// Packs hue into the low byte and saturation above it, leaving brightness out: hue 12 and
// saturation 100 give 25612.
uint32_t ChromaValue(const cv::Vec3b& hsv) { return hsv[0] + 256u * hsv[1]; }

// body(begin, end) over the rows in parallel, grain 1; each call writes only its own rows.
template <typename Body>
void ForEachRowRange(int rows, const Body& body) {
  // Only the address matters. It ties the caller's writes before the loop to each range, and each
  // range's writes to the caller after it. The variable can live on the stack because parallel_for
  // returns only when all ranges are done.
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, rows, 1),
      [&](const tbb::blocked_range<int>& range) {
        HANDOVER_ACQUIRE(&handOver);
        body(range.begin(), range.end());
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner());
  HANDOVER_ACQUIRE(&handOver);
}

// out := 255 at the mask pixels of rows [begin, end) whose HSV passes `test`.
template <typename Test>
void MarkRows(const cv::Mat& mask, const cv::Mat& hsv, int begin, int end, cv::Mat& out, const Test& test) {
  // Touching no row outside the given range is what lets several calls share one output image.
  for (int y = begin; y < end; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    const cv::Vec3b* p = hsv.ptr<cv::Vec3b>(y);
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) {
      if (m[x] != 0 && test(p[x])) o[x] = 255;
    }
  }
}

// Planes the passes can read: colour CV_8UC3, mask CV_8UC1 of its size.
bool Usable(const cv::Mat& colour, const cv::Mat& mask) {
  return colour.dims == 2 && colour.type() == CV_8UC3 && mask.dims == 2 && mask.type() == CV_8UC1 &&
         mask.size() == colour.size();
}

// A cleared map of the colour size (empty for an image without two dimensions).
void ClearMap(const cv::Mat& colour, cv::Mat& map) {
  // An image without two dimensions, such as a default-constructed one, has no plane size to
  // allocate from.
  if (colour.dims != 2) {
    map.release();
    return;
  }
  map.create(colour.size(), CV_8UC1);
  map.setTo(0);
}

}  // namespace

// Mode 1 selects the histogram path; every other value selects the depth and infrared path.
HandSkinExtractor::HandSkinExtractor(const ParamMap& params, int mode)
    : useDepthIR(mode != 1),
      hueLower(RequireIntParam(params, "hue_lower_thresh")),
      hueUpper(RequireIntParam(params, "hue_upper_thresh")),
      satLower(RequireIntParam(params, "sat_lower_thresh")),
      satUpper(RequireIntParam(params, "sat_upper_thresh")),
      valLower(RequireIntParam(params, "val_lower_thresh")),
      valUpper(RequireIntParam(params, "val_upper_thresh")) {
  // No default table holds the rate; only the histogram mode reads it.
  if (!useDepthIR) updateRate = GetFloatParam(params, "hand_skin_ext_histogram_update_rate", 0.9f);
}

// Returns true whatever the chosen path reports. A path that cannot work still leaves a cleared
// map, so the outcome shows in skinMap alone.
bool HandSkinExtractor::Extract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
                                const std::vector<vmo::userInfo>& users, cv::Mat& skinMap) {
  if (useDepthIR) {
    DepthIRExtract(colour, mask, features, users, skinMap);
  } else {
    HistogramBasedExtract(colour, mask, features, users, skinMap);
  }
  return true;
}

// The row view already has the size and type of the result, so cvtColor writes through it into
// hsv_. That image must therefore be allocated at the colour size beforehand.
void HandSkinExtractor::ConvertRows(const cv::Mat& colour, int begin, int end) {
  cv::Mat rows = hsv_.rowRange(begin, end);
  cv::cvtColor(colour.rowRange(begin, end), rows, cv::COLOR_BGR2HSV);
}

// Takes the middle half of the face box in each direction. A box from 100 to 180 across and 50 to
// 150 down gives x 120, y 75, width 40 and height 50. The result is empty unless there is exactly
// one user, a found face and at least one pixel in each direction.
cv::Rect HandSkinExtractor::FaceSampleRect(cv::Size image, const vmo::Features& features,
                                           const std::vector<vmo::userInfo>& users) {
  const FeatureBox& b = features.box;
  if (users.size() != 1 || !features.found || !(b.left < b.right) || !(b.top < b.bottom)) return {};
  const double w = static_cast<double>(b.right) - b.left, h = static_cast<double>(b.bottom) - b.top;
  const double W = image.width, R = image.height;
  const double x = std::min(W - 1, b.left + w / 4), y = std::min(R - 1, b.top + h / 4);
  const double width = std::min(W - 1 - b.left, w - w / 2), height = std::min(R - 1 - b.top, h - h / 2);
  if (!(width >= 1) || !(height >= 1)) return {};
  // A face box outside the image (outside input) is clipped rather than read past the edges.
  return ClippedBox(static_cast<int64_t>(y), static_cast<int64_t>(y) + static_cast<int64_t>(height),
                    static_cast<int64_t>(x) + static_cast<int64_t>(width), static_cast<int64_t>(x), image);
}

// Checks that both boxes used by ClearUserBoxes are present and not empty. The area is computed in
// 64 bits so that large coordinates cannot overflow.
bool HandSkinExtractor::IsSingleUserReady(const std::vector<vmo::userInfo>& users) {
  if (users.size() != 1) return false;
  const vmo::userInfo& u = users.front();
  const UserBox& head = u.head.box;
  const blob& later = u.extraBlob;
  return u.head.valid && head.left < head.right && head.top < head.bottom && u.extraBlobValid &&
         (int64_t{later.right} - later.left) * (int64_t{later.bottom} - later.top) != 0;
}

// Has to run after the marking pass, which would otherwise fill the boxes again. Clipping lets a
// box reach beyond the map.
void HandSkinExtractor::ClearUserBoxes(const vmo::userInfo& user, cv::Mat& map) {
  const UserBox& inner = user.head.innerBox;
  map(ClippedBox(inner, map.size())).setTo(0);
  const blob& later = user.extraBlob;
  map(ClippedBox(later, map.size())).setTo(0);
}

void HandSkinExtractor::SetSkinColour(const uint8_t hsv[3]) {
  std::copy(hsv, hsv + 3, skinColour);
  useSkinColour = true;
}

// Marks a masked pixel if any enabled test accepts it: the colour set from outside, this frame's
// face colour or the fixed ranges. The face colour is decided anew on every usable call, so one
// from an earlier frame is not reused.
bool HandSkinExtractor::DepthIRExtract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
                                       const std::vector<vmo::userInfo>& users, cv::Mat& skinMap) {
  ClearMap(colour, skinMap);
  if (!Usable(colour, mask)) return false;
  const cv::Rect face = FaceSampleRect(colour.size(), features, users);
  useFaceColour = face.area() > 0 && MeanHsvInRect(colour, face, faceColour);

  // Allocated before the parallel loop, so the ranges only write into existing rows and none of
  // them has to replace the shared image.
  hsv_.create(colour.size(), CV_8UC3);
  ForEachRowRange(colour.rows, [&](int begin, int end) {
    // Each range converts its own rows first, as the test that follows reads them.
    ConvertRows(colour, begin, end);
    MarkRows(mask, hsv_, begin, end, skinMap, [this](const cv::Vec3b& p) {
      return (useSkinColour && Matches(p, skinColour)) || (useFaceColour && Matches(p, faceColour)) ||
             (useRangeTest && IsSkin(p[0], p[1], p[2]));
    });
  });
  return true;
}

// Moves the model towards a sample scaled to a total of 1. With rate 0.9, a bin at 0.4 and a
// sample holding 50 of 200 there, the result is 0.36 + 50 * 0.1 / 200 = 0.385.
void HandSkinExtractor::Blend(const ChromaHistogram& sample) {
  const float r = updateRate;
  // An empty sample skips the division by its total.
  const float factor = sample.total == 0.0f ? 1.0f - r : (1.0f - r) / sample.total;
  for (int i = 0; i < ChromaHistogram::kBins; ++i) {
    skinHistogram.binData[i] = sample.binData[i] * factor + skinHistogram.binData[i] * r;
  }
  // Follows the same mix with the sample counted as 1, so from 0 the total goes to 0.1, then 0.19
  // at rate 0.9, and approaches 1.
  skinHistogram.total = (1.0f - r) + r * skinHistogram.total;
}

// Blends the face pixels gathered since the last commit, then empties their histogram so that they
// count once. The model is declared ready even if no new samples arrived.
void HandSkinExtractor::CommitFaceSamples() {
  if (hasNewFaceSamples) {
    Blend(faceHistogram);
    faceHistogram.Clear();
  }
  modelReady = true;
  hasNewFaceSamples = false;
}

// The order sets the weights, because the second blend also fades the first. At rate 0.9, when
// both run, the old model keeps 0.81, the face gets 0.09 and the statistics 0.1.
void HandSkinExtractor::UpdateModel(const cv::Mat& colour, const cv::Mat& mask,
                                    const std::vector<vmo::userInfo>& users) {
  CommitFaceSamples();
  if (ExtractHandSkinFromStatistics(colour, mask, users)) UpdateHistogramFromStatistics(colour, mask);
}

// Gathers face samples on every usable frame, refreshes the model once per period and marks the
// pixels whose histogram bin exceeds the threshold. It returns false for unusable images, or when
// the model is ready but there is no single user with both boxes; the map then stays cleared.
bool HandSkinExtractor::HistogramBasedExtract(const cv::Mat& colour, const cv::Mat& mask,
                                              const vmo::Features& features,
                                              const std::vector<vmo::userInfo>& users, cv::Mat& skinMap) {
  ClearMap(colour, skinMap);
  if (!Usable(colour, mask)) return false;
  cv::cvtColor(colour, hsv_, cv::COLOR_BGR2HSV);

  const cv::Rect face = FaceSampleRect(colour.size(), features, users);
  if (face.area() > 0) {
    colour(face).copyTo(faceSample);
    for (int y = face.y; y < face.y + face.height; ++y) {
      const uint8_t* m = mask.ptr<uint8_t>(y);
      const cv::Vec3b* hsv = hsv_.ptr<cv::Vec3b>(y);
      for (int x = face.x; x < face.x + face.width; ++x) {
        // Only pixels in the user mask count, so background inside the face rectangle does not
        // enter the model.
        if (m[x] != 0) faceHistogram.AddSample(ChromaValue(hsv[x]));
      }
    }
    hasNewFaceSamples = true;
  }

  // Runs before the marking, so a refreshed model already applies to this frame. A count of 0
  // triggers it too, which makes the model ready without waiting a full period.
  if (frameCount % updatePeriod == 0) UpdateModel(colour, mask, users);

  bool result = true;
  if (modelReady) {
    if (IsSingleUserReady(users)) {
      // The ranges only read the bins; the update above has finished by the time they start.
      const float* cells = skinHistogram.binData;
      ForEachRowRange(colour.rows, [&](int begin, int end) {
        MarkRows(mask, hsv_, begin, end, skinMap, [&](const cv::Vec3b& p) {
          return cells[ChromaHistogram::Bin(ChromaValue(p))] > probabilityThreshold;
        });
      });
      ClearUserBoxes(users.front(), skinMap);
    } else {
      result = false;
    }
  }
  // Wraps to 0 rather than overflowing; the period restarts with it.
  frameCount = frameCount == INT32_MAX ? 0 : frameCount + 1;
  return result;
}

// Builds a mask from the fixed ranges rather than the learned model, then blanks the two user
// boxes. UpdateHistogramFromStatistics takes the result from statisticsMask, so it should follow
// only when this returns true.
bool HandSkinExtractor::ExtractHandSkinFromStatistics(const cv::Mat& colour, const cv::Mat& mask,
                                                      const std::vector<vmo::userInfo>& users) {
  ClearMap(colour, statisticsMask);
  if (!Usable(colour, mask) || !IsSingleUserReady(users)) return false;
  cv::cvtColor(colour, hsv_, cv::COLOR_BGR2HSV);
  ForEachRowRange(colour.rows, [&](int begin, int end) {
    MarkRows(mask, hsv_, begin, end, statisticsMask,
             [this](const cv::Vec3b& p) { return IsSkin(p[0], p[1], p[2]); });
  });
  ClearUserBoxes(users.front(), statisticsMask);
  return true;
}

// Learns from the mask left by ExtractHandSkinFromStatistics, and returns false without touching
// the model when the mask does not fit or holds too few pixels.
bool HandSkinExtractor::UpdateHistogramFromStatistics(const cv::Mat& colour, const cv::Mat& mask) {
  if (!Usable(colour, mask) || statisticsMask.size() != colour.size()) return false;
  // Counted before the erosion, so fewer pixels than the minimum may reach the histogram.
  if (cv::countNonZero(statisticsMask) <= minSkinPixels) return false;
  cv::bitwise_and(statisticsMask, mask, statisticsMask);
  // A pixel survives only if its whole neighbourhood is set, which strips edges and specks: with
  // erodeSize 3, a 5 by 5 block away from the border shrinks to 3 by 3.
  cv::erode(statisticsMask, statisticsMask, cv::Mat::ones(erodeSize, erodeSize, CV_8UC1), cv::Point(-1, -1), 1);

  cv::cvtColor(colour, hsv_, cv::COLOR_BGR2HSV);
  // Unlike the face histogram, this one holds a single update, so it starts empty each time.
  statisticsHistogram.Clear();
  for (int y = 0; y < colour.rows; ++y) {
    const uint8_t* s = statisticsMask.ptr<uint8_t>(y);
    const cv::Vec3b* hsv = hsv_.ptr<cv::Vec3b>(y);
    for (int x = 0; x < colour.cols; ++x) {
      if (s[x] != 0) statisticsHistogram.AddSample(ChromaValue(hsv[x]));
    }
  }
  // If the erosion left nothing, Blend takes its empty-sample branch and the existing bins fade by
  // the update rate.
  Blend(statisticsHistogram);
  modelReady = true;
  return true;
}
