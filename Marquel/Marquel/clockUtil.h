// The engine's millisecond clock (muxer, bitrate control, statistics).
#pragma once

#include <cstdint>

class clockUtil {
public:
  clockUtil() {}
  ~clockUtil() {}

  // Steady clock in whole milliseconds.
  static uint64_t now();
  // now() minus `ms`.
  static uint64_t elapsedTimeSince(uint64_t ms);

  // Replaces the clock now() reads (tests); null restores the steady clock.
  using Source = uint64_t (*)();
  static void setSource(Source source);
};
