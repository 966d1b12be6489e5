// Kalman filter of one image point with adaptive measurement noise.
#include "depth/KFPoint.h"

#include <cmath>
#include <stdexcept>

#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

// Tracks one image point with a constant-velocity Kalman filter: four states (x, y and their
// change per step) and two measured values. Init has to seed the state first; until then Predict
// and both corrections return false. A correction writes the estimate back into the caller's point
// and turns its residual into the factor that scales the base noise of the next Correct.
// ReadParams and Reset rebuild the matrices and demand a new Init.
KFPoint::KFPoint()
    : measurement_(2, 1, CV_32F, cv::Scalar(0)),
      filter_(4, 2, 0, CV_32F),
      residual_(2, 1, CV_32F, cv::Scalar(0)),
      distance_(1, 1, CV_32F, cv::Scalar(0)) {
  SetupMatrices();
}

KFPoint::KFPoint(const ParamMap& params) : KFPoint() { ReadParams(params); }

void KFPoint::ReadParams(const ParamMap& params) {
  postCovarianceThreshold_ = RequireFloatParam(params, "kfp_post_covariance_threshold");
  transitionVariance_ = RequireFloatParam(params, "kfp_transition_variance");
  measurementVariance_ = RequireFloatParam(params, "kfp_measurement_variance");
  initialError_ = RequireFloatParam(params, "kfp_ini_transition_error");
  initialised_ = false;
  SetupMatrices();
}

void KFPoint::Reset() {
  initialised_ = false;
  SetupMatrices();
}

void KFPoint::SetupMatrices() {
  const float q = transitionVariance_;
  filter_.transitionMatrix = cv::Mat::eye(4, 4, CV_32F);
  filter_.transitionMatrix.at<float>(0, 2) = 1.0f;
  filter_.transitionMatrix.at<float>(1, 3) = 1.0f;
  filter_.processNoiseCov = cv::Mat::zeros(4, 4, CV_32F);
  for (int k = 0; k < 2; ++k) {
    // Each axis gets the block q * [1/4 1/2; 1/2 1], the noise of a random acceleration over one
    // step. With q = 4 that is position variance 1, velocity variance 4 and covariance 2.
    filter_.processNoiseCov.at<float>(k, k) = q / 4.0f;
    filter_.processNoiseCov.at<float>(k + 2, k + 2) = q;
    filter_.processNoiseCov.at<float>(k, k + 2) = q / 2.0f;
    filter_.processNoiseCov.at<float>(k + 2, k) = q / 2.0f;
  }
  filter_.measurementMatrix = cv::Mat::zeros(2, 4, CV_32F);
  filter_.measurementMatrix.at<float>(0, 0) = 1.0f;
  filter_.measurementMatrix.at<float>(1, 1) = 1.0f;
  filter_.measurementNoiseCov = cv::Mat::eye(2, 2, CV_32F) * measurementVariance_;
  baseNoise_ = filter_.measurementNoiseCov.clone();
}

void KFPoint::Init(const cv::Point& point) {
  filter_.statePost = cv::Mat::zeros(4, 1, CV_32F);
  filter_.statePost.at<float>(0) = static_cast<float>(point.x);
  filter_.statePost.at<float>(1) = static_cast<float>(point.y);
  filter_.errorCovPost = cv::Mat::eye(4, 4, CV_32F) * initialError_;
  // IsSettled reads the prior covariance, so it must be large from the start: an initial error of
  // 10000 gives sqrt(20000), about 141, far above the threshold of 7.
  filter_.errorCovPre = filter_.errorCovPost.clone();
  noiseFactor_ = 1.0f;
  initialised_ = true;
}

bool KFPoint::Predict() {
  if (!initialised_) return false;
  filter_.predict();
  return true;
}

bool KFPoint::Correct(cv::Point& point) { return CorrectWith(point, nullptr); }

bool KFPoint::CorrectWithNoise(cv::Point& point, const cv::Mat& noise) {
  if (noise.rows != 2 || noise.cols != 2 || noise.type() != CV_32FC1)
    throw std::invalid_argument("KFPoint::CorrectWithNoise: the noise must be a 2 x 2 CV_32F matrix");
  return CorrectWith(point, &noise);
}

bool KFPoint::CorrectWith(cv::Point& point, const cv::Mat* noise) {
  if (!initialised_) return false;
  // A squared distance of 0 gives factor 1.5, 0.5 gives 1 and 2 gives 0.5, so a far measurement
  // lowers the noise and the next one pulls harder on the estimate.
  scaledNoise_ = baseNoise_ * noiseFactor_;
  filter_.measurementNoiseCov = noise != nullptr ? noise->clone() : scaledNoise_.clone();
  measurement_.at<float>(0) = static_cast<float>(point.x);
  measurement_.at<float>(1) = static_cast<float>(point.y);
  filter_.correct(measurement_);
  point.x = TruncateToInt(filter_.statePost.at<float>(0));
  point.y = TruncateToInt(filter_.statePost.at<float>(1));
  // Taken against the corrected state, not the prediction, so it is what the correction left
  // unexplained.
  residual_ = measurement_ - filter_.measurementMatrix * filter_.statePost;
  cv::Mat inverse;
  cv::invert(filter_.measurementNoiseCov, inverse, cv::DECOMP_LU);
  distance_ = residual_.t() * inverse * residual_;
  noiseFactor_ = NextNoiseFactor(distance_.at<float>(0, 0));
  // OpenCV's correct starts from the prior state and covariance; copying the result there lets a
  // second correction without a Predict continue from it.
  filter_.statePost.copyTo(filter_.statePre);
  filter_.errorCovPost.copyTo(filter_.errorCovPre);
  return true;
}

bool KFPoint::IsSettled() const {
  const cv::Mat& c = filter_.errorCovPre;
  return std::sqrt(c.at<float>(0, 0) + c.at<float>(1, 1)) < postCovarianceThreshold_;
}
