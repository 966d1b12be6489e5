// The parameter readers: accepted texts, bounds, exact result types and error texts.
#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cmath>
#include <functional>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ue/ParamReaders.h"

namespace {

// Checks the parameter readers against one table of texts, so that readers of the same type must
// agree on what they accept. Readers() wraps each signed, flag and real reader as a function
// returning double, and RunCases() pairs it with the cases whose kind bits include its type. Texts
// without an expected value go to ExpectBadCast(), which also pins the types and the wording
// carried by the error. The same run is repeated under another global locale. Absent keys and the
// unsigned reader have tests of their own.
const ParamMap kEmpty;
// decltype does not evaluate the call, so the empty map is never searched. The exact type matters
// because a wider result would convert silently at the caller.
static_assert(std::is_same_v<decltype(RequireShortParam(kEmpty, "")), int16_t>);
static_assert(std::is_same_v<decltype(RequireIntParam(kEmpty, "")), int>);
static_assert(std::is_same_v<decltype(RequireBoolParam(kEmpty, "")), bool>);
static_assert(std::is_same_v<decltype(RequireFloatParam(kEmpty, "")), float>);
static_assert(std::is_same_v<decltype(RequireDoubleParam(kEmpty, "")), double>);
static_assert(std::is_same_v<decltype(GetIntParam(kEmpty, "", 0)), int>);
static_assert(std::is_same_v<decltype(GetFloatParam(kEmpty, "", 0.0f)), float>);
static_assert(std::is_same_v<decltype(GetDoubleParam(kEmpty, "", 0.0)), double>);
static_assert(std::is_same_v<decltype(GetBoolParam(kEmpty, "", false)), bool>);

struct Reader {
  const char* name;
  // Selects the cases through KindOf() and is also the target type expected in the error.
  // type_info cannot be copied, hence the reference; the object lives as long as the program.
  const std::type_info& target;
  // Reads "k" of the map; the default readers get a default no case expects.
  std::function<double(const ParamMap&)> read;
  // Decides what an absent key must give: the default, or std::out_of_range.
  bool hasDefault;
};

// Double holds every short, int and float exactly, so one signature serves all readers without
// loss. A default of -77, or true for the flag, would show up if a reader fell back to it on a
// malformed text instead of throwing.
const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"RequireShortParam", typeid(short), [](const ParamMap& m) { return RequireShortParam(m, "k"); }, false},
      {"RequireIntParam", typeid(int), [](const ParamMap& m) { return RequireIntParam(m, "k"); }, false},
      {"GetIntParam", typeid(int), [](const ParamMap& m) { return GetIntParam(m, "k", -77); }, true},
      {"RequireBoolParam", typeid(bool), [](const ParamMap& m) { return RequireBoolParam(m, "k"); }, false},
      {"GetBoolParam", typeid(bool), [](const ParamMap& m) { return GetBoolParam(m, "k", true) ? 1 : 0; }, true},
      {"RequireFloatParam", typeid(float), [](const ParamMap& m) { return RequireFloatParam(m, "k"); }, false},
      {"GetFloatParam", typeid(float), [](const ParamMap& m) { return GetFloatParam(m, "k", -77.0f); }, true},
      {"RequireDoubleParam", typeid(double), [](const ParamMap& m) { return RequireDoubleParam(m, "k"); }, false},
      {"GetDoubleParam", typeid(double), [](const ParamMap& m) { return GetDoubleParam(m, "k", -77.0); }, true},
  };
  return readers;
}

// One bit per type, so a case can name several at once.
enum Kind : unsigned { kShort = 1, kInt = 2, kBool = 4, kFloat = 8, kDouble = 16 };
// A target type not listed here falls through to kDouble, so a reader of a new type needs its own
// bit and line.
unsigned KindOf(const Reader& r) {
  if (r.target == typeid(short)) return kShort;
  if (r.target == typeid(int)) return kInt;
  if (r.target == typeid(bool)) return kBool;
  if (r.target == typeid(float)) return kFloat;
  return kDouble;
}

struct Case {
  std::string text;
  unsigned kinds;                // readers the case applies to
  std::optional<double> value;   // nullopt: bad_lexical_cast
};

constexpr unsigned kInts = kShort | kInt;
constexpr unsigned kReals = kFloat | kDouble;
constexpr unsigned kNumbers = kInts | kReals;

// A text may appear twice with different kinds where the types disagree: "40000" is too large for
// a short but fine as an int, and "1e40" exceeds float but not double. Flags take a sign and
// leading zeros but only the values 0 and 1, so "-0" is false while "-1" and "10" are refused.
// Blanks, suffixes, nan and infinities are refused and never skipped or trimmed.
const std::vector<Case> kCases = {
    // integers
    {"007", kNumbers, 7}, {"+5", kNumbers, 5}, {"-0", kNumbers, 0}, {"+0", kInts, 0},
    {" 5", kNumbers, {}}, {"5 ", kNumbers, {}}, {"5 5", kNumbers, {}}, {"12.0", kInts, {}}, {"1e3", kInts, {}},
    {"0x10", kNumbers | kBool, {}}, {"--5", kNumbers, {}}, {"+-5", kNumbers, {}}, {"+", kNumbers | kBool, {}},
    {"-", kNumbers | kBool, {}}, {"", kNumbers | kBool, {}}, {"abc", kNumbers | kBool, {}}, {"5L", kNumbers, {}},
    {"32767", kInts, 32767}, {"-32768", kInts, -32768}, {"32768", kShort, {}}, {"-32769", kShort, {}},
    {"65536", kShort, {}}, {"40000", kShort, {}}, {"40000", kInt, 40000},
    {"2147483647", kInt, 2147483647}, {"-2147483648", kInt, -2147483648.0}, {"2147483648", kInt, {}},
    {"+2147483648", kInt, {}}, {"-2147483649", kInt, {}}, {"99999999999", kInt, {}}, {"4294967296", kInt, {}},
    // flags
    {"1", kBool, 1}, {"01", kBool, 1}, {"+1", kBool, 1}, {"+001", kBool, 1}, {"0", kBool, 0}, {"00", kBool, 0},
    {"+0", kBool, 0}, {"-0", kBool, 0}, {"-000", kBool, 0}, {"-1", kBool, {}}, {"-01", kBool, {}},
    {"10", kBool, {}}, {"2", kBool, {}}, {"true", kBool, {}}, {"yes", kBool, {}}, {" 1", kBool, {}},
    {"1 ", kBool, {}}, {"+-0", kBool, {}},
    // reals
    {"10", kReals, 10}, {".2", kReals, 0.2}, {"1.", kReals, 1}, {"1e3", kReals, 1000}, {"-.5E1", kReals, -5},
    {"1e-2", kReals, 0.01}, {"100.0", kReals, 100}, {".", kReals, {}}, {".e1", kReals, {}}, {"1e", kReals, {}},
    {"1e+", kReals, {}}, {" 1", kReals, {}}, {"1 ", kReals, {}}, {"1,5", kReals, {}}, {"1.5f", kReals, {}},
    {"nan", kReals, {}}, {"NaN", kReals, {}}, {"-nan", kReals, {}}, {"inf", kReals, {}}, {"-inf", kReals, {}},
    {"+Infinity", kReals, {}}, {"INF", kReals, {}}, {"1e40", kFloat, {}}, {"1e40", kDouble, 1e40},
    {"1e400", kDouble, {}},
};

// Only bad_lexical_cast is caught; an exception of another type leaves the function and fails the
// test.
void ExpectBadCast(const Reader& r, const ParamMap& m, const std::string& text) {
  try {
    r.read(m);
    ADD_FAILURE() << r.name << " accepted \"" << text << "\"";
  } catch (const boost::bad_lexical_cast& e) {
    EXPECT_EQ(e.source_type(), typeid(std::string)) << r.name;
    EXPECT_EQ(e.target_type(), r.target) << r.name;
    EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
  }
}

void RunCases() {
  for (const Reader& r : Readers()) {
    for (const Case& c : kCases) {
      // A case marked kShort alone reaches one reader, while one marked kNumbers reaches seven,
      // the default readers included.
      if (!(c.kinds & KindOf(r))) continue;
      const ParamMap m = {{"k", c.text}};
      SCOPED_TRACE(std::string(r.name) + " \"" + c.text + "\"");
      if (!c.value) {
        ExpectBadCast(r, m, c.text);
        continue;
      }
      const double got = r.read(m);
      if (r.target == typeid(float)) {
        // The table stores 0.2 as a double, which differs from 0.2f widened to double, so both
        // sides are rounded to float first.
        EXPECT_EQ(static_cast<float>(got), static_cast<float>(*c.value));
      } else {
        EXPECT_EQ(got, *c.value);
      }
    }
  }
}

TEST(ParamReaders, TextsAndBounds) { RunCases(); }

// Digit grouping or a decimal comma in the global locale changes nothing.
TEST(ParamReaders, TextsAndBoundsUnderAGroupingGlobalLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream using this locale would write 1000 as "1.000".
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale owns the facet and deletes it, so there is no delete here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  RunCases();
  const ParamMap m = {{"a", "1.000"}, {"b", "1,5"}};
  // A reader following the global locale could take "1.000" as one thousand and "1,5" as one and a
  // half. The expected results are a refusal as int, 1.0 as float and a refusal of the comma.
  EXPECT_THROW(RequireIntParam(m, "a"), boost::bad_lexical_cast);
  EXPECT_EQ(RequireFloatParam(m, "a"), 1.0f);
  EXPECT_THROW(RequireDoubleParam(m, "b"), boost::bad_lexical_cast);
  // The global locale is shared by the whole process, so later tests need the old one back.
  std::locale::global(previous);
}

TEST(ParamReaders, AbsentKeyGivesDefaultOrTheMissingKeyError) {
  // A key differing by case or by a trailing blank is another key.
  const ParamMap m = {{"Key", "1"}, {"key ", "1"}};
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    const ParamMap probe = {{"K", "1"}, {"k ", "1"}, {" k", "1"}};
    if (r.hasDefault) {
      // The flag reader's default is true, seen here as 1.0.
      EXPECT_EQ(r.read(probe), r.target == typeid(bool) ? 1.0 : -77.0);
    } else {
      try {
        r.read(probe);
        ADD_FAILURE() << "absent key read";
      } catch (const std::out_of_range& e) {
        // The text is compared exactly, including the two blanks after the colon.
        EXPECT_STREQ(e.what(), "map::at:  key not found");
      }
    }
    EXPECT_EQ(probe.size(), 3u);  // a default reader never adds the key
  }
  EXPECT_EQ(GetIntParam(m, "key", -3), -3);
  EXPECT_FALSE(GetBoolParam(m, "KEY", false));
  EXPECT_THROW(RequireIntParam(m, "key"), std::out_of_range);
  EXPECT_EQ(RequireIntParam(m, "key "), 1);
  EXPECT_EQ(m.size(), 2u);
}

// A negative text wraps modulo 2^32, so "-1" and "4294967295" give the same value and the caller
// cannot tell them apart. One more, 4294967296, no longer fits and throws.
TEST(ParamReaders, UnsignedFormWrapsANegativeText) {
  const ParamMap m = {{"a", "200"}, {"b", "-1"}, {"c", "4294967295"}, {"d", "4294967296"}, {"e", "1.0"}};
  EXPECT_EQ(RequireUIntParam(m, "a"), 200u);
  EXPECT_EQ(RequireUIntParam(m, "b"), 4294967295u);
  EXPECT_EQ(RequireUIntParam(m, "c"), 4294967295u);
  EXPECT_THROW(RequireUIntParam(m, "d"), boost::bad_lexical_cast);
  EXPECT_THROW(RequireUIntParam(m, "e"), boost::bad_lexical_cast);
  EXPECT_THROW(RequireUIntParam(m, "z"), std::out_of_range);
}

}  // namespace
