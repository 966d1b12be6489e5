// EdgeColorCheck: replaces background colour bled into the person's outline by the nearby foreground mean.
#pragma once

#include <cstdint>
#include <span>

struct UE_Config;

class EdgeColorCheck {
public:
  // width, height: the processing size; fullWidth, fullHeight: the stage's real full size, which
  // the full-size planes are indexed with (a size rebuilt from the processing size is short by
  // the rounding of the downscale). Throws std::invalid_argument for a null configuration, a
  // size below 1, a shift outside 0..4 or a full size the processing blocks and margins do not fit.
  EdgeColorCheck(int width, int height, int fullWidth, int fullHeight, const UE_Config* config);

  // One frame. colour and alphaIn/alphaOut are full size (3 and 1 bytes a pixel), rgb and both
  // label maps processing size; alphaOut holds a copy of alphaIn. Every plane is checked against
  // its size first (std::invalid_argument, nothing written).
  void Run(std::span<uint8_t> colour, std::span<const uint8_t> rgb, std::span<const uint8_t> preCutLabels,
           std::span<const uint8_t> postCutLabels, std::span<const uint8_t> alphaIn,
           std::span<uint8_t> alphaOut) const;

  // Full-size pixel (x, y) with a non-zero alpha whose window holds both zero and non-zero alpha.
  bool IsBorderPixel(int x, int y, const uint8_t* alpha) const;
  // Mean BGR of the label-8 pixels around processing pixel (column, row); (128, 128, 128) without any.
  void ForegroundMean(int column, int row, const uint8_t* rgb, const uint8_t* labels, uint8_t* out) const;
  static bool IsClose(int a, int b, int limit) { return (a > b ? a - b : b - a) < limit; }

  int32_t alphaRadius = 1;
  int32_t meanRadius = 2;
  const UE_Config* config = nullptr;
  int32_t processingWidth = 0;
  int32_t processingHeight = 0;
  int32_t processingArea = 0;
  int32_t fullWidth = 0;
  int32_t fullHeight = 0;
  bool downscaled = false;
  bool cropped = false;
  int32_t shift = 0;
  int32_t cropTop = 0;
  int32_t cropBottom = 0;
  int32_t cropLeft = 0;
  int32_t cropRight = 0;
};
