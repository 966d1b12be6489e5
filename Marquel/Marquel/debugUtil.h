// Debugging helpers: a local time stamp for file names and the temporary folder.
#pragma once

#include <ctime>
#include <string>

class debugUtil {
public:
  debugUtil() {}
  ~debugUtil() {}

  // Local time as "year.month.day_hour.minute.second" without leading zeros.
  static std::string now();
  static std::string getTempPath();

  // Replaces the wall clock now() reads (tests); null restores the system clock.
  using Source = std::time_t (*)();
  static void setSource(Source source);
};
