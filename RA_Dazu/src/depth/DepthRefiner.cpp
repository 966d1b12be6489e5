// DepthRefiner: floor rejection, the scene test and the user-history match of each candidate pixel.
#include "depth/DepthRefiner.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "depth/UserHistory2.h"
#include "depth/UserTrack.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

// Settles each pixel labelled 2 or 3 in the label map, in place, and leaves every other label
// alone. Refine checks all planes first, then rebuilds the boxes and views from this frame's
// tracks, then walks the pixels once. For a pixel near a known floor the floor test decides alone;
// otherwise the scene's depth and the best matching user's depth compete by difference over
// confidence. The views hold raw pointers into the track histories, so they serve only the call
// that filled them. No pixel's outcome depends on a neighbour's label.
vmo::logapi::Logger gRefinerLog("DepthRefiner");

// The millimetres a user's box is widened by and deepened by.
constexpr double kBoxMarginMm = 100.0;
constexpr int32_t kBoxDepthMarginMm = 100;

// The range is tested before the cast because converting an out-of-range double to an integer is
// undefined; NaN becomes 0.
int32_t SaturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// u1 / q1 <= u2 / q2 without dividing, a ratio over a zero confidence counting as infinite (an
// untrusted sample never beats a trusted one). Exact in double for these magnitudes.
bool RatioAtMost(int64_t u1, float q1, int64_t u2, float q2) {
  // Cross-multiplying keeps the order when both confidences are positive: 30 / 0.5 against 50 /
  // 1.0 compares 30 with 25 and gives false, as 60 exceeds 50. Two untrusted samples count as
  // equal, so the result is true.
  if (!(q1 > 0.f)) return !(q2 > 0.f);
  if (!(q2 > 0.f)) return true;
  return static_cast<double>(u1) * q2 <= static_cast<double>(u2) * q1;
}

}  // namespace

DepthRefiner::DepthRefiner(const vmo::SetupInfo& setup, const ParamMap& params)
    : depthWidth_(setup.depthWidth),
      depthHeight_(setup.depthHeight),
      depthFocalX_(setup.depthFx),
      depthFocalY_(setup.depthFy),
      colourFocalX_(setup.colorFx),
      colourFocalY_(setup.colorFy),
      depthCentreX_(setup.depthCx),
      depthCentreY_(setup.depthCy),
      colourCentreX_(setup.colorCx),
      colourCentreY_(setup.colorCy) {
  // Runs after the initialisers because it chooses between the depth and colour intrinsics stored
  // there.
  ReadParams(params);
}

void DepthRefiner::ReadParams(const ParamMap& params) {
  baseConfidence_ = RequireFloatParam(params, "base_confidence");
  baseThreshold_ = RequireFloatParam(params, "base_thres");
  useUserHistory_ = RequireBoolParam(params, "use_user_depth_history");
  reduceLosingBodyPart_ = RequireBoolParam(params, "reduce_losing_body_part");
  floorThreshold_ = RequireIntParam(params, "floor_rejection_depth_distance_threshold");
  alignDepth_ = RequireBoolParam(params, "align_depth");
  // Aligned depth is measured with the colour camera's intrinsics, so the box margin in pixels
  // follows this choice.
  focalXInUse_ = alignDepth_ ? colourFocalX_ : depthFocalX_;
  focalYInUse_ = alignDepth_ ? colourFocalY_ : depthFocalY_;
  centreXInUse_ = alignDepth_ ? colourCentreX_ : depthCentreX_;
  centreYInUse_ = alignDepth_ ? colourCentreY_ : depthCentreY_;
}

// Refine reads the planes and histories by raw row pointer or linear index, so a size mismatch
// would read outside them. A track without a history passes, as the matching skips it.
void DepthRefiner::CheckInputs(const cv::Mat& depth, const cv::Mat& labels, const std::list<UserTrack>& tracks,
                               const SceneHistoryStage& history) const {
  const cv::Size size(depthWidth_, depthHeight_);
  RequirePlane(depth, size, CV_16SC1, "DepthRefiner", "processed depth");
  RequirePlane(labels, size, CV_32SC1, "DepthRefiner", "label map");
  if (history.PlaneSize() != size)
    throw std::invalid_argument("DepthRefiner: the scene history holds " + std::to_string(history.PlaneSize().width) +
                                "x" + std::to_string(history.PlaneSize().height) + " pixels, not the depth size");
  for (const UserTrack& track : tracks) {
    if (track.history && (track.history->Width() != depthWidth_ || track.history->Height() != depthHeight_))
      throw std::invalid_argument("DepthRefiner: the depth history of user " + std::to_string(track.id) +
                                  " is not of the depth size");
  }
}

const cv::Mat* DepthRefiner::UsableFloor(const cv::Mat* floor) {
  // A null floor counts as acceptable and clears the refusal flag, so a bad plane arriving after a
  // gap is logged again.
  if (!floor || (floor->dims == 2 && floor->rows == depthHeight_ && floor->cols == depthWidth_ &&
                 floor->type() == CV_16SC1)) {
    floorRefused_ = false;
    return floor;
  }
  // The floor stays set across frames: one line until it changes.
  if (floorRefused_) return nullptr;
  floorRefused_ = true;
  VMOLOG(gRefinerLog, 3, "Floor region of " << floor->cols << "x" << floor->rows << " type " << floor->type()
                                     << " ignored: the refiner needs a 16-bit plane of " << depthWidth_ << "x"
                                     << depthHeight_);
  return nullptr;
}

// In table mode the list stays empty, so a pixel near the floor always becomes 0 there, never 1.
void DepthRefiner::BuildUserBoxes(const std::list<UserTrack>& tracks, bool tableMode) {
  boxes_.clear();
  if (tableMode) return;
  for (const UserTrack& track : tracks) {
    const ::blob& b = track.blob;
    UserBox box;  // no pixel lies strictly between equal bounds
    // A user without a mean depth gets no box rather than an infinite margin.
    if (b.meanDepth != 0) {
      // The margin is 100 mm projected to pixels at the user's mean depth: a focal length of 500
      // at 2000 mm gives 25, so bounds 100 and 200 admit columns 76 to 224. The same horizontal
      // margin narrows as the user stands farther away.
      const int64_t margin =
          SaturateToInt(static_cast<double>(focalXInUse_) * kBoxMarginMm / static_cast<float>(b.meanDepth));
      box.left = b.left - margin;
      box.right = b.right + margin;
      box.nearDepth = b.minDepth - kBoxDepthMarginMm;
      box.farDepth = b.maxDepth + kBoxDepthMarginMm;
    }
    boxes_.push_back(box);
  }
}

int DepthRefiner::Refine(const cv::Mat& depth, cv::Mat& labels, const std::list<UserTrack>& tracks,
                         const SceneHistoryStage& history, const cv::Mat* floor, bool tableMode) {
  CheckInputs(depth, labels, tracks, history);
  const cv::Mat* floorPlane = UsableFloor(floor);
  // The fallback owner is the first track in the list; -1 switches the fallback off.
  const int32_t firstId = reduceLosingBodyPart_ && !tracks.empty() ? tracks.front().id : -1;
  BuildUserBoxes(tracks, tableMode);

  views_.clear();
  if (useUserHistory_) {
    for (const UserTrack& track : tracks) {
      if (!track.history) continue;
      views_.push_back({track.id, track.motion_x, track.motion_y, track.motion_z, track.history->UserDepth(),
                       track.history->UserConfidence()});
    }
  }

  const int16_t* backgroundDepth = history.BackgroundDepth();
  const float* backgroundConfidence = history.BackgroundConfidence();
  const int64_t lastColumn = depthWidth_ - 1, lastRow = depthHeight_ - 1;
  for (int r = 0; r < depthHeight_; ++r) {
    const int16_t* zRow = depth.ptr<int16_t>(r);
    int32_t* labelRow = labels.ptr<int32_t>(r);
    const int16_t* floorRow = floorPlane ? floorPlane->ptr<int16_t>(r) : nullptr;
    const size_t rowStart = static_cast<size_t>(r) * static_cast<size_t>(depthWidth_);
    for (int c = 0; c < depthWidth_; ++c) {
      int32_t& label = labelRow[c];
      if (label != 2 && label != 3) continue;
      const int32_t d = zRow[c];

      if (floorRow) {
        const int32_t f = floorRow[c];
        // A floor value of 0 or less means no floor is known here. With a threshold of 200 and a
        // floor at 2500, a depth of 2350 is settled at once, while 2300 differs by exactly 200 and
        // goes on to the history tests.
        if (f > 0 && std::abs(f - d) < floorThreshold_) {
          const bool inBox = std::any_of(boxes_.begin(), boxes_.end(), [&](const UserBox& b) { return b.InBox(c, d); });
          label = inBox ? 1 : 0;
          continue;
        }
      }

      const size_t k = rowStart + static_cast<size_t>(c);
      const float s = backgroundConfidence[k];
      const int32_t sceneDifference = std::abs(d - static_cast<int32_t>(backgroundDepth[k]));
      // Kept apart from the closeness test because the last fallback needs a scene that is trusted
      // but does not match.
      const bool sceneTrusted = s >= baseConfidence_;
      const bool sceneClose = sceneTrusted && static_cast<float>(sceneDifference) < baseThreshold_;
      if (!useUserHistory_) {
        if (sceneClose) label = 4;
        continue;
      }

      // The best user is the smallest u / q; equal ratios keep the earlier track.
      const TrackView* best = nullptr;
      int64_t bestU = 0;
      float bestQ = 0.f;
      for (const TrackView& view : views_) {
        // The user's motion is subtracted to find where this pixel lay in the stored history, and
        // the clamp keeps the lookup on the plane: column 3 with a motion of 5 reads column 0.
        const int64_t x = std::clamp<int64_t>(c - view.motionX, 0, lastColumn);
        const int64_t y = std::clamp<int64_t>(r - view.motionY, 0, lastRow);
        const size_t j = static_cast<size_t>(y * depthWidth_ + x);
        const float q = view.userConfidence[j];
        // Written as a negation so that a NaN confidence is rejected too.
        if (!(q >= baseConfidence_)) continue;
        // The stored depth is moved by the user's depth motion before comparing: 2000 stored, a
        // motion of 30 and a measured 2050 leave a difference of 20.
        const int64_t u = std::llabs(d - (view.userDepth[j] + view.motionZ));
        if (!(static_cast<double>(u) < baseThreshold_)) continue;
        if (!best || !RatioAtMost(bestU, bestQ, u, q)) {
          best = &view;
          bestU = u;
          bestQ = q;
        }
      }

      // Outside table mode a scene match always gives 4. In table mode it does so only with a
      // floor plane, where the floor is unknown at this pixel or the pixel lies behind it;
      // otherwise the candidate label stays.
      const auto sceneRule = [&] {
        if (!tableMode) {
          label = 4;
        } else if (floorRow && (floorRow[c] <= 0 || d > floorRow[c])) {
          label = 4;
        }
      };
      if (sceneClose) {
        // The user wins a tie with the scene. A difference of 20 at confidence 0.5 (40) beats 30
        // at 0.6 (50), so the pixel takes the user's id.
        if (best && RatioAtMost(bestU, bestQ, sceneDifference, s))
          label = best->id;
        else
          sceneRule();
      } else if (best) {
        // Reached when the scene is untrusted or too far off, so a user match needs no contest.
        label = best->id;
      } else if (firstId != -1 && label == 3 && sceneTrusted) {
        label = firstId;
      }
    }
  }
  return 0;
}

std::unique_ptr<DepthRefinerStage> CreateDepthRefiner(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<DepthRefiner>(setup, params);
}
