// ColorTransform: maps a packed 24-bit colour (blue in bits 0-7, green 8-15, red 16-23) to the
// three float channels a colour model works in.
#pragma once

#include <opencv2/core/matx.hpp>

#include <cstdint>

using ColorTransform = cv::Vec3f (*)(uint32_t packedBgr);

// The packed value of a BGR pixel.
inline uint32_t PackBgr(const uint8_t* pixel) {
  return uint32_t(pixel[0]) | (uint32_t(pixel[1]) << 8) | (uint32_t(pixel[2]) << 16);
}
