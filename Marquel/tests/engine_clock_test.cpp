/*
 * Pins the engine's two time helpers to fixed clock functions and checks what they return, then
 * confirms that both global accessors hand back the registered fake engine. An installed source
 * stays in force beyond the call, so each test clears its own with a null pointer before the next
 * one runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "FakeEngine.h"
#include "clockUtil.h"
#include "debugUtil.h"

namespace {

std::time_t fixedTime() { return 1615107903; }  // 2021-03-07 09:05:03 UTC
uint64_t fixedMs() { return 5000; }

TEST(EngineClock, DebugNowHasNoLeadingZeros) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Pinned so that a local-time rendering gives the same text on each machine; tzset makes the C
  // library reread the variable.
  setenv("TZ", "UTC0", 1);
  tzset();
  debugUtil::setSource(fixedTime);
  EXPECT_EQ(debugUtil::now(), "2021.3.7_9.5.3");
  debugUtil::setSource(nullptr);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_FALSE(debugUtil::getTempPath().empty());
}

TEST(EngineClock, ElapsedTimeIsNeverNegative) {
  const uint64_t t = clockUtil::now();
  EXPECT_LT(clockUtil::elapsedTimeSince(t), 1000u);
  EXPECT_GE(clockUtil::now(), t);
  clockUtil::setSource(fixedMs);
  EXPECT_EQ(clockUtil::now(), 5000u);
  EXPECT_EQ(clockUtil::elapsedTimeSince(4000), 1000u);
  // A stamp ahead of the clock counts as no time passed, not as a wrapped huge span.
  EXPECT_EQ(clockUtil::elapsedTimeSince(6000), 0u);
  clockUtil::setSource(nullptr);
}

TEST(EngineClock, AccessorsReturnTheRegisteredEngine) {
  FakeEngine& engine = FakeEngine::Registered();
  EXPECT_EQ(GetAppInfoInstace(), &engine);
  EXPECT_EQ(getMediaCore(), static_cast<MediaCoreIFace*>(&engine));
}

}  // namespace
