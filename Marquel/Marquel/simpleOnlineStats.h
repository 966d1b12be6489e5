// Running count, mean, variance and extremes (Welford's method).
#pragma once

#include <limits>

class simpleOnlineStats {
public:
  void addSample(double x);
  void reset() { *this = simpleOnlineStats(); }

  double mean() const { return mean_; }
  double var() const { return variance_; }
  double std() const;
  double max() const { return max_; }
  double min() const { return min_; }
  double count() const { return count_; }
  void all(double& mean, double& std, double& count, double& min, double& max) const;

private:
  double count_ = 0;
  double min_ = std::numeric_limits<double>::max();
  // Starts at the smallest positive double, so a run of negative values keeps it.
  double max_ = std::numeric_limits<double>::min();
  double sum_ = 0;
  double mean_ = 0;
  double variance_ = 0;
  double squaredDeviations_ = 0;
};
