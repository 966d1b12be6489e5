// Bucketed bandwidth estimate.
#include "NetworkBandwidthCounter.h"

#include <algorithm>

// Turns byte counts with time stamps into a smoothed kbps figure. Add gathers bytes into the open
// bucket and closes it when a different time arrives; once the closed buckets span the interval,
// their rate goes into a ring and UpdateEstimated averages the recent entries. GetEstimate hands
// out that average. The trend filter keeps its own state and is fed by its caller. There is no
// locking here.
CNetworkBandwidthCounter::CNetworkBandwidthCounter(int windowLen, int intervalMs)
    : windowLen_(std::max(1, windowLen)), intervalMs_(std::max(1, intervalMs)) {
  Reset();
}

void CNetworkBandwidthCounter::Reset() {
  estimates_.assign(size_t(windowLen_), 0.0);
  estimateTimes_.assign(size_t(windowLen_), 0);
  ringPos_ = 0;
  bucketTime_ = 0;
  bucketBytes_ = 0;
  firstSample_ = true;
  closedTimes_.clear();
  closedBytes_.clear();
  closedSum_ = 0;
  estimate_ = 0;
  estimateTime_ = 0;
  estimateUpdated_ = false;
  trend_ = -1.0f;
  variability_ = 0.4f;
}

void CNetworkBandwidthCounter::Add(uint64_t time, unsigned bytes) {
  if (firstSample_) {
    firstSample_ = false;
    bucketTime_ = time;
    bucketBytes_ = bytes;
    return;
  }
  if (time == bucketTime_) {
    // Saturates instead of wrapping.
    bucketBytes_ = uint32_t(std::min<uint64_t>(uint64_t(bucketBytes_) + bytes, UINT32_MAX));
    return;
  }
  // The bucket closes only now, so the sample being added never counts in this call's estimate.
  closedTimes_.push_back(bucketTime_);
  closedBytes_.push_back(bucketBytes_);
  closedSum_ += bucketBytes_;
  bucketTime_ = time;
  bucketBytes_ = bytes;

  if (closedTimes_.size() < 2) return;
  const uint64_t first = closedTimes_.front(), last = closedTimes_.back();
  // Buckets out of time order give no span to divide by.
  if (last <= first || last - first < uint64_t(intervalMs_)) return;
  const uint64_t span = last - first;

  const size_t slot = size_t(ringPos_ % windowLen_);
  // Bytes per second over 128 is kilobits of 1024 bits: 128000 bytes over 1000 ms give 1000 kbps.
  estimates_[slot] = double(closedSum_) * 1000.0 / double(span) / 128.0;
  estimateTimes_[slot] = time;
  // Counts written estimates; wraps back into the ring long before int runs out.
  ringPos_ = ringPos_ >= windowLen_ * 2 ? ringPos_ - windowLen_ + 1 : ringPos_ + 1;
  // Only the oldest bucket leaves, so successive estimates overlap. Subtract before popping, or
  // the sum loses step with the deque.
  closedSum_ -= closedBytes_.front();
  closedTimes_.pop_front();
  closedBytes_.pop_front();
  UpdateEstimated();
}

void CNetworkBandwidthCounter::UpdateEstimated() {
  if (ringPos_ == 0) return;
  // ringPos_ is already one past the slot just written.
  const size_t newest = size_t((ringPos_ - 1) % windowLen_);
  const uint64_t a = estimateTimes_[newest];
  const uint64_t maxAge = uint64_t(intervalMs_) + 1000;
  // Only slots that hold an estimate take part; unwritten ones are not zero kbps.
  const size_t written = size_t(std::min(ringPos_, windowLen_));
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < written; ++i) {
    if (a - estimateTimes_[i] < maxAge) {
      sum += estimates_[i];
      ++n;
    }
  }
  estimate_ = n ? sum / n : 0.0;
  estimateTime_ = a;
  estimateUpdated_ = true;
}

bool CNetworkBandwidthCounter::GetEstimate(double& kbps, uint64_t& time) {
  kbps = estimate_;
  time = estimateTime_;
  const bool updated = estimateUpdated_;
  estimateUpdated_ = false;
  return updated;
}

float CNetworkBandwidthCounter::UpdateBitRateEstimateTrend(float x) {
  // -1 marks an unset trend; the first value is taken whole, so its deviation is 0.
  if (trend_ == -1.0f) trend_ = x;
  else trend_ = 0.05f * x + 0.95f * trend_;
  const float d = trend_ - x;
  // Trend 100 and x = 120 give trend 101, d = -19 and, from 0.4, about 0.56. The floor of 1 keeps
  // the divisor away from zero.
  variability_ = 0.05f * d * d / std::max(1.0f, trend_) + 0.95f * variability_;
  variability_ = std::clamp(variability_, 0.4f, 2.5f);
  return variability_;
}
