// FaceTracker: follows one user's face by feature points and keeps named images in the face's frame.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <opencv2/core/mat.hpp>

#include "head/FaceStabilizer.h"
#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"

enum FaceTrackState : int {
  NoReference = 0,
  NewReference = 1,
  Rebase = 2,  // transient, never returned
  Tracking = 3,
  AlignFailed = 4,
};

class FaceTracker {
 public:
  // Builds the stabiliser "FaceTracker" from DefaultStabilizerParams().
  FaceTracker();
  // Test seam: drives the tracker with the given aligner.
  explicit FaceTracker(std::unique_ptr<FaceStabilizer> stabilizer);

  // The fixed stabiliser table the tracker configures its aligner with.
  static ParamMap DefaultStabilizerParams();
  // The face box before masking: the head box clipped to `image`, extended downwards to be at
  // least as high as wide (up to the last row but one, never shortened).
  static cv::Rect FaceMaskBox(const cv::Size& image, const TrackBox& box);

  void Reset();
  // `colour` BGR, `labels` CV_32S of the same size; returns the new state.
  int Track(const cv::Mat& colour, const cv::Mat& labels, const TrackBox& head);
  bool StoreTrackedImage(const std::string& name, const cv::Mat& image, int type);
  bool LoadTrackedImage(const std::string& name, cv::Mat& out, int cropWidth, int cropHeight);
  void ClearTrackedImages();

  bool IsTracking() const { return stabilizer_->IsTracking(); }
  bool IsReferenceStale() const { return framesSinceReference_ > kStaleFrames; }
  bool IsAligned() const { return state_ == NewReference || state_ == Tracking; }
  bool HasTrackedImage(const std::string& name) const { return trackedImages_.count(name) != 0; }
  const cv::Mat& GetTransform() const { return transform_; }

  int State() const { return state_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int FramesSinceReference() const { return framesSinceReference_; }
  const cv::Mat& FaceMask() const { return faceMask_; }

  void BuildFaceMask(const cv::Mat& labels, const TrackBox& head);

 private:
  static constexpr int kStaleFrames = 60;
  static constexpr int kMaxInstability = 5;

  void SetState(FaceTrackState state, const cv::Mat& transform);
  void RebaseImages(const cv::Mat& transform);

  std::unique_ptr<FaceStabilizer> stabilizer_;
  int width_ = 0;
  int height_ = 0;
  int framesSinceReference_ = 0;
  int state_ = NoReference;
  cv::Mat faceMask_;
  cv::Mat trackingMask_;
  cv::Mat transform_;
  std::unordered_map<std::string, cv::Mat> trackedImages_;
};
