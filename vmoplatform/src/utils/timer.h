// Microsecond stopwatch whose stop/start pairs add up.
#pragma once

#include <cstdint>

class timer {
public:
  timer();
  void start();
  // Elapsed microseconds without stopping.
  int64_t split() const;
  // Stops and keeps the elapsed microseconds as the accumulated time; returns them.
  int64_t stop();
  bool isrunning() const { return running_; }
  void reset();

private:
  int64_t resolution_;
  int64_t startSec_ = 0;
  int32_t startUsec_ = 0;
  int64_t accumulated_ = 0;
  bool running_ = false;
};
