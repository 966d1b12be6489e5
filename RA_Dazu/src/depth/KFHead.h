// Kalman filter of a tracked head box: smooths it, gates measured boxes against the prediction and
// says when the head track is lost.
#pragma once

#include <opencv2/video/tracking.hpp>

#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"

class KFHead {
 public:
  // Built-in values (variances 4 and 25, gate 17.5, warm-up 30, thresholds 20 and 5).
  KFHead();
  // The built-in values, then ReadParams.
  explicit KFHead(const ParamMap& params);

  // Reads the "kf_" keys in order; a failing read leaves the keys before it applied and the
  // flags, counters and matrices untouched.
  void ReadParams(const ParamMap& params);
  void Reset();
  void SetupMatrices();
  void Init(const TrackBox& box);
  bool Predict();
  // Gate test of a measured box against the prediction; count keeps the bad-frame count.
  bool Check(const TrackBox& box, bool count);
  // Corrects with the box when measured; writes the filtered box once warmed up.
  bool Update(TrackBox& box, bool measured);
  bool IsLost() const;

  bool IsInitialised() const { return initialised_; }
  bool IsValid() const { return valid_; }
  int FrameCount() const { return frameCount_; }
  int BadCount() const { return badCount_; }
  int MissedCount() const { return missedCount_; }
  float Gate() const { return gate_; }
  const cv::KalmanFilter& Filter() const { return filter_; }

 private:
  cv::Mat measurement_;
  bool initialised_ = false;
  bool predicted_ = false;
  int frameCount_ = 0;
  int badCount_ = 0;
  int missedCount_ = 0;
  bool valid_ = false;
  float transitionVariance_ = 4.0f;
  float measurementVariance_ = 25.0f;
  float gate_ = 17.5f;
  int warmupFrames_ = 30;
  int badFrameThreshold_ = 20;
  int predictedFrameThreshold_ = 5;
  float initialError_ = 10000.0f;
  cv::KalmanFilter filter_;
};
