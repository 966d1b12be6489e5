// ComputedFrame: plain pointers to the legacy engine's output planes, wrapping a LegacyFrame or owning its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct userInfo;

namespace vmo {
class Frame;
}

class ComputedFrame {
public:
  // Owning record of width x height planes; throws std::invalid_argument for a negative or huge size.
  ComputedFrame(int width, int height);
  // Wraps a vmo::LegacyFrame's output planes; any other frame or null gives an empty record.
  explicit ComputedFrame(vmo::Frame* frame);
  ComputedFrame(const ComputedFrame&) = delete;
  ComputedFrame& operator=(const ComputedFrame&) = delete;
  virtual ~ComputedFrame();

  // Copies alpha, colour and depthPlane (not auxPlane), shares the users and copies the stamps.
  // Throws std::invalid_argument, copying nothing, when the sizes differ or a plane is missing.
  virtual void CopyFrom(const ComputedFrame& other);

  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<std::vector<::userInfo>> users;
  uint8_t* alpha = nullptr;      // width x height
  uint8_t* color = nullptr;      // width x height x 3, BGR
  int16_t* depthPlane = nullptr; // width x height
  int16_t* auxPlane = nullptr;   // width x height
  int64_t stamp0 = -1;
  int64_t stamp1 = -1;
  bool ownsPlanes = false;

private:
  std::unique_ptr<uint8_t[]> ownedAlpha_;
  std::unique_ptr<uint8_t[]> ownedColor_;
  std::unique_ptr<int16_t[]> ownedDepth_;
  std::unique_ptr<int16_t[]> ownedAux_;
};
