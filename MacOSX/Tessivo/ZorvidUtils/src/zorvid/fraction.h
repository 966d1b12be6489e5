// Exact frame rate as numerator over denominator, with its "num/den" text form.
#pragma once

#include <cstdint>
#include <string>

namespace Zorvid {

class Fraction {
public:
  Fraction() = default;  // 0/0
  Fraction(int64_t num, int64_t den);
  // Parses "30/1", " 30 / 1 " or "30"; a zero denominator gives 0/1.
  explicit Fraction(const std::string& text);
  explicit Fraction(const std::wstring& text);
  Fraction(const Fraction&) = default;
  Fraction& operator=(const Fraction&) = default;
  virtual ~Fraction() = default;

  int64_t num() const { return num_; }
  int64_t den() const { return den_; }
  int64_t& num() { return num_; }
  int64_t& den() { return den_; }
  double value() const;

  // Cross-multiplied comparisons; a zero denominator on one side only never compares equal.
  bool operator==(const Fraction& other) const;
  bool operator!=(const Fraction& other) const { return !(*this == other); }
  bool operator<(const Fraction& other) const;

  std::string toString() const;
  std::wstring toWString() const;

private:
  int64_t num_ = 0;
  int64_t den_ = 0;
};

}  // namespace Zorvid
