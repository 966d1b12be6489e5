// AlphaOutputWriter: the colour stage's processing-size result into the frame's alpha plane and user list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class Frame;
class ProcessingSizeMapper;
struct UE_Config;
struct userInfo;

// Every call checks the frame's computed record, its alpha plane and the given planes against
// the sizes first and throws std::invalid_argument, writing nothing, when one is missing or short.
class AlphaOutputWriter {
public:
  // Throws std::invalid_argument for a null configuration or a size below 1.
  void Init(int fullWidth, int fullHeight, const UE_Config* config);

  // 255 where the label is exactly 8 (the alpha was zeroed by the stage) and the user list
  // rescaled to output coordinates. sizeMapper is required when crop or downscale is on.
  void WriteLabels(Frame& frame, std::span<const uint8_t> labels, const ProcessingSizeMapper* sizeMapper) const;
  // The soft mask as the alpha; users stay in processing coordinates. Refused (std::logic_error)
  // with the reduced alpha plane of `downscale`, which it has no layout for.
  void WriteMask(Frame& frame, std::span<const uint8_t> labels, std::span<const uint8_t> mask,
                 const ProcessingSizeMapper* sizeMapper) const;
  // Hard alpha of a label map already at the full size.
  void WriteLabelsDirect(Frame& frame, std::span<const uint8_t> labels) const;
  // Replaces the frame's users by copies without the depth range, sums and infrared mean.
  void CopyUsers(Frame& frame, const std::vector<userInfo>& users) const;

  const UE_Config* config = nullptr;
  int32_t fullWidth = 0;
  int32_t fullHeight = 0;
  int32_t fullArea = 0;
  int32_t shiftDifference = 0;

private:
  std::span<uint8_t> Alpha(Frame& frame) const;
  void CheckInitialised() const;
};
