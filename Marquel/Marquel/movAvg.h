// Moving average over the latest N values.
#pragma once

#include <deque>

class movAvg {
public:
  explicit movAvg(unsigned n) : n_(n) {}

  void add(double x) { values_.push_back(x); }
  // With more than N values held: drops the oldest, sets `out` to the mean of the rest, true.
  // Otherwise `out` = 0 and false.
  bool avg(double& out);
  void reset() { values_.clear(); }

private:
  std::deque<double> values_;
  unsigned n_;
};
