// Text helpers, time stamp, id counter, file comparison, platform strings and the timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "posix_regex.h"
#include "zorvid/platform_string.h"
#include "zorvid/timer.h"
#include "zorvid/utils.h"

namespace fs = std::filesystem;

namespace {

// Checks the text helpers, the time stamp, the id counter, file comparison, UTF-8 conversion and
// the periodic timer. Replacement cases run through both narrow and wide strings. The file test
// writes real files into its own folder and removes it at the end. The timer tests share atomic
// counters with the callbacks, which get them as untyped context pointers.
TEST(Utils, Trimmed) {
  EXPECT_EQ(Zorvid::trimmed(std::string("  a b \t")), "a b");
  EXPECT_EQ(Zorvid::trimmed(std::string("   ")), "");
  EXPECT_EQ(Zorvid::trimmed(std::string()), "");
  EXPECT_EQ(Zorvid::trimmed(std::string("\n\v\f\rx\r\n")), "x");
  EXPECT_EQ(Zorvid::trimmed(std::wstring(L"  a b \t")), L"a b");
  EXPECT_EQ(Zorvid::trimmed(std::wstring(L" \t ")), L"");
}

TEST(Utils, Replace) {
  struct Case {
    const char *text, *from, *to, *result;
  } cases[] = {
      {"~/Library", "~", "/Users/x", "/Users/x/Library"},
      {"abc", "", "x", "abc"},
      {"aaab", "ab", "b", "b"},  // replacements cascade
      {"a b c", " ", "\\ ", "a\\ b\\ c"},
      {"aXa", "a", "aa", "aaXaa"},  // `to` holding `from` replaces each original once
      {"none", "zz", "y", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Zorvid::replace(std::string(c.text), c.from, c.to), c.result) << c.text;
    std::string t(c.text), f(c.from), r(c.to), e(c.result);
    // Widening char by char is enough here because the cases are plain ASCII.
    EXPECT_EQ(Zorvid::replace(std::wstring(t.begin(), t.end()), std::wstring(f.begin(), f.end()),
                              std::wstring(r.begin(), r.end())),
              std::wstring(e.begin(), e.end()));
  }
}

TEST(Utils, TimeStampIsLocalTimeDigits) {
  const char* oldTz = std::getenv("TZ");
  // A copy is needed, since the setenv below may invalidate the pointer from getenv.
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::string ts = Zorvid::timeStamp();
  // Century plus twelve digits makes fourteen in all, with no separators.
  EXPECT_TRUE(testutil::fullMatch(ts, "20[0-9]{12}")) << ts;
  time_t now = ::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  EXPECT_EQ(ts.substr(0, 4), std::to_string(utc.tm_year + 1900));
  if (oldTz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(Utils, IdCountsUp) {
  uint64_t a = Zorvid::id();
  EXPECT_EQ(Zorvid::id(), a + 1);
}

TEST(Utils, IsEqualFile) {
  // The process id keeps test runs that overlap from sharing a folder.
  fs::path dir = fs::temp_directory_path() / ("zorvid_eq_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // any comparison opens it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return Zorvid::PlatformString::fromString((dir / name).string())->toWString();
  };
  std::string big(3000, 'q');
  auto a = write("a", big);
  auto b = write("b", big);
  // Agrees with the big file in all of its 2048 bytes, so only the length tells them apart.
  auto prefix = write("prefix", big.substr(0, 2048));
  auto padded = write("padded", big + std::string(1, '\0'));
  // Differs only in the very last byte, at index 2999, so a comparison that stops early would miss
  // it.
  auto changed = write("changed", std::string(2999, 'q') + "r");
  auto exact = write("exact", std::string(1024, 'q'));
  auto exact2 = write("exact2", std::string(1024, 'q'));
  write("\xc3\xa9t\xc3\xa9", big);  // "été": the wide name must reach the file system as UTF-8
  std::wstring uni = Zorvid::PlatformString::fromString(dir.string())->toWString() + L"/\u00e9t\u00e9";
  // A lone surrogate has no UTF-8 form, so this name cannot be turned into a path and the answer
  // must be false.
  EXPECT_FALSE(Zorvid::isEqualFile(a, std::wstring(L"/no/such/") + wchar_t(0xD800)));

  // Two missing files count as equal, while one missing file differs from an existing one.
  EXPECT_TRUE(Zorvid::isEqualFile(L"/no/such/file", L"/no/such/file"));
  EXPECT_FALSE(Zorvid::isEqualFile(a, L"/no/such/file"));
  EXPECT_TRUE(Zorvid::isEqualFile(a, b));
  EXPECT_TRUE(Zorvid::isEqualFile(exact, exact2));
  EXPECT_TRUE(Zorvid::isEqualFile(a, uni));
  // A file and its prefix, or one with trailing zero bytes, are different files.
  EXPECT_FALSE(Zorvid::isEqualFile(a, prefix));
  // Both argument orders are tried, since either file may be the one that ends first.
  EXPECT_FALSE(Zorvid::isEqualFile(prefix, a));
  EXPECT_FALSE(Zorvid::isEqualFile(a, padded));
  EXPECT_FALSE(Zorvid::isEqualFile(a, changed));
  fs::remove_all(dir);
}

TEST(PlatformString, Conversions) {
  std::wstring wide = L"caf\u00e9 \U0001F600";
  auto s = Zorvid::PlatformString::fromWString(wide);
  ASSERT_TRUE(s);
  // The accented letter takes two bytes and the emoji four, so six characters become ten bytes.
  EXPECT_EQ(s->toString(), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(s->toWString(), wide);  // a character outside the basic plane stays one unit
  EXPECT_EQ(s->toWString().size(), 6u);

  EXPECT_TRUE(Zorvid::PlatformString::fromString("plain"));
  // The byte 0xff cannot occur anywhere in UTF-8.
  EXPECT_FALSE(Zorvid::PlatformString::fromString("\xff"));
  EXPECT_FALSE(Zorvid::PlatformString::fromString("\xc0\xaf"));          // overlong
  EXPECT_FALSE(Zorvid::PlatformString::fromString("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(Zorvid::PlatformString::fromString("\xe2\x82"));          // cut short
  EXPECT_FALSE(Zorvid::PlatformString::fromWString(std::wstring(1, wchar_t(0xD800))));
  // One past 0x10FFFF, the last Unicode code point.
  EXPECT_FALSE(Zorvid::PlatformString::fromWString(std::wstring(1, wchar_t(0x110000))));

  // The copy belongs to the caller and is released with free, not delete.
  char* copy = Zorvid::MYCFStringCopyUTF8String(&*s);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, s->toString().c_str());
  std::free(copy);
  EXPECT_EQ(Zorvid::MYCFStringCopyUTF8String(nullptr), nullptr);
}

void countTick(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }
void recordOrder(void* context) {
  auto* order = static_cast<std::atomic<int>*>(context);
  // A failed exchange overwrites this variable, so each call starts with its own zero.
  int expected = 0;
  order->compare_exchange_strong(expected, 1);  // first callback of a tick sees 0
}

TEST(TimerConcurrent, CallsCallbacksInOrderUntilStopped) {
  std::atomic<int> ticks{0};
  std::atomic<int> order{0};
  Zorvid::Timer timer;
  EXPECT_EQ(timer.interval(), 0);
  timer.setInterval(1);
  EXPECT_TRUE(timer.connectTimeout(&order, recordOrder));
  EXPECT_TRUE(timer.connectTimeout(&ticks, countTick));
  EXPECT_TRUE(timer.connectTimeout(nullptr, nullptr));  // skipped
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  EXPECT_FALSE(timer.connectTimeout(&ticks, countTick));  // list fixed while running
  // Waits at most about ten seconds (2000 * 5 ms), and leaves as soon as five ticks have come.
  for (int i = 0; i < 2000 && ticks.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(ticks.load(), 5);
  EXPECT_EQ(order.load(), 1);
  // Starting a running timer is allowed, and a single stop afterwards must still end it.
  timer.start();  // restart
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  int after = ticks.load();
  // Twenty times the 1 ms interval, long enough for a thread still running to show itself in the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
  // Removal needs the same context and function as the connection; the second attempt finds the
  // pair gone and returns false.
  EXPECT_TRUE(timer.disconnectTimeout(&ticks, countTick));
  EXPECT_FALSE(timer.disconnectTimeout(&ticks, countTick));
}

TEST(TimerConcurrent, LongIntervalStopsPromptlyAndIntervalIsWritable) {
  std::atomic<int> ticks{0};
  // Declared after the counter, so it is destroyed first and its thread never sees a dead counter.
  Zorvid::Timer timer;
  // The accessor returns a reference, so assigning to it sets the interval.
  timer.interval() = 60000;
  EXPECT_EQ(timer.interval(), 60000);
  timer.connectTimeout(&ticks, countTick);
  timer.start();
  // Destruction stops and joins without waiting out the minute.
}

}  // namespace
