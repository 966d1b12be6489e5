// DepthGeometry: the tuning record, processing size and focal lengths a legacy depth-side class is
// set up with.
#pragma once

#include <cstdint>

struct UE_Config;

struct DepthGeometry {
  const UE_Config* config = nullptr;  // not owned
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelCount = 0;
  float focalX = 0.0f;  // pixels
  float focalY = 0.0f;

  // Throws std::invalid_argument, naming who, for no record, a bad size or a focal length that is
  // not positive.
  static DepthGeometry Make(int width, int height, const UE_Config* config, float focalX, float focalY,
                            const char* who);
};
