// A hand-driven engine clock for tests. It only moves forward, so state kept across tests
// (the bitrate control's shared previous-run time) never sees time run backwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "clockUtil.h"

class FakeClock {
public:
  // Installs the fake clock, moved on by a day from wherever an earlier test left it.
  FakeClock() {
    now_.fetch_add(86400000);
    clockUtil::setSource(&FakeClock::read);
  }
  ~FakeClock() { clockUtil::setSource(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  static uint64_t now() { return now_.load(); }
  static void advance(uint64_t ms) { now_.fetch_add(ms); }

private:
  static uint64_t read() { return now_.load(); }
  static inline std::atomic<uint64_t> now_{1000000};
};
