/*
 * Turns one depth plane and the tracked users into feedback on head position, missing depth at the
 * bottom and distance. Run clears the per-frame results, moves two levels by one step, scores the
 * distance and writes the feedback record. The levels carry over between frames, so their flags
 * follow a trend rather than a single frame; Reset puts them back to the middle.
 */
#include "legacy/PresenceAnalyzer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <stdexcept>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

PresenceAnalyzer::PresenceAnalyzer(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("PresenceAnalyzer: no configuration");
  CheckPlaneDimensions(width, height, "PresenceAnalyzer");
  width_ = width;
  height_ = height;
  config_ = config;
}

void PresenceAnalyzer::Reset() {
  headAtTop_ = bottomMissing_ = false;
  distanceState_ = kNoUser;
  bottomLevel_ = topLevel_ = 0.5f;
  distanceScore_ = 0.0f;
}

void PresenceAnalyzer::UpdateTopLevel(std::span<const userInfo> users) {
  const UE_Config& cfg = *config_;
  // An empty user list counts as not near, so the level falls while nobody is present.
  const bool near = std::any_of(users.begin(), users.end(), [&](const userInfo& u) {
    return u.windowValid[0] && u.windows[0].top < cfg.crop_top + 10;
  });
  // With a step of 0.25, a level of 0.5 goes to 0.75, then 1.0, and the clamp holds it there so it
  // can fall again at once.
  topLevel_ = std::clamp(topLevel_ + (near ? cfg.head_top_step : -cfg.head_top_step), 0.0f, 1.0f);
  headAtTop_ = topLevel_ > cfg.head_top_level;
}

void PresenceAnalyzer::UpdateBottomLevel(const cv::Mat& depth) {
  const UE_Config& cfg = *config_;
  const int rows = std::clamp(cfg.bottom_band_rows, 0, depth.rows);
  int64_t missing = 0;
  for (int y = depth.rows - rows; y < depth.rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    // Zero and negative depths count as missing too.
    for (int x = 0; x < depth.cols; ++x) missing += d[x] < 20;
  }
  const int64_t band = int64_t(rows) * depth.cols;
  // An empty band gives a share of 0 instead of dividing 0 by 0.
  const float share = band ? float(missing) / float(band) : 0.0f;
  const float step = share > cfg.bottom_missing_share ? cfg.bottom_missing_step : -cfg.bottom_missing_step;
  bottomLevel_ = std::clamp(bottomLevel_ + step, 0.0f, 1.0f);
  bottomMissing_ = bottomLevel_ > cfg.bottom_missing_level;
}

void PresenceAnalyzer::Run(const cv::Mat& depth, std::span<const userInfo> users, vmo::FeedbackRecord& feedback) {
  if (depth.empty() || depth.type() != CV_16SC1)
    throw std::invalid_argument("PresenceAnalyzer: depth is not a 16-bit signed plane");
  headAtTop_ = bottomMissing_ = false;
  distanceScore_ = -1.0f;
  distanceState_ = kNoUser;
  UpdateTopLevel(users);
  UpdateBottomLevel(depth);

  const UE_Config& cfg = *config_;
  const int16_t nearLimit = int16_t(cfg.user_near_limit), nearEnd = int16_t(cfg.user_near_end);
  const int16_t farStart = int16_t(cfg.user_far_start), farLimit = int16_t(cfg.user_far_limit);
  if (users.empty()) {
    distanceScore_ = 0.0f;
  } else {
    // With nearLimit 500 and nearEnd 1000, depth 550 scores 0.1 - 1 = -0.9 and is kNear, while 750
    // scores -0.5 and stays kInRange.
    for (const userInfo& u : users) {  // the last user decides
      const int d = int16_t(u.body.meanDepth);
      if (d < nearEnd)
        distanceScore_ = nearEnd > nearLimit
                             ? std::clamp(float(d - nearLimit) / float(nearEnd - nearLimit), 0.0f, 1.0f) - 1.0f
                             : -1.0f;
      else if (d <= farStart)
        distanceScore_ = 0.0f;
      else
        distanceScore_ =
            farLimit > farStart ? std::clamp(float(d - farStart) / float(farLimit - farStart), 0.0f, 1.0f) : 1.0f;
    }
    distanceState_ = distanceScore_ <= -0.8f ? kNear : distanceScore_ >= 0.8f ? kFar : kInRange;
  }

  feedback.value2 = distanceScore_;
  feedback.flag2 = bottomMissing_;
  feedback.flag1 = headAtTop_;
  // These flags are only raised here; a 1 already in the record stays.
  if (distanceState_ == kNear) feedback.flag15 = 1;
  if (distanceState_ == kFar) feedback.flag16 = 1;
  if (distanceState_ == kNoUser) feedback.flag17 = 1;
}
