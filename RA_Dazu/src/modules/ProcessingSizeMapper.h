// ProcessingSizeMapper: full camera resolution <-> processing resolution of the legacy pipeline
// (crop margins, then downscaling by 2^shift) for colour images, label maps, masks and users.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct UE_Config;
struct userInfo;

// Images are packed byte arrays without row gaps: 3 bytes per BGR pixel, 1 per label or mask
// pixel. Every image call checks its buffers against the sizes first and throws
// std::invalid_argument for a short one, so no block ever lands outside an image.
class ProcessingSizeMapper {
public:
  // Block sums must stay within 16 bits.
  static constexpr int kMaxShift = 4;

  // Takes downscale_enable/downscale_shift and crop_enable/crop_top/bottom/left/right from the
  // configuration (margins 0 without crop, shift 0 without downscale). Throws
  // std::invalid_argument, leaving the mapper as it was, for a shift outside 0..4, a negative
  // margin or a full size the margins and shift leave no positive processing size of.
  void Init(int fullWidth, int fullHeight, const UE_Config& config);
  // Both sizes for a new full size with the stored settings; same checks as Init.
  void Resize(int fullWidth, int fullHeight);

  // Each processing pixel: the per-channel mean (truncated) of its 2^shift square block, offset by
  // the top and left margins.
  void DownsampleBgr(std::span<const uint8_t> full, std::span<uint8_t> processing) const;
  // The same over a whole width x height BGR image without margins, into (width >> shift) x
  // (height >> shift) pixels.
  static void DownsampleImage(std::span<const uint8_t> source, std::span<uint8_t> destination, int width,
                              int height, int shift);
  // 255 into the full-size block of every processing pixel labelled 8; other pixels untouched.
  void UpscaleLabels(std::span<uint8_t> fullMask, std::span<const uint8_t> labels) const;
  // The same at a shift of the caller's own into a (width << shift) x (height << shift) image of
  // the processing size scaled up, from its origin and without margins.
  void UpscaleLabelsFast(std::span<uint8_t> destination, std::span<const uint8_t> labels, int shift) const;
  // The same into a destinationWidth x destinationHeight image with the scaled-up processing
  // picture placed at (left, top); blocks are clipped to the image.
  void UpscaleLabelsAt(std::span<uint8_t> destination, int destinationWidth, int destinationHeight,
                       std::span<const uint8_t> labels, int shift, int top, int left) const;
  // Every non-zero mask value fills its full-size block; zeros are not written.
  void UpscaleMask(std::span<uint8_t> fullMask, std::span<const uint8_t> mask) const;
  // Processing to full coordinates: positions (p << shift) + margin, extents << shift; a window
  // only when its flag is set.
  void ScaleUsersToFull(std::vector<userInfo>& users) const;
  // Positions and extents << shift (0..4, else std::invalid_argument).
  static void ScaleUsers(std::vector<userInfo>& users, int shift);
  // The same, then positions moved by (left, top).
  static void ScaleUsers(std::vector<userInfo>& users, int shift, int top, int left);

  int ProcessingWidth() const { return procWidth_; }
  int ProcessingHeight() const { return procHeight_; }
  int ProcessingArea() const { return procArea_; }
  int FullWidth() const { return fullWidth_; }
  int FullHeight() const { return fullHeight_; }
  int FullArea() const { return fullArea_; }
  bool Downscale() const { return downscale_; }
  bool Crop() const { return crop_; }
  int Shift() const { return shift_; }
  int Top() const { return top_; }
  int Bottom() const { return bottom_; }
  int Left() const { return left_; }
  int Right() const { return right_; }

private:
  template <typename Fill>
  void PlaceBlocks(std::span<uint8_t> fullMask, std::span<const uint8_t> source, Fill fill) const;

  int procWidth_ = 0;
  int procHeight_ = 0;
  int procArea_ = 0;
  int fullWidth_ = 0;
  int fullHeight_ = 0;
  int fullArea_ = 0;
  bool downscale_ = false;
  bool crop_ = false;
  int shift_ = 0;
  int top_ = 0;
  int bottom_ = 0;
  int left_ = 0;
  int right_ = 0;
};
