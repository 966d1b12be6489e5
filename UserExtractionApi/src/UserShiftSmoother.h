// UserShiftSmoother: a steady horizontal position of the user for automatic centring.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace vmo {

class Frame;

class UserShiftSmoother {
public:
  UserShiftSmoother() = default;

  // The user shift for the frame (a column of its alphaOut), or -1 without a user depth.
  int32_t Update(const Frame& frame);
  // The column that splits the mask's non-zero pixels into two equal halves; W / 2 when empty.
  static int32_t MedianUserColumn(const cv::Mat& alpha);
  // One smoothing step for the raw column and the user's depth (mm).
  int32_t Step(int32_t column, int32_t depth);
  // Cubic from (near, 0) with slope 0 to (far, far) with slope 1.
  static float Ease(float a, float near, float far);

  float position() const { return position_; }
  int32_t hold() const { return hold_; }
  float nearZone() const { return near_; }

private:
  float position_ = 320.0f;
  int32_t previous_ = 320;
  int32_t hold_ = -1;
  float near_ = 40.0f;
  float far_ = 100.0f;
};

}  // namespace vmo
