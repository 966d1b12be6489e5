// Moving average.
#include "movAvg.h"

// Sums afresh each call: with n_ 3, holding 2, 4, 6, 8 gives 6.
bool movAvg::avg(double& out) {
  out = 0;
  if (values_.size() <= n_) return false;
  values_.pop_front();
  double sum = 0;
  for (double v : values_) sum += v;
  out = sum / double(values_.size());
  return true;
}
