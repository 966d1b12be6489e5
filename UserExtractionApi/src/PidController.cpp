// PidController: proportional, windowed-integral and derivative terms in single precision.
#include "PidController.h"

#include <cmath>

namespace vmo {

PidController::PidController(float setpoint, float kp, float ki, float kd)
    : kp_(kp), ki_(ki), kd_(kd), setpoint_(setpoint) {}

int PidController::Update(float value) {
  const float error = setpoint_ - value;
  if (history_.size() >= kHistory) history_.pop_front();
  history_.push_back(error);
  float sum = 0.0f;
  for (float e : history_) sum += e;
  const float mean = sum / static_cast<float>(history_.size());
  const float output = ki_ * mean + kp_ * error + kd_ * (error - lastError_);
  lastError_ = error;
  // A non-finite or huge input must not become an undefined conversion.
  if (!std::isfinite(output)) return 0;
  constexpr float kLimit = 1.0e6f;
  return static_cast<int>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, output))));
}

void PidController::Reset() {
  lastError_ = 0.0f;
  history_.clear();
}

}  // namespace vmo
