// Stopwatch on the monotonic clock, so setting the wall clock cannot disturb a measurement.
#include "utils/timer.h"

#include <time.h>

namespace {
void now(int64_t& sec, int32_t& usec) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  sec = ts.tv_sec;
  usec = static_cast<int32_t>(ts.tv_nsec / 1000);
}
}  // namespace

timer::timer() : resolution_(1000000) { (void)resolution_; }

void timer::start() {
  now(startSec_, startUsec_);
  if (startSec_ == 0 && startUsec_ == 0) startUsec_ = 1;  // zero means "never started"
  running_ = true;
}

int64_t timer::split() const {
  int64_t sec;
  int32_t usec;
  now(sec, usec);
  if (startSec_ == 0 && startUsec_ == 0) return 0;
  if (!running_) return accumulated_;
  if (sec < startSec_) return 0;
  return (sec - startSec_) * 1000000 + accumulated_ + (usec - startUsec_);
}

int64_t timer::stop() {
  accumulated_ = split();
  running_ = false;
  return accumulated_;
}

void timer::reset() {
  running_ = false;
  accumulated_ = 0;
  startSec_ = 0;
  startUsec_ = 0;
}
