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

// The transforms of the colour-history-with-erf modules. All arithmetic is single precision; the
// small addend of the chromaticity forms keeps black defined.
// (B, G, R).
cv::Vec3f IdentityColorTransform(uint32_t packedBgr);
// (B, G, R) through the table v / 255, times 255: the channel values up to float rounding.
cv::Vec3f LinearColorTransform(uint32_t packedBgr);
// With s = B + G + R: (0.25 s, 255 R / s, 255 G / s).
cv::Vec3f LrgColorTransform(uint32_t packedBgr);
// The same over the table values, with 0.33 s as the first channel.
cv::Vec3f LinearLrgColorTransform(uint32_t packedBgr);
