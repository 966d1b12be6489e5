// DepthRefiner: revisits the foreground candidates (labels 2 and 3) before tracking and decides from
// the floor, the scene depth history and each user's own depth history whether a pixel is floor,
// static scene, a known user or stays a candidate.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class DepthRefiner : public DepthRefinerStage {
 public:
  // Sizes and intrinsics from the set-up record, then the keys (missing: std::out_of_range,
  // malformed: boost::bad_lexical_cast).
  DepthRefiner(const vmo::SetupInfo& setup, const ParamMap& params);

  void ReadParams(const ParamMap& params);

  // One step; always 0. `depth` CV_16SC1 and `labels` CV_32SC1 of the depth size, the history and
  // every track's user history of that size too, else std::invalid_argument before anything
  // changes. A floor plane that is not CV_16SC1 of the depth size is ignored, with a log line
  // when it is first refused.
  int Refine(const cv::Mat& depth, cv::Mat& labels, const std::list<UserTrack>& tracks,
             const SceneHistoryStage& history, const cv::Mat* floor, bool tableMode) override;

  float FocalXInUse() const { return focalXInUse_; }

 private:
  // Where a user may stand this frame; a pixel is inside when strictly between the bounds.
  struct UserBox {
    int64_t left = 0;
    int64_t right = 0;
    int32_t nearDepth = 0;
    int32_t farDepth = 0;
    bool InBox(int column, int32_t depth) const {
      return left < column && column < right && nearDepth < depth && depth < farDepth;
    }
  };

  // What the per-pixel loop reads of a track.
  struct TrackView {
    int32_t id;
    int64_t motionX;
    int64_t motionY;
    int64_t motionZ;
    const int16_t* userDepth;
    const float* userConfidence;
  };

  void CheckInputs(const cv::Mat& depth, const cv::Mat& labels, const std::list<UserTrack>& tracks,
                   const SceneHistoryStage& history) const;
  const cv::Mat* UsableFloor(const cv::Mat* floor);
  void BuildUserBoxes(const std::list<UserTrack>& tracks, bool tableMode);

  float baseConfidence_ = 0.25f;
  float baseThreshold_ = 100.0f;
  bool useUserHistory_ = true;
  bool reduceLosingBodyPart_ = false;
  int32_t depthWidth_ = 0;
  int32_t depthHeight_ = 0;
  int32_t floorThreshold_ = 200;
  bool alignDepth_ = true;
  float depthFocalX_ = 0.f;
  float depthFocalY_ = 0.f;
  float colourFocalX_ = 0.f;
  float colourFocalY_ = 0.f;
  float depthCentreX_ = 0.f;
  float depthCentreY_ = 0.f;
  float colourCentreX_ = 0.f;
  float colourCentreY_ = 0.f;
  float focalXInUse_ = 0.f;
  float focalYInUse_ = 0.f;
  float centreXInUse_ = 0.f;
  float centreYInUse_ = 0.f;
  std::vector<UserBox> boxes_;
  std::vector<TrackView> views_;
  bool floorRefused_ = false;
};
