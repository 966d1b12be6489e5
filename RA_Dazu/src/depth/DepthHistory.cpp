// DepthHistory: averaging, stability count, background confidence and clearing around new users.
#include "depth/DepthHistory.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "depth/NearLabelWindows.h"
#include "depth/UserTrack.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"

namespace {

// Learns the scene depth per pixel in six planes that share one row-major index. Update derives a
// single threshold from the tracks, runs UpdatePixels over the whole image and then ClearNearUser
// for each new track. Clearing comes last so that it also removes background learnt in the same
// frame. The average and its stable count decide when a depth becomes background; Weaken takes
// confidence away again, and Clear returns a pixel to its unlearnt state.
constexpr int32_t kFirstUserLabel = 5;
// No int16 depth is greater than this, so a frame without tracks learns nothing, while its user
// and no-depth labels still weaken the background.
constexpr int16_t kNoThreshold = 32767;

}  // namespace

DepthHistory::DepthHistory(const vmo::SetupInfo& setup, const ParamMap& params) {
  Allocate(setup.depthWidth, setup.depthHeight);
  ReadParams(params);
  Reset();
}

void DepthHistory::Allocate(int width, int height) {
  // Checked in 64 bits before any member changes, so a refused size leaves the old planes intact.
  if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > INT32_MAX)
    throw std::invalid_argument("DepthHistory: bad size " + std::to_string(width) + "x" + std::to_string(height));
  width_ = width;
  height_ = height;
  pixelCount_ = static_cast<size_t>(width) * static_cast<size_t>(height);
  averageDepth_.assign(pixelCount_, 0);
  stableCount_.assign(pixelCount_, 0);
  averageValid_.assign(pixelCount_, 0);
  backgroundDepth_.assign(pixelCount_, 0);
  backgroundConfidence_.assign(pixelCount_, 0.f);
  backgroundValid_.assign(pixelCount_, 0);
}

void DepthHistory::ReadParams(const ParamMap& params) {
  updateOffset_ = RequireShortParam(params, "depth_history_update_offset");
  difference_ = RequireShortParam(params, "depth_history_difference");
  maxAge_ = RequireUIntParam(params, "depth_history_max_age");
  updateAge_ = RequireIntParam(params, "depth_history_update_age");
  trustedAge_ = RequireUIntParam(params, "depth_history_trusted_age");
  maxTrustedAge_ = RequireUIntParam(params, "depth_history_max_trusted_age");
  bgConfidence_ = RequireFloatParam(params, "depth_history_bg_confidence");
  userConfidence_ = RequireFloatParam(params, "depth_history_user_confidence");
  baseConfidence_ = RequireFloatParam(params, "base_confidence");
  clearWindow_ = RequireIntParam(params, "depth_history_clear_window");
  // What was learnt under the old thresholds is dropped. A key that throws skips this, leaving the
  // planes as they were.
  Reset();
}

void DepthHistory::Reset() {
  std::fill(averageDepth_.begin(), averageDepth_.end(), int16_t{0});
  std::fill(stableCount_.begin(), stableCount_.end(), 0u);
  std::fill(averageValid_.begin(), averageValid_.end(), uint8_t{0});
  std::fill(backgroundDepth_.begin(), backgroundDepth_.end(), int16_t{0});
  std::fill(backgroundConfidence_.begin(), backgroundConfidence_.end(), 0.f);
  std::fill(backgroundValid_.begin(), backgroundValid_.end(), uint8_t{0});
}

void DepthHistory::CheckPlanes(const cv::Mat& depth, const cv::Mat& labels, const char* operation) const {
  const std::string who = std::string("DepthHistory::") + operation;
  RequirePlane(depth, cv::Size(width_, height_), CV_16SC1, who.c_str(), "depth");
  RequirePlane(labels, cv::Size(width_, height_), CV_32SC1, who.c_str(), "label map");
}

int16_t DepthHistory::LearningThreshold(const std::list<UserTrack>& tracks) const {
  int32_t nearest = kNoThreshold;
  // The nearest track decides for the whole image: mean depths 1500 and 2800 with offset 100 give
  // 1600.
  for (const UserTrack& track : tracks) nearest = std::min(nearest, track.blob.meanDepth);
  if (nearest == kNoThreshold) return kNoThreshold;
  // Held to 16 bits: a far user with a large offset must not wrap to a near threshold.
  const int32_t threshold = std::max<int32_t>(nearest, INT16_MIN) + updateOffset_;
  return static_cast<int16_t>(std::clamp<int32_t>(threshold, INT16_MIN, INT16_MAX));
}

void DepthHistory::Update(const cv::Mat& depth, const cv::Mat& labels, const std::list<UserTrack>& tracks) {
  CheckPlanes(depth, labels, "Update");
  UpdatePixels(depth, labels, LearningThreshold(tracks));
  for (const UserTrack& track : tracks) {
    if (!track.is_new) continue;
    ClearNearUser(depth, labels, track.id, track.blob.top, track.blob.bottom, track.blob.left, track.blob.right);
  }
}

// With averageValid_ back at 0, the pixel's next learnable depth is taken as a first sample
// instead of being blended with the old average.
void DepthHistory::Clear(size_t i) {
  averageDepth_[i] = 0;
  stableCount_[i] = 0;
  averageValid_[i] = 0;
  backgroundDepth_[i] = 0;
  backgroundConfidence_[i] = 0.f;
  backgroundValid_[i] = 0;
}

// A background that reaches confidence 0 survives until one more call. From 0.25 with a step of
// 0.125, two calls reach 0 and the third drops the depth. The running average is not touched.
void DepthHistory::Weaken(size_t i) {
  if (backgroundValid_[i] == 0) return;
  float& confidence = backgroundConfidence_[i];
  if (confidence > 0.f) {
    confidence = std::max(confidence - bgConfidence_, 0.f);
  } else {
    backgroundDepth_[i] = 0;
    confidence = 0.f;
    backgroundValid_[i] = 0;
  }
}

void DepthHistory::UpdatePixels(const cv::Mat& depth, const cv::Mat& labels, int16_t threshold) {
  CheckPlanes(depth, labels, "UpdatePixels");
  const int32_t difference = difference_;
  size_t i = 0;
  for (int y = 0; y < height_; ++y) {
    const int16_t* zRow = depth.ptr<int16_t>(y);
    const int32_t* labelRow = labels.ptr<int32_t>(y);
    for (int x = 0; x < width_; ++x, ++i) {
      const int32_t label = labelRow[x];
      const int16_t z = zRow[x];
      const int32_t a = averageDepth_[i];
      // Labels 0, 2 and 4 are learnable only beyond the threshold. At or before it they change
      // nothing, and neither does label 3.
      if ((label == 0 || label == 2 || label == 4) && z > threshold) {
        if (averageValid_[i] == 0) {
          averageDepth_[i] = z;
          averageValid_[i] = 1;
          stableCount_[i] = 0;
          backgroundDepth_[i] = 0;
          backgroundConfidence_[i] = 0.f;
          backgroundValid_[i] = 0;
          continue;
        }
        if (std::abs(z - a) < difference) {
          if (stableCount_[i] < maxAge_) ++stableCount_[i];
          // With a trusted age of 2, the first sample sets count 0, the second agreeing frame
          // gives 1 and the third gives 2, which makes the depth background at the base
          // confidence.
          if (stableCount_[i] >= trustedAge_) {
            if (backgroundValid_[i] == 0) {
              backgroundValid_[i] = 1;
              backgroundConfidence_[i] = baseConfidence_;
            } else if (backgroundConfidence_[i] < 1.0f) {
              backgroundConfidence_[i] = std::min(backgroundConfidence_[i] + bgConfidence_, 1.0f);
            }
            // Takes the average from before this frame, since the blend comes further down.
            backgroundDepth_[i] = static_cast<int16_t>(a);
          }
        } else {
          stableCount_[i] = 0;
          Weaken(i);
        }
        // Runs after a jump too, so the average drifts to a changed scene: a = 2000 and z = 3000
        // give 2250. The shift rounds down, so from below it can stop 3 short (z = 3000, a = 2997
        // stays 2997).
        averageDepth_[i] = static_cast<int16_t>((z + 3 * a) >> 2);
      } else if (label == 1 || label >= kFirstUserLabel) {
        // A user clearly in front of the average merely hides the scene, which is kept. With
        // average 3000 and difference 150, a user at 1500 changes nothing, while one at 2900 or
        // 3200 weakens it.
        if (averageValid_[i] != 0 && (z > a || std::abs(z - a) < difference)) {
          stableCount_[i] = 0;
          Weaken(i);
        }
      } else if (label == -1) {
        stableCount_[i] = 0;
        Weaken(i);
      }
    }
  }
}

void DepthHistory::ClearNearUser(const cv::Mat& depth, const cv::Mat& labels, int32_t id, int top, int bottom,
                                 int left, int right) {
  CheckPlanes(depth, labels, "ClearNearUser");
  const int32_t difference = difference_;
  ForEachNearLabelWindow(depth, labels, id, top, bottom, left, right, clearWindow_, [&](size_t p, int32_t z) {
    if (backgroundValid_[p] == 0) return;
    const int32_t background = backgroundDepth_[p];
    // For a user depth of 1900 and difference 150, backgrounds of 2000 and 1000 are cleared and
    // one of 2500 stays.
    if (std::abs(z - background) < difference || background < z) Clear(p);
  });
}

std::unique_ptr<SceneHistoryStage> CreateSceneHistory(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<DepthHistory>(setup, params);
}
