// Welford's running statistics.
#include "simpleOnlineStats.h"

#include <cmath>

// Updates the statistics sample by sample, without storing the samples.
void simpleOnlineStats::addSample(double x) {
  count_ += 1;
  sum_ += x;
  if (x < min_) min_ = x;
  if (x > max_) max_ = x;
  const double delta = x - mean_;
  mean_ += delta / count_;
  // Multiplies the distances from the new and the old mean: samples 2 and 4 add 1 * 2, giving
  // variance 2.
  squaredDeviations_ += (x - mean_) * delta;
  if (count_ > 1) variance_ = squaredDeviations_ / (count_ - 1);
}

double simpleOnlineStats::std() const { return std::sqrt(variance_); }

void simpleOnlineStats::all(double& mean, double& stdDev, double& count, double& min, double& max) const {
  mean = mean_;
  stdDev = std();
  count = count_;
  min = min_;
  max = max_;
}
