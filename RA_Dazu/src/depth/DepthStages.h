// The stages a depth process runs per frame, each behind a small interface so that the process
// does not depend on how a stage is built, and the factories DepthProcess::Init creates them with.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "frames/FrameMode.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"
#include "users/WarpedUser.h"

class UserTrack;

// Base of the depth-process stages; nothing but a virtual destructor.
class DepthStage {
 public:
  virtual ~DepthStage() = default;
};

// One tracking step: labels user pixels with their ids (5 and up), claims-nothing segments with 4,
// and creates, updates and removes the tracks.
class UserTrackerStage : public DepthStage {
 public:
  virtual int Track(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels, int frameMode,
                    std::list<UserTrack>& tracks, bool singleUser, cv::Point* selection, const cv::Mat* extra,
                    const cv::Mat& colour, const vmo::WarpedUser* warped) = 0;
  virtual void SetUseWarpedUser(bool use) = 0;
};

// The static scene's depth, learnt frame by frame.
class SceneHistoryStage {
 public:
  virtual ~SceneHistoryStage() = default;
  virtual void Update(const cv::Mat& depth, const cv::Mat& labels, const std::list<UserTrack>& tracks) = 0;
  // The learnt background for the refiner: row-major planes of PlaneSize() (0 where none).
  virtual cv::Size PlaneSize() const = 0;
  virtual const int16_t* BackgroundDepth() const = 0;
  virtual const float* BackgroundConfidence() const = 0;
};

// Cleans the label map against the scene history before tracking.
class DepthRefinerStage {
 public:
  virtual ~DepthRefinerStage() = default;
  virtual int Refine(const cv::Mat& depth, cv::Mat& labels, const std::list<UserTrack>& tracks,
                     const SceneHistoryStage& history, const cv::Mat* floor, bool tableMode) = 0;
};

// Copies the processing-size windows of the depth planes and rebuilds the frame's user list, one
// record per active track.
class HeadDepthMaskStage {
 public:
  virtual ~HeadDepthMaskStage() = default;
  virtual void Update(const cv::Mat& labelMap, const cv::Mat& alignedDepth, const cv::Mat& processedDepth,
                      const cv::Mat& alignedInfrared, const std::list<UserTrack>& tracks, cv::Mat& croppedLabelMap,
                      cv::Mat& croppedAlignedDepth, cv::Mat& croppedProcessedDepth,
                      cv::Mat& croppedAlignedInfrared, std::vector<vmo::userInfo>& users) = 0;
};

// The four region masks of a regular frame, and its finger map (CV_32FC1, 255 at finger pixels).
class RegionPreparationStage : public DepthStage {
 public:
  virtual void Prepare(const cv::Mat& alignedDepth, const cv::Mat& processedDepth, const cv::Mat& labels,
                       const cv::Mat& alignedInfrared, const cv::Mat& colour, std::vector<vmo::userInfo>& users,
                       cv::Mat& foreground, cv::Mat& definiteBackground, cv::Mat& possibleForeground,
                       cv::Mat& background, cv::Mat& fingers, bool flagA) = 0;
  // A processing-size float plane added to the region weights of this frame, or null.
  virtual const cv::Mat* NodeWeightAddition() const = 0;
};

// The four region masks of an HDR frame, from the reference frame's result.
class HdrRegionStage {
 public:
  virtual ~HdrRegionStage() = default;
  virtual void StoreReference(const cv::Mat& referenceColour, const cv::Mat& labels) = 0;
  virtual int ProcessHdrFrame(const cv::Mat& colour, const cv::Mat& referenceMask, const vmo::FrameMode& mode,
                              std::vector<vmo::userInfo>& users, cv::Mat& foreground, cv::Mat& definiteBackground,
                              cv::Mat& possibleForeground, cv::Mat& background, const cv::Mat& labels) = 0;
};

// Each reads its keys from `params`; a missing key throws std::out_of_range, a malformed one
// boost::bad_lexical_cast.
std::unique_ptr<DepthRefinerStage> CreateDepthRefiner(const vmo::SetupInfo& setup, const ParamMap& params);
std::unique_ptr<UserTrackerStage> CreateUserTracker(const vmo::SetupInfo& setup, const ParamMap& params);
std::unique_ptr<SceneHistoryStage> CreateSceneHistory(const vmo::SetupInfo& setup, const ParamMap& params);
std::unique_ptr<RegionPreparationStage> CreateRegionPreparation(const vmo::SetupInfo& setup, const ParamMap& params);
std::unique_ptr<HdrRegionStage> CreateHeadRegionStage(const vmo::SetupInfo& setup, const ParamMap& params);
std::unique_ptr<HeadDepthMaskStage> CreateHeadDepthMask(const vmo::SetupInfo& setup, const ParamMap& params);
