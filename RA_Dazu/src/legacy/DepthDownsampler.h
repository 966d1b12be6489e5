// DepthDownsampler: reduces a frame's raw x, y, depth and infrared planes to the legacy depth processing size.
#pragma once

#include <cstdint>

struct UE_Config;
struct DepthView;
class Frame;

class DepthDownsampler {
public:
  // Processing size = full size >> depth_downscale_shift when depth_downscale_enable is set, else
  // the full size. Throws std::invalid_argument for no record, a bad full size, a shift outside
  // 0..15 or a full size that is not a multiple of 2^shift (the samples would not fit the planes).
  void Init(int fullWidth, int fullHeight, const UE_Config* config);
  // Copies every 2^shift-th sample of every 2^shift-th row of the frame's raw planes into the
  // view (infrared only with use_ir). Throws std::invalid_argument, writing nothing, when the
  // frame's depth size is not the full size, a raw plane is missing or the view is not the
  // processing size; std::logic_error before Init.
  void Run(const Frame& frame, DepthView& view) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Shift() const { return shift_; }

private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t fullWidth_ = 0;
  int32_t fullHeight_ = 0;
  int32_t fullArea_ = 0;
  bool downscale_ = false;
  int32_t shift_ = 0;
  bool copyInfrared_ = false;
};
