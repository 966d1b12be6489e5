// Welford's running statistics.
#include "utils/running_stat.h"

#include <cmath>
#include <limits>

namespace vmo {

void RunningStat::Clear() {
  n_ = 0;
  oldM_ = newM_ = oldS_ = newS_ = 0.0;
  // Each extreme starts at the opposite end, so the first value replaces both.
  min_ = std::numeric_limits<double>::max();
  max_ = std::numeric_limits<double>::lowest();
}

void RunningStat::Push(double x) {
  ++n_;
  if (n_ == 1) {
    oldM_ = newM_ = x;
    oldS_ = 0.0;
  } else {
    // Pushing 2, 4, 6 moves the mean through 2, 3, 4 and newS_ through 0, 2, 8, so Variance()
    // gives 8 / 2 = 4.
    newM_ = oldM_ + (x - oldM_) / n_;
    newS_ = oldS_ + (x - oldM_) * (x - newM_);
    oldM_ = newM_;
    oldS_ = newS_;
  }
  if (x < min_) min_ = x;
  if (x > max_) max_ = x;
}

double RunningStat::StandardDeviation() const { return std::sqrt(Variance()); }

}  // namespace vmo
