// Running mean, variance and extremes of a series (Welford's method).
#pragma once

namespace vmo {

class RunningStat {
public:
  RunningStat() { Clear(); }
  void Clear();
  void Push(double x);
  int NumDataValues() const { return n_; }
  double Mean() const { return n_ > 0 ? newM_ : 0.0; }
  double Variance() const { return n_ > 1 ? newS_ / (n_ - 1) : 0.0; }
  double StandardDeviation() const;
  double Min() const { return min_; }
  double Max() const { return max_; }

private:
  int n_;
  double oldM_, newM_, oldS_, newS_;
  double min_, max_;
};

}  // namespace vmo
