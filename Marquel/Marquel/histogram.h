// Counts of values per fixed-width bin, with one-line and bar-chart texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class histogram {
public:
  explicit histogram(double binWidth);
  histogram(const histogram& other) = default;
  histogram& operator=(const histogram& other) = default;

  // Values whose bin lies outside the 32-bit index range (or NaN) are not counted.
  void add(double x);
  void reset();
  int32_t toIdx(double x) const;

  // "[low:high):share(count) " per bin, ascending.
  std::string print() const;
  // One line per bin with a 60-character bar.
  std::string prettyPrint() const;

  const std::map<int32_t, int32_t>& bins() const { return bins_; }
  double binWidth() const { return binWidth_; }
  double total() const { return total_; }

private:
  bool binOf(double x, int32_t& bin) const;

  std::map<int32_t, int32_t> bins_;
  double binWidth_;
  double total_ = 0;
};
