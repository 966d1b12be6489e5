// vmo::FrameMode: the capture mode of a frame, which decides how the depth process treats it.
#pragma once

#include <cstdint>

namespace vmo {

struct FrameMode {
  // 0 regular; 1 HDR capture with depth refinement; 2 and 3 HDR capture without it.
  int32_t mode = 0;
};

}  // namespace vmo
