// PresenceAnalyzer: per-frame feedback on the user's position: head at the top edge, depth
// missing at the bottom, and too near, too far or absent.
#pragma once

#include <cstdint>
#include <span>

#include "frames/FeedbackRecord.h"

namespace cv {
class Mat;
}
struct UE_Config;
struct userInfo;

class PresenceAnalyzer {
public:
  enum DistanceState : int32_t { kNoUser = 0, kNear = -1, kFar = 1, kInRange = 2 };

  // config is not owned. Throws std::invalid_argument for no record or a bad size.
  PresenceAnalyzer(int width, int height, const UE_Config* config);

  // depth: a non-empty CV_16SC1 plane of any size (its own last rows are the bottom band), else
  // std::invalid_argument before anything changes. users: in colour coordinates.
  void Run(const cv::Mat& depth, std::span<const userInfo> users, vmo::FeedbackRecord& feedback);
  void Reset();

  bool HeadAtTop() const { return headAtTop_; }
  bool BottomMissing() const { return bottomMissing_; }
  int32_t State() const { return distanceState_; }
  float TopLevel() const { return topLevel_; }
  float BottomLevel() const { return bottomLevel_; }
  float DistanceScore() const { return distanceScore_; }

private:
  void UpdateTopLevel(std::span<const userInfo> users);
  void UpdateBottomLevel(const cv::Mat& depth);

  int32_t width_ = 0;
  int32_t height_ = 0;
  bool headAtTop_ = false;
  bool bottomMissing_ = false;
  int32_t distanceState_ = kNoUser;
  float bottomLevel_ = 0.5f;
  float topLevel_ = 0.5f;
  float distanceScore_ = 0.0f;
  const UE_Config* config_ = nullptr;
};
