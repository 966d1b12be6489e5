// UserFeatureTracker: turns candidate components into users when they have a person's size and a
// head (from depth, or a face in colour on the point path), and keeps each user's head box alive
// from frame to frame.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"

class DepthConnectedComponent;
class FaceClassifier;
class FeatureDetection;
class FeatureDetectionColor;
class UserTrack;
struct blob;

class UserFeatureTracker {
 public:
  // Reads the keys; a missing key throws std::out_of_range, a malformed one boost::bad_lexical_cast,
  // and a face detection rate of 0 std::invalid_argument.
  UserFeatureTracker(const vmo::SetupInfo& setup, const ParamMap& params);
  // Test seam: the colour face detector runs `classifier` in place of the built-in cascade.
  UserFeatureTracker(const vmo::SetupInfo& setup, const ParamMap& params, std::unique_ptr<FaceClassifier> classifier);
  ~UserFeatureTracker();

  void ReadParams(const ParamMap& params);

  // One step. `depth` CV_16SC1 (mm) and `labels` CV_32SC1 (rewritten from the component labels)
  // of the tracker's size, `candidates` root ids of `labeller`'s last run, `colour` BGR of the
  // same size or empty. The caller checks the sizes. A merged head gap gets the user's id in the
  // labels and in the labeller's component index, and the user's depth in `depth`.
  void Step(const cv::Mat& depth, cv::Mat& labels, int frameMode, std::list<UserTrack>& users,
            const std::vector<int32_t>& candidates, DepthConnectedComponent& labeller, const cv::Mat& colour);

  // Size, a depth extent within features_user_max_depth (or, with the variance check, within the
  // mean plus or minus two standard deviations) for the pixels of `map` equal to `value`.
  bool CheckUserCandidate(const blob& b, int32_t value, const cv::Mat& depth, const cv::Mat& map);
  void TryCreateUser(int32_t component, const cv::Mat& depth, const cv::Mat& componentIndex,
                     DepthConnectedComponent& labeller, std::list<UserTrack>& users);
  void RedetectFeatures(UserTrack& user, int frameMode, const cv::Mat& depth, const cv::Mat& labels);
  void UpdateHeadBox(UserTrack& user, const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels);
  void UpdateHeadPoint(UserTrack& user, const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels);
  void MergeDisconnectedHead(std::list<UserTrack>& users, const cv::Mat& depth, cv::Mat& labels,
                             DepthConnectedComponent& labeller);

  int FrameCount() const { return frameCount_; }
  // Whether the current step may run the colour face detector.
  bool FaceDetectionDue() const;
  // left < right, top < bottom and the box within the image.
  bool InImage(const FeatureBox& b) const;

 private:
  std::unique_ptr<FeatureDetection> headDetector_;
  std::unique_ptr<FeatureDetectionColor> faceDetector_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t colourWidth_ = 0;
  int32_t colourHeight_ = 0;
  int32_t colourArea_ = 0;
  float colourFx_ = 0.0f;
  float colourFy_ = 0.0f;
  ParamMap params_;
  vmo::SetupInfo setup_;
  cv::Mat grey_;
  bool greyBuilt_ = false;  // this step converted a colour image
  int32_t frameCount_ = 0;
  cv::Mat mask_;

  bool enableFaceDetection_ = false;
  bool enableFaceTracker_ = false;
  int32_t checkUserThres_ = 0;
  bool kalmanFilterPoint_ = false;
  int32_t userMaxAge_ = 0;
  int32_t userMinSize_ = 0;
  int32_t colourDetectionRate_ = 1;
  bool mergeDisconnectedHead_ = false;
  int32_t mergeExtendedHeightMm_ = 0;
  int32_t ccMaxZDifference_ = 0;
  int32_t userMinWidthMm_ = 0;
  int32_t userMinHeightMm_ = 0;
  int16_t userMaxDepth_ = 0;
  bool checkDepthVariance_ = false;
  bool headCheckTexture_ = false;
};
