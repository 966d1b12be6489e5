// Steady millisecond clock with a replaceable source.
#include "clockUtil.h"

#include <atomic>
#include <chrono>

namespace {
uint64_t systemSteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
std::atomic<clockUtil::Source> gSource{nullptr};
}  // namespace

uint64_t clockUtil::now() {
  Source s = gSource.load(std::memory_order_acquire);
  return s ? s() : systemSteadyMs();
}

uint64_t clockUtil::elapsedTimeSince(uint64_t ms) {
  const uint64_t t = now();
  // A stamp from the future (another clock source) counts as no time passed, never as a huge span.
  return t >= ms ? t - ms : 0;
}

void clockUtil::setSource(Source source) { gSource.store(source, std::memory_order_release); }
