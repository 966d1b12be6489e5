// RawFrame: plain pointers to a frame's camera planes for the legacy stages, wrapping a LegacyFrame or owning its own.
#pragma once

#include <cstdint>
#include <memory>

namespace vmo {
class Frame;
}

class RawFrame {
public:
  // Owning record: colour width x height x 3, the four 16-bit planes and uv at the depth size.
  // Throws std::invalid_argument for a negative or huge size.
  RawFrame(int width, int height, int depthWidth, int depthHeight);
  // Wraps a vmo::LegacyFrame's planes; any other frame or null gives an empty record.
  explicit RawFrame(vmo::Frame* frame);
  RawFrame(const RawFrame&) = delete;
  RawFrame& operator=(const RawFrame&) = delete;
  ~RawFrame();

  uint8_t* color = nullptr;
  int16_t* xTable = nullptr;
  int16_t* yTable = nullptr;
  int16_t* depth = nullptr;
  int16_t* fourth = nullptr;
  float* uv = nullptr;  // 2 x depth width x depth height
  int64_t timestamp = -1;
  int64_t frameIndex = -1;
  bool ownsPlanes = false;

private:
  std::unique_ptr<uint8_t[]> ownedColor_;
  std::unique_ptr<int16_t[]> ownedDepthPlanes_;  // x, y, depth, fourth back to back
  std::unique_ptr<float[]> ownedUv_;
};
