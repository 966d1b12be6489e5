// Typed readers of a ParamMap, with boost::lexical_cast's grammar checked by hand.
#include "ue/ParamReaders.h"

#include <locale.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

namespace {

// Turns parameter texts into numbers and flags in two steps: find the key, then convert the whole
// text or throw. The Require readers come through this lookup, while the Get readers search the
// map themselves so that an absent key yields the default. Integers share one digit parser and
// apply their own range rules afterwards; floating values pass a grammar check before the C
// library converts them. No state is kept between calls except the locale object, created once.
const std::string& Lookup(const ParamMap& params, const std::string& key) {
  const auto it = params.find(key);
  // libstdc++'s own map::at text differs; callers and logs expect this one.
  if (it == params.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

template <typename T>
[[noreturn]] void BadCast() {
  throw boost::bad_lexical_cast(typeid(std::string), typeid(T));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then digits only; the magnitude must fit `limit` (the unsigned type of the
// target's width). Returns false on any other text.
bool ParseMagnitude(std::string_view s, uint64_t limit, bool& negative, uint64_t& magnitude) {
  negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // For int16_t the limit is 65535, so "40000" passes here and is refused by ToSigned's own
    // range test.
    if (v > limit) return false;  // limit <= 2^32 - 1, so v never wraps before this test
  }
  magnitude = v;
  return true;
}

template <typename T>
T ToSigned(const std::string& text) {
  using U = std::make_unsigned_t<T>;
  bool negative = false;
  uint64_t m = 0;
  if (!ParseMagnitude(text, std::numeric_limits<U>::max(), negative, m)) BadCast<T>();
  const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (negative) {
    // The negative side reaches one further: for int16_t "-32768" is accepted and "-32769" throws.
    if (m > maxPositive + 1) BadCast<T>();
    // Negated in 64 bits, because the magnitude of the lowest int32_t, 2147483648, does not fit in
    // 32 signed bits.
    return static_cast<T>(-static_cast<int64_t>(m));
  }
  if (m > maxPositive) BadCast<T>();
  return static_cast<T>(m);
}

uint32_t ToUnsigned(const std::string& text) {
  bool negative = false;
  uint64_t m = 0;
  if (!ParseMagnitude(text, std::numeric_limits<uint32_t>::max(), negative, m)) BadCast<unsigned>();
  const auto v = static_cast<uint32_t>(m);
  // Unsigned subtraction wraps by definition: "-1" gives 4294967295.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

bool ToBool(const std::string& s) {
  if (s.empty()) BadCast<bool>();
  const char last = s.back();
  if (last != '0' && last != '1') BadCast<bool>();
  size_t i = 0;
  // A plus may precede either digit, a minus only a zero. For "-1" the index stays 0, so the loop
  // meets the '-' and throws.
  if (s.size() > 1 && (s[0] == '+' || (s[0] == '-' && last == '0'))) i = 1;
  for (; i + 1 < s.size(); ++i) {
    // Only leading zeros may stand before the last digit: "001" is true, "10" throws.
    if (s[i] != '0') BadCast<bool>();
  }
  return last == '1';
}

// [+-]? (digits [. digits*] | . digits) ([eE] [+-]? digits)?  -- nothing else, no blanks.
bool IsDecimalNumber(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissaDigits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++mantissaDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++mantissaDigits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (mantissaDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == n;
}

// The "C" locale, so that no global locale changes the decimal point.
locale_t ClassicLocale() {
  // Created on the first call, even with several threads, and kept for the life of the process.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

template <typename T>
T ToFloating(const std::string& text) {
  // Must come before the conversion, since strtof and strtod would also take leading blanks,
  // hexadecimal, "inf" and "nan".
  if (!IsDecimalNumber(text)) BadCast<T>();
  // The C library sets errno on a range error but does not clear it on success, so an old ERANGE
  // would otherwise be mistaken for this call's.
  errno = 0;
  char* end = nullptr;
  T v;
  if constexpr (std::is_same_v<T, float>) {
    v = strtof_l(text.c_str(), &end, ClassicLocale());
  } else {
    v = strtod_l(text.c_str(), &end, ClassicLocale());
  }
  if (end != text.c_str() + text.size()) BadCast<T>();
  // Overflow is refused; an underflow to zero or a subnormal is a value, as Boost reads it.
  if (errno == ERANGE && std::isinf(v)) BadCast<T>();
  return v;
}

}  // namespace

int16_t RequireShortParam(const ParamMap& params, const std::string& key) {
  return ToSigned<int16_t>(Lookup(params, key));
}

int RequireIntParam(const ParamMap& params, const std::string& key) {
  return ToSigned<int32_t>(Lookup(params, key));
}

bool RequireBoolParam(const ParamMap& params, const std::string& key) { return ToBool(Lookup(params, key)); }

float RequireFloatParam(const ParamMap& params, const std::string& key) {
  return ToFloating<float>(Lookup(params, key));
}

double RequireDoubleParam(const ParamMap& params, const std::string& key) {
  return ToFloating<double>(Lookup(params, key));
}

uint32_t RequireUIntParam(const ParamMap& params, const std::string& key) { return ToUnsigned(Lookup(params, key)); }

int GetIntParam(const ParamMap& params, const std::string& key, int defaultValue) {
  const auto it = params.find(key);
  // The default stands in for an absent key only; an empty text counts as present and throws.
  return it == params.end() ? defaultValue : ToSigned<int32_t>(it->second);
}

float GetFloatParam(const ParamMap& params, const std::string& key, float defaultValue) {
  const auto it = params.find(key);
  return it == params.end() ? defaultValue : ToFloating<float>(it->second);
}

double GetDoubleParam(const ParamMap& params, const std::string& key, double defaultValue) {
  const auto it = params.find(key);
  return it == params.end() ? defaultValue : ToFloating<double>(it->second);
}

bool GetBoolParam(const ParamMap& params, const std::string& key, bool defaultValue) {
  const auto it = params.find(key);
  return it == params.end() ? defaultValue : ToBool(it->second);
}
