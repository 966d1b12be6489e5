// PidController: turns the metered brightness error into whole gain steps.
#pragma once

#include <cstddef>
#include <deque>

namespace vmo {

class PidController {
public:
  PidController(float setpoint, float kp, float ki, float kd);

  // One control step for the measured value; the output truncated toward zero.
  int Update(float value);
  // Forgets the last error and the error history.
  void Reset();

  // The integral term is the mean of at most this many recent errors.
  static constexpr std::size_t kHistory = 10;

private:
  float kp_;
  float ki_;
  float kd_;
  float lastError_ = 0.0f;
  float setpoint_;
  std::deque<float> history_;
};

}  // namespace vmo
