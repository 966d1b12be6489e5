// TrackUser: the user-tracking stage. Splits the label map into depth components, matches them to
// the known users, splits, attaches and absorbs components, offers the rest to the feature tracker
// as new-user seeds and rewrites the label map with user ids (5 and up) and 4 for unclaimed
// foreground.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "depth/DepthStages.h"
#include "modules/IntegralImage.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class DepthConnectedComponent;
class FaceClassifier;
class UserFeatureTracker;
struct DepthComponent;
struct blob;

class TrackUser : public UserTrackerStage {
 public:
  // Reads the keys (and the labeller's and feature tracker's); a missing key throws
  // std::out_of_range, a malformed one boost::bad_lexical_cast, a check rate of 0
  // std::invalid_argument.
  TrackUser(const vmo::SetupInfo& setup, const ParamMap& params);
  // Test seam: the feature tracker's face detector runs `classifier`.
  TrackUser(const vmo::SetupInfo& setup, const ParamMap& params, std::unique_ptr<FaceClassifier> classifier);
  ~TrackUser() override;

  void ReadTrackUserParams(const ParamMap& params);

  // depth CV_16SC1 (mm) and labels CV_32SC1 of the stage's size, inverseDepth CV_32FC1 of that
  // size when the labeller uses inverse depth, ir CV_16SC1 of that size or null, colour CV_8UC3 of
  // that size or empty. Any other plane throws std::invalid_argument before anything changes. A
  // warped user whose maps are not of the label map's size is ignored (logged). A selection point
  // outside the image is ignored. Returns 0.
  int Track(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels, int frameMode,
            std::list<UserTrack>& users, bool singleUser, cv::Point* selection, const cv::Mat* ir,
            const cv::Mat& colour, const vmo::WarpedUser* warped) override;
  void SetUseWarpedUser(bool use) override { useWarpedUser_ = use; }
  void Reset();

  bool UseWarpedUser() const { return useWarpedUser_; }
  int FrameCount() const { return frameCount_; }
  int FramesWithUsers() const { return framesWithUsers_; }
  int NoUserFrames() const { return noUserFrames_; }
  const DepthConnectedComponent& Labeller() const { return *labeller_; }
  const UserFeatureTracker& FeatureTracker() const { return *featureTracker_; }
  // Root ids offered to the feature tracker in the last call.
  const std::vector<int32_t>& Candidates() const { return candidates_; }

 private:
  void CheckPlanes(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels, const cv::Mat* ir,
                   const cv::Mat& colour) const;
  bool RestoreWarpedUsers(const vmo::WarpedUser& warped, const cv::Mat& depth, cv::Mat& labels,
                          std::list<UserTrack>& users);
  void AssignComponents(const cv::Mat& depth, const cv::Mat& labels, const cv::Mat* ir, std::list<UserTrack>& users);
  void MarkMovingComponents(const cv::Mat& depth, const cv::Mat* ir);
  void MatchUserComponent(int32_t component, const cv::Mat& depth, std::list<UserTrack>& users);
  // `labels` still holds the labeller's labels, which the touching test reads.
  void AttachNonUserComponent(int32_t component, const cv::Mat& labels, std::list<UserTrack>& users);
  void UpdateUsers(const cv::Mat& depth, cv::Mat& labels, int frameMode, std::list<UserTrack>& users,
                   const cv::Mat& colour);
  void DetectUncertainUser(cv::Mat& labels, std::list<UserTrack>& users);
  void AbsorbRegionComponents(cv::Mat& labels, const cv::Mat* ir, std::list<UserTrack>& users);

  bool IsSplitFromUser(const blob& c, const UserTrack& u) const;
  bool IsInsideUserBox(const UserTrack& u, const DepthComponent& c) const;
  bool IsWithinUserBox(const UserTrack& u, const DepthComponent& c) const;
  bool IsNearUserPixels(const UserTrack& u, const DepthComponent& c, const cv::Mat& labels) const;
  static void AddComponentToUser(UserTrack& u, const blob& c);
  // Lateral distance in mm between two mean columns at depth z.
  int32_t Lateral(int32_t z, int32_t column, int32_t otherColumn) const;
  int32_t ToMmX(int32_t column, int32_t z) const;
  int32_t ToMmY(int32_t row, int32_t z) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t colourWidth_ = 0;
  int32_t colourHeight_ = 0;
  int32_t colourArea_ = 0;
  std::unique_ptr<UserFeatureTracker> featureTracker_;
  vmo::SetupInfo setup_;
  bool alignDepth_ = true;
  float depthFx_ = 0, depthFy_ = 0, colourFx_ = 0, colourFy_ = 0;
  float depthCx_ = 0, depthCy_ = 0, colourCx_ = 0, colourCy_ = 0;
  float fx_ = 0, fy_ = 0, cx_ = 0, cy_ = 0;
  int32_t framesWithUsers_ = 0;
  int32_t frameCount_ = 0;
  int32_t noUserFrames_ = 0;
  cv::Mat previousDepth_;
  cv::Mat previousIr_;
  std::unique_ptr<DepthConnectedComponent> labeller_;
  IntegralImage regionCount_;
  std::vector<int32_t> candidates_;
  int32_t nonUserMergeMode_ = 0;
  ParamMap params_;

  int16_t minUsefulIr_ = 0;
  int32_t motionZDiff_ = 0;
  int32_t motionZDecrease_ = 0;
  int32_t motionIrIncrease_ = 0;
  int32_t motionZThres_ = 0;
  int32_t motionMinPoints_ = 0;
  float motionMinPercent_ = 0;
  int32_t userMinSize_ = 0;
  int32_t userMaxAge_ = 0;
  int32_t userDetectFeature_ = 0;
  int32_t checkUserThres_ = 0;
  bool userLocateFeature_ = false;
  int32_t splitXThres_ = 0;
  int32_t splitXZThres_ = 0;
  bool removeFloorBlobs_ = false;
  int32_t regionBlobExpand_ = 0;
  float regionCheckComponent_ = 0;
  bool mergeInsideUserBox_ = false;
  bool mergeCloseNonUser_ = false;
  int32_t closestCcCheckRate_ = 1;
  int32_t closestCcExpandSize_ = 0;
  int32_t closestCcDepthDistance_ = 0;
  int32_t singleUserZDiffThreshold_ = 0;
  bool detectUncertainUser_ = false;
  int32_t uncertainMinHeightMm_ = 0;
  int32_t noUserFrameThreshold_ = 0;
  float bottomLineMinRatio_ = 0;
  float bottomLineMaxRatio_ = 0;
  int32_t warpedDepthDifference_ = 0;

  int32_t bottomLineMin_ = 0;
  int32_t bottomLineMax_ = 0;
  bool singleUser_ = false;
  cv::Point* selectionPoint_ = nullptr;
  bool useWarpedUser_ = false;

  // Work buffers kept across calls so a frame allocates nothing.
  cv::Mat labelsCopy_;                // the label map when it is not one continuous plane
  std::vector<int32_t> bottomCounts_;  // per component, the bottom-row count
};
