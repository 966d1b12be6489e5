// UserDepthHistory: one tracked user's per-pixel depth memory, which the depth matcher predicts the next frame from.
#pragma once

#include <cstdint>
#include <memory>

struct UE_Config;

class UserDepthHistory {
public:
  // Zeroed planes of width x height. Throws std::invalid_argument for a size below 1 or above
  // kMaxPlanePixels.
  void Init(int width, int height, const UE_Config* config);
  // Every plane back to 0.
  void Clear();
  void Free();

  std::unique_ptr<int16_t[]> depth;  // stored depth, mm
  std::unique_ptr<uint8_t[]> valid;
  std::unique_ptr<float[]> confidence;  // 0 .. 1
  const UE_Config* config = nullptr;    // not owned
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelCount = 0;
};
