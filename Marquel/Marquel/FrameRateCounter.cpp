// Windowed frame-rate counter.
#include "FrameRateCounter.h"

#include "clockUtil.h"

void FrameRateCounter::add(uint64_t frameTime) {
  if (int64_t(frameTime) == lastSampleTime_) return;
  lastSampleTime_ = int64_t(frameTime);

  const int64_t now = int64_t(clockUtil::now());
  ++totalFrames_;
  ++windowFrames_;
  // A frame stamped ahead of the clock has waited for nothing, not for a wrapped huge span.
  const uint64_t latency = now > int64_t(frameTime) ? uint64_t(now - int64_t(frameTime)) : 0;
  windowLatencySum_ += latency;

  if (startTime_ == -1) startTime_ = now;
  if (windowStart_ == -1) windowStart_ = now;

  if (now - windowStart_ > kWindowMs) {
    fpsLastSecond_ = double(windowFrames_) * 1000.0 / double(now - windowStart_);
    stats_.addSample(fpsLastSecond_);
    latencyLastSecond_ = double(windowLatencySum_) / double(windowFrames_);
    windowFrames_ = 0;
    windowLatencySum_ = 0;
    windowStart_ = now;
  }

  latencySum_ += latency;
  // The first sample has no elapsed time yet: the rate since start stays as it is.
  if (now > startTime_) fpsSinceStart_ = double(totalFrames_) * 1000.0 / double(now - startTime_);
  latencySinceStart_ = double(latencySum_) / double(totalFrames_);
}
