// Picture format of the virtual camera: pixel-format code, size and offered frame rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorvid/fraction.h"

namespace Zorvid {

// Four characters packed first-in-most-significant-byte; the RGB family's fourth byte is the depth.
enum PixelFormat : uint32_t {
  PixelFormatRGB32 = 0x52474220,
  PixelFormatRGB24 = 0x52474218,
  PixelFormatRGB16 = 0x52474210,
  PixelFormatRGB15 = 0x5247420F,
  PixelFormatBGR32 = 0x42475220,
  PixelFormatBGR24 = 0x42475218,
  PixelFormatBGR16 = 0x42475210,
  PixelFormatBGR15 = 0x4247520F,
  PixelFormatUYVY = 0x55595659,
  PixelFormatYUY2 = 0x59555932,
  PixelFormatNV12 = 0x4E563132,
  PixelFormatNV21 = 0x4E563231,
};

// One row of the known-format table; every size computation goes through it.
struct VideoFormatGlobals {
  using PlaneOffsetFunc = size_t (*)(size_t plane, size_t width, size_t height);
  using ByplFunc = size_t (*)(size_t plane, size_t width);

  uint32_t fourcc;
  size_t bpp;
  size_t planes;
  PlaneOffsetFunc planeOffset;  // null: every plane starts at 0
  ByplFunc byplFunc;            // null: lines padded to whole 32-bit words
  std::string name;

  // The twelve known formats, built once on first use.
  static const std::vector<VideoFormatGlobals>& formats();
  // Both NV planes use lines of the width rounded up to 32 bytes; chroma has half the rows.
  static size_t offsetNV(size_t plane, size_t width, size_t height);
  static size_t byplNV(size_t plane, size_t width);
};

struct VideoFormatPrivate {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Fraction> frameRates;
};

class VideoFormat {
public:
  VideoFormat() = default;
  VideoFormat(uint32_t fourcc, int32_t width, int32_t height, const std::vector<Fraction>& frameRates = {});

  uint32_t fourcc() const { return d.fourcc; }
  int32_t width() const { return d.width; }
  int32_t height() const { return d.height; }
  const std::vector<Fraction>& frameRates() const { return d.frameRates; }
  uint32_t& fourcc() { return d.fourcc; }
  int32_t& width() { return d.width; }
  int32_t& height() { return d.height; }
  std::vector<Fraction>& frameRates() { return d.frameRates; }

  bool operator==(const VideoFormat& other) const;
  bool operator!=(const VideoFormat& other) const { return !(*this == other); }
  explicit operator bool() const { return isValid(); }

  // Non-zero size, at least one rate, every rate with positive numerator and denominator.
  bool isValid() const;
  // Geometry from the table; 0 for a code that is not in it or a negative size.
  size_t bpp() const;
  size_t bypl(size_t plane) const;
  size_t size() const;
  size_t planes() const;
  size_t offset(size_t plane) const;
  size_t planeSize(size_t plane) const;

  // One (lowest, highest) pair, or none for an empty list.
  std::vector<std::pair<Fraction, Fraction>> frameRateRanges() const;
  // The first smallest rate; 0/0 for an empty list.
  Fraction minimumFrameRate() const;

  void clear();

  // Closest candidate by depth, planes, size and code; ties keep the earlier one.
  VideoFormat nearest(const std::vector<VideoFormat>& formats) const;

  // Width rounded half up to a multiple of `align` (a power of two), height scaled to match.
  static void roundNearest(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight, int32_t align = 32);
  // 0 / "" for names and codes not in the table; names are case-sensitive.
  static uint32_t fourccFromString(const std::string& name);
  static std::string stringFromFourcc(uint32_t fourcc);
  static std::wstring wstringFromFourcc(uint32_t fourcc);

private:
  VideoFormatPrivate d;
};

}  // namespace Zorvid
