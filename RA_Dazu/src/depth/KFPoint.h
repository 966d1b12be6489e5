// Kalman filter of one image point whose measurement noise follows how far the last measurement
// was from the estimate.
#pragma once

#include <opencv2/core/types.hpp>
#include <opencv2/video/tracking.hpp>

#include "ue/ParamMap.h"

class KFPoint {
 public:
  // Built-in values (variances 4 and 25, initial error 10000, settle threshold 7).
  KFPoint();
  // The built-in values, then ReadParams.
  explicit KFPoint(const ParamMap& params);

  // Reads the "kfp_" keys in order; a failing read leaves the keys before it applied.
  void ReadParams(const ParamMap& params);
  void Reset();
  void SetupMatrices();
  void Init(const cv::Point& point);
  bool Predict();
  // Corrects with the point and writes the estimate back into it.
  bool Correct(cv::Point& point);
  // As Correct with the given measurement noise (2 x 2, CV_32F; std::invalid_argument otherwise).
  bool CorrectWithNoise(cv::Point& point, const cv::Mat& noise);
  bool IsSettled() const;

  // The factor the next correction applies to the base noise after a squared distance.
  static float NextNoiseFactor(float squaredDistance) { return 1.5f / (squaredDistance + 1.0f); }

  bool IsInitialised() const { return initialised_; }
  float NoiseFactor() const { return noiseFactor_; }
  // Squared Mahalanobis distance of the last correction's residual.
  float Distance() const { return distance_.at<float>(0, 0); }
  float PostCovarianceThreshold() const { return postCovarianceThreshold_; }
  const cv::KalmanFilter& Filter() const { return filter_; }

 private:
  bool CorrectWith(cv::Point& point, const cv::Mat* noise);

  bool initialised_ = false;
  cv::Mat measurement_;
  cv::KalmanFilter filter_;
  float noiseFactor_ = 1.0f;
  cv::Mat scaledNoise_;
  cv::Mat baseNoise_;
  cv::Mat residual_;
  cv::Mat distance_;
  // The common table's value until ReadParams runs, so the filter is never read uninitialised.
  float postCovarianceThreshold_ = 7.0f;
  float transitionVariance_ = 4.0f;
  float measurementVariance_ = 25.0f;
  float initialError_ = 10000.0f;
};
