// Network bandwidth estimate from the bytes sent over time, averaged over recent estimates.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class CNetworkBandwidthCounter {
public:
  // `windowLen` estimates are kept; an estimate needs closed buckets spanning `intervalMs`.
  CNetworkBandwidthCounter(int windowLen, int intervalMs);
  virtual ~CNetworkBandwidthCounter() = default;

  // `bytes` sent at `time` (ms); samples with one time share a bucket.
  void Add(uint64_t time, unsigned bytes);
  void Reset();
  // Latest estimate = mean of the kept estimates younger than interval + 1000 ms.
  void UpdateEstimated();
  // The latest estimate in kbps (1 kilobit = 1024 bits) and its time; true once per new estimate.
  bool GetEstimate(double& kbps, uint64_t& time);
  // Smooths the estimates; returns their variability, limited to 0.4..2.5.
  float UpdateBitRateEstimateTrend(float x);
  int GetLiveOutput() { return 0; }
  double BitrateControlInRange(double, double value, int) { return value; }

  float trend() const { return trend_; }
  float variability() const { return variability_; }

private:
  int windowLen_;
  int intervalMs_;
  std::vector<double> estimates_;
  std::vector<uint64_t> estimateTimes_;
  int ringPos_ = 0;
  uint64_t bucketTime_ = 0;
  uint32_t bucketBytes_ = 0;
  bool firstSample_ = true;
  std::deque<uint64_t> closedTimes_;
  std::deque<uint32_t> closedBytes_;
  uint64_t closedSum_ = 0;  // of closedBytes_, kept as buckets come and go
  double estimate_ = 0;
  uint64_t estimateTime_ = 0;
  bool estimateUpdated_ = false;
  float trend_ = -1.0f;
  float variability_ = 0.4f;
};
