// Kalman filter of a tracked head box.
#include "depth/KFHead.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

// Smooths the four edges of a tracked head box with a constant-velocity Kalman filter and counts
// signs that the track is lost. After Init, a frame runs Predict, optionally Check, which compares
// a box with the prediction, and then Update, which corrects the state or lets the prediction
// stand. IsLost reads the counters kept by Check and Update. Reset requires a new Init.
KFHead::KFHead() : measurement_(4, 1, CV_32F, cv::Scalar(0)), filter_(8, 4, 0, CV_32F) { SetupMatrices(); }

KFHead::KFHead(const ParamMap& params) : KFHead() { ReadParams(params); }

void KFHead::ReadParams(const ParamMap& params) {
  transitionVariance_ = RequireFloatParam(params, "kf_transition_variance");
  measurementVariance_ = RequireFloatParam(params, "kf_measurement_variance");
  initialError_ = RequireFloatParam(params, "kf_ini_transition_error");
  warmupFrames_ = RequireIntParam(params, "kf_warmup_frame");
  badFrameThreshold_ = RequireIntParam(params, "kf_bad_frame_threshold");
  predictedFrameThreshold_ = RequireIntParam(params, "kf_predicted_frame_threshold");
  // The gate is 3.5 standard deviations: a variance of 4 gives 7 pixels. Reset must follow, since
  // it rebuilds the matrices from the new variances.
  gate_ = 3.5f * std::sqrt(measurementVariance_);
  Reset();
}

void KFHead::Reset() {
  frameCount_ = badCount_ = missedCount_ = 0;
  initialised_ = predicted_ = false;
  SetupMatrices();
}

void KFHead::SetupMatrices() {
  const float q = transitionVariance_;
  const float r = measurementVariance_;
  filter_.transitionMatrix = cv::Mat::eye(8, 8, CV_32F);
  filter_.processNoiseCov = cv::Mat::zeros(8, 8, CV_32F);
  filter_.measurementMatrix = cv::Mat::zeros(4, 8, CV_32F);
  // States 0 to 3 are the edges and 4 to 7 their velocities per frame. With q = 4 an edge gets
  // noise 1, its velocity 4 and their covariance 2.
  for (int k = 0; k < 4; ++k) {
    filter_.transitionMatrix.at<float>(k, k + 4) = 1.0f;
    filter_.processNoiseCov.at<float>(k, k) = q / 4.0f;
    filter_.processNoiseCov.at<float>(k + 4, k + 4) = q;
    filter_.processNoiseCov.at<float>(k, k + 4) = q / 2.0f;
    filter_.processNoiseCov.at<float>(k + 4, k) = q / 2.0f;
    filter_.measurementMatrix.at<float>(k, k) = 1.0f;
  }
  filter_.measurementNoiseCov = cv::Mat::eye(4, 4, CV_32F) * r;
}

// Velocities start at 0. The counters are left alone, so only Reset restarts the warm-up.
void KFHead::Init(const TrackBox& box) {
  filter_.statePost = cv::Mat::zeros(8, 1, CV_32F);
  filter_.statePost.at<float>(0) = static_cast<float>(box.left);
  filter_.statePost.at<float>(1) = static_cast<float>(box.top);
  filter_.statePost.at<float>(2) = static_cast<float>(box.right);
  filter_.statePost.at<float>(3) = static_cast<float>(box.bottom);
  filter_.errorCovPost = cv::Mat::eye(8, 8, CV_32F) * initialError_;
  initialised_ = true;
}

bool KFHead::Predict() {
  if (!initialised_) return false;
  // OpenCV's predict also copies the prediction into the corrected state, so a frame without a
  // correction reads the prediction as the estimate.
  filter_.predict();
  predicted_ = true;
  return true;
}

bool KFHead::Check(const TrackBox& box, bool count) {
  if (!initialised_ || !predicted_) return true;
  const float measured[4] = {static_cast<float>(box.left), static_cast<float>(box.top),
                             static_cast<float>(box.right), static_cast<float>(box.bottom)};
  bool pass = true;
  // The negated comparison also rejects a prediction that is not a number.
  for (int k = 0; k < 4; ++k)
    if (!(std::fabs(measured[k] - filter_.statePre.at<float>(k)) < gate_)) pass = false;
  // A pass takes back two failures: three failures and one pass leave 1.
  if (count) badCount_ = pass ? std::max(badCount_ - 2, 0) : badCount_ + 1;
  return pass;
}

bool KFHead::Update(TrackBox& box, bool measured) {
  valid_ = false;
  if (!initialised_) return false;
  if (measured) {
    measurement_.at<float>(0) = static_cast<float>(box.left);
    measurement_.at<float>(1) = static_cast<float>(box.top);
    measurement_.at<float>(2) = static_cast<float>(box.right);
    measurement_.at<float>(3) = static_cast<float>(box.bottom);
    missedCount_ = 0;
    filter_.correct(measurement_);
  } else {
    ++missedCount_;
  }
  predicted_ = false;
  const int before = frameCount_;
  if (frameCount_ < INT_MAX) ++frameCount_;
  // With a warm-up of 3 the first three updates leave the box untouched and the fourth writes it.
  if (before < warmupFrames_) return false;
  const cv::Mat& s = filter_.statePost;
  box.left = TruncateToInt(s.at<float>(0));
  box.top = TruncateToInt(s.at<float>(1));
  box.right = TruncateToInt(s.at<float>(2));
  box.bottom = TruncateToInt(s.at<float>(3));
  // The box has already been overwritten when this fails, so callers must heed the result.
  valid_ = box.left < box.right && box.top < box.bottom;
  return valid_;
}

// Both limits are exclusive: a threshold of 5 is exceeded at 6.
bool KFHead::IsLost() const {
  return badCount_ > badFrameThreshold_ || missedCount_ > predictedFrameThreshold_;
}
