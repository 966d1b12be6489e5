// Fixed-width histogram.
#include "histogram.h"

#include <cmath>
#include <limits>

#include "tstringFormat.h"

// Sorts values into bins of equal width and prints each bin's share of the total. binOf decides
// the bin for both add and toIdx, and total_ grows only with a counted value, so the shares add up
// to 1.
histogram::histogram(double binWidth) : binWidth_(binWidth) {}

bool histogram::binOf(double x, int32_t& bin) const {
  // floor rounds down, so with width 10 the value -5 gets bin -1, not 0.
  const double b = std::floor(x / binWidth_);
  // Casting a NaN or an out-of-range double to an integer is undefined: such values have no bin.
  if (!(b >= double(std::numeric_limits<int32_t>::min()) && b <= double(std::numeric_limits<int32_t>::max())))
    return false;
  bin = int32_t(b);
  return true;
}

int32_t histogram::toIdx(double x) const {
  int32_t bin = 0;
  // 0 also stands for a value without a bin.
  return binOf(x, bin) ? bin : 0;
}

void histogram::add(double x) {
  int32_t bin = 0;
  if (!binOf(x, bin)) return;
  ++bins_[bin];
  total_ += 1;
}

void histogram::reset() {
  bins_.clear();
  total_ = 0;
}

std::string histogram::print() const {
  std::string out;
  for (const auto& [bin, count] : bins_)
    out += tstringFormat("[%.2f:%.2f):%.2f(%d) ", bin * binWidth_, (bin + 1.0) * binWidth_, count / total_, count);
  return out;
}

std::string histogram::prettyPrint() const {
  constexpr int kBar = 60;
  std::string out;
  for (const auto& [bin, count] : bins_) {
    // 3 of 4 values give 45 stars and 15 spaces.
    const int a = int(std::floor(count * double(kBar) / total_));
    out += tstringFormat("[%.2f:%.2f):\t%s%s%0.4f(%d)\n", bin * binWidth_, (bin + 1.0) * binWidth_,
                         std::string(size_t(a), '*').c_str(), std::string(size_t(kBar - a), ' ').c_str(),
                         count / total_, count);
  }
  return out;
}
