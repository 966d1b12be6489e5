// Frame rate and latency of one engine stage, per 1000 ms window and since start.
#pragma once

#include <cstdint>

#include "histogram.h"
#include "simpleOnlineStats.h"

class FrameRateCounter {
public:
  static constexpr double _histBinWidth = 5.0;
  static constexpr int64_t kWindowMs = 1000;

  FrameRateCounter() : hist_(_histBinWidth) {}

  // One frame with its capture time (ms of clockUtil::now()); a repeated time counts once.
  void add(uint64_t frameTime);
  void reset() { *this = FrameRateCounter(); }

  double avgSinceStart() const { return fpsSinceStart_; }
  double avgLastSecond() const { return fpsLastSecond_; }
  double latency() const { return latencySinceStart_; }
  double latencyLastSecond() const { return latencyLastSecond_; }
  void setAvgSinceStart(double fps) { fpsSinceStart_ = fps; }
  void setAvgLastSecond(double fps) { fpsLastSecond_ = fps; }
  // Adds a per-window rate reported from outside (the extraction engine's).
  void addRateSample(double fps) { stats_.addSample(fps); }

  double mean() const { return stats_.mean(); }
  double std() const { return stats_.std(); }
  double var() const { return stats_.var(); }
  double max() const { return stats_.max(); }
  double min() const { return stats_.min(); }
  double count() const { return stats_.count(); }

  // Adds the last window's rate to the histogram.
  void updateHs() { hist_.add(fpsLastSecond_); }
  histogram getHist() const { return hist_; }

private:
  int64_t startTime_ = -1;
  int64_t windowStart_ = -1;
  uint64_t totalFrames_ = 0;
  uint64_t windowFrames_ = 0;
  double fpsLastSecond_ = 0;
  double fpsSinceStart_ = 0;
  double latencySinceStart_ = 0;
  double latencyLastSecond_ = 0;
  uint64_t windowLatencySum_ = 0;
  uint64_t latencySum_ = 0;
  int64_t lastSampleTime_ = -1;
  simpleOnlineStats stats_;
  histogram hist_;
};
