// Test support: a scripted user tracker for a depth process. It writes the scene's truth labels
// (user ids 5 and up) into the label map and keeps one active track per person, with the person's
// blob, so the later stages see the users a real tracker would find.
#pragma once

#include <list>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

namespace depth_test {

class TruthTracker : public UserTrackerStage {
 public:
  TruthTracker(const vmo::SetupInfo& setup, const ParamMap& params);

  // The truth of the next frames (CV_32SC1, SceneLabel values, the label map's size); empty: no one.
  void SetTruth(const cv::Mat& truth) { truth_ = truth; }
  int Calls() const { return calls_; }

  int Track(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels, int frameMode,
            std::list<UserTrack>& tracks, bool singleUser, cv::Point* selection, const cv::Mat* extra,
            const cv::Mat& colour, const vmo::WarpedUser* warped) override;
  void SetUseWarpedUser(bool) override {}

 private:
  vmo::SetupInfo setup_;
  ParamMap params_;
  cv::Mat truth_;
  int calls_ = 0;
};

}  // namespace depth_test
