// BlobMotionHistory: marks the background and foreground depth segments that moved since its previous update.
#pragma once

#include <cstdint>
#include <memory>

struct UE_Config;
struct DepthPlanes;
class DepthSegmentTable;

class BlobMotionHistory {
public:
  // Throws std::invalid_argument for a bad size or no record (not owned).
  void Init(int width, int height, const UE_Config* config);
  // Counts each segment's moved pixels against the previous planes, keeps this frame's planes and
  // marks the segments labelled 0 or 1 that moved enough. Throws std::invalid_argument, changing
  // nothing, for planes or a table of another size; std::logic_error before Init.
  void Update(const DepthPlanes& planes, DepthSegmentTable& segments);
  void Free();

  bool HasPrevious() const { return hasPrevious_ != 0; }

private:
  std::unique_ptr<int16_t[]> previousDepth_;
  std::unique_ptr<int16_t[]> previousInfrared_;
  uint8_t hasPrevious_ = 0;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
