// UserDepthHistory: one tracked user's per-pixel depth memory, which the depth matcher predicts the next frame from.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct UE_Config;
struct DepthPlanes;

class UserDepthHistory {
public:
  // Zeroed planes of width x height. Throws std::invalid_argument for a size below 1 or above
  // kMaxPlanePixels.
  void Init(int width, int height, const UE_Config* config);
  // Init, then every pixel carrying id takes the frame's depth, valid 1 and the initial
  // confidence.
  void InitFromLabels(int width, int height, const UE_Config* config, std::span<const int16_t> depth,
                      std::span<const int32_t> labels, int32_t id);
  // One frame: pixels carrying id learn their depth; pixels of nobody (label below 2) decay by a
  // confidence step and pixels of another user by half a step, a fully decayed pixel is cleared.
  // Throws std::invalid_argument, changing nothing, for planes of another size or before Init.
  void Update(const DepthPlanes& planes, std::span<const int32_t> labels, int32_t id);
  // Forgets valid pixels near every segment pixel of rows minY .. maxY - 1 and columns
  // minX .. maxX - 1 that lie within the depth tolerance of that pixel or nearer than it. The box
  // is clipped to the picture.
  void ClearAround(const DepthPlanes& planes, std::span<const int32_t> segmentMap, int32_t segmentId, int minY,
                   int maxY, int minX, int maxX);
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

private:
  void CheckInputs(const DepthPlanes& planes, std::span<const int32_t> perPixel, const char* who) const;
  void ClearPixel(size_t i) {
    depth[i] = 0;
    valid[i] = 0;
    confidence[i] = 0.0f;
  }
};
