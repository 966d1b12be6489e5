// One picture of the virtual camera: a format and its bytes, with picture operations that return
// new frames (BMP loading, mirroring, scaling, red-blue exchange, conversion, colour adjustment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvid/scaling.h"
#include "zorvid/video_format.h"

namespace Zorvid {

class VideoFrame {
public:
  // Frames above this many bytes are not allocated; asking for one gives an empty frame.
  // 256 MiB holds an 8K picture at 32 bits per pixel; peers and files cannot ask for more.
  static constexpr size_t kMaxBytes = size_t(1) << 28;

  VideoFrame() = default;
  // The format and format.size() zero bytes.
  explicit VideoFrame(const VideoFormat& format);
  // Loads a BMP file; an empty frame when that fails.
  explicit VideoFrame(const std::string& fileName);

  // Uncompressed bottom-up 24- or 32-bit BMP into an "RGB24" frame; on failure the frame is unchanged.
  bool load(const std::string& fileName);

  const VideoFormat& format() const { return format_; }
  VideoFormat& format() { return format_; }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }

  // First byte of row y of the plane; null when that row lies outside the bytes.
  uint8_t* line(size_t plane, size_t y);
  const uint8_t* line(size_t plane, size_t y) const;

  void clear();

  // Pixel operations take "BGR24" and "RGB24" frames; any other code gives an empty frame.
  VideoFrame mirror(bool horizontal, bool vertical) const;
  VideoFrame scaled(int width, int height, Scaling scaling = ScalingNearest,
                    AspectRatio aspectRatio = AspectRatioStretch) const;
  // The largest size of about maxArea pixels with the same proportions, width a multiple of align.
  VideoFrame scaled(int maxArea, Scaling scaling, int align) const;
  VideoFrame swapRgb() const;
  VideoFrame swapRgb(bool swap) const;

  // From "BGR24" or "RGB24" to the ten other known formats; a copy for the frame's own code.
  VideoFrame convert(uint32_t fourcc) const;
  static bool canConvert(uint32_t input, uint32_t output);

  // Byte 2 of a pixel plays red, byte 1 green and byte 0 blue.
  VideoFrame adjustHsl(int hue, int saturation, int luminance) const;
  VideoFrame adjustGamma(int gamma) const;
  VideoFrame adjustContrast(int contrast) const;
  VideoFrame toGrayScale() const;
  VideoFrame adjust(int hue, int saturation, int luminance, int gamma, int contrast, bool gray) const;

private:
  VideoFormat format_;
  std::vector<uint8_t> data_;
  friend class VideoFramePrivate;
};

}  // namespace Zorvid
