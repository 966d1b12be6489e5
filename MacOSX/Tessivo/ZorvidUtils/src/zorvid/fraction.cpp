// Fraction arithmetic and text parsing.
#include "zorvid/fraction.h"

#include "zorvid/utils.h"

namespace Zorvid {
namespace {

// Optional sign, then digits up to the first other character; the low 32 bits of the value are
// kept as an unsigned number, so "-1" reads as 4294967295 (the stored form of the rate texts).
template <typename Char>
int64_t readNumber(const std::basic_string<Char>& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) {
    negative = text[i] == Char('-');
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - Char('0'));
  if (negative) value = ~value + 1;
  return static_cast<int64_t>(static_cast<uint32_t>(value));
}

template <typename Char>
void parse(const std::basic_string<Char>& text, int64_t& num, int64_t& den) {
  num = 0;
  den = 1;
  auto slash = text.find(Char('/'));
  if (slash == std::basic_string<Char>::npos) {
    num = readNumber(trimmed(text));
    return;
  }
  num = readNumber(trimmed(text.substr(0, slash)));
  den = readNumber(trimmed(text.substr(slash + 1)));
  if (den == 0) {
    num = 0;
    den = 1;
  }
}

// Products in 128 bits: rates arrive from peers, and 64-bit products of large terms would overflow.
__int128 cross(int64_t a, int64_t b) { return static_cast<__int128>(a) * b; }

}  // namespace

Fraction::Fraction(int64_t num, int64_t den) : num_(num), den_(den) {}

Fraction::Fraction(const std::string& text) { parse(text, num_, den_); }

Fraction::Fraction(const std::wstring& text) { parse(text, num_, den_); }

double Fraction::value() const { return static_cast<double>(num_) / static_cast<double>(den_); }

bool Fraction::operator==(const Fraction& other) const {
  if ((den_ == 0) != (other.den_ == 0)) return false;
  return cross(num_, other.den_) == cross(other.num_, den_);
}

bool Fraction::operator<(const Fraction& other) const {
  return cross(num_, other.den_) < cross(other.num_, den_);
}

std::string Fraction::toString() const { return std::to_string(num_) + "/" + std::to_string(den_); }

std::wstring Fraction::toWString() const { return std::to_wstring(num_) + L"/" + std::to_wstring(den_); }

}  // namespace Zorvid
