// Known pixel formats and the geometry of pictures in them.
#include "zorvid/video_format.h"

#include <algorithm>
#include <limits>

namespace Zorvid {
namespace {

// Answers questions about a picture's layout from a static table of pixel formats. A lookup by
// code picks the row; packed formats then use a common line formula, while the two-plane formats
// go through the row's function pointers. An unknown code, a negative size or an overflowing
// product ends as 0, which validity checking treats as a failure. Pointers to rows stay valid
// because the table is built once and never changed.
const VideoFormatGlobals* lookUp(uint32_t fourcc) {
  for (const auto& row : VideoFormatGlobals::formats())
    if (row.fourcc == fourcc) return &row;
  return nullptr;
}

// Examples: 640 stays 640, 641 becomes 32 * (672 / 32) = 672.
size_t alignUp32(size_t width) { return 32 * ((width + 31) / 32); }

// Sizes come from peers: a product that does not fit gives 0, which makes the format invalid.
size_t mul(size_t a, size_t b) {
  size_t r;
  return __builtin_mul_overflow(a, b, &r) ? 0 : r;
}

}  // namespace

const std::vector<VideoFormatGlobals>& VideoFormatGlobals::formats() {
  // The bpp column counts stored bits, so the 15-bit formats have 16. The 12 of the NV formats is
  // an average over both planes, and their line length does not come from it. Initialization of a
  // function-local static is thread-safe.
  static const std::vector<VideoFormatGlobals> table{
      {PixelFormatRGB32, 32, 1, nullptr, nullptr, "RGB32"},
      {PixelFormatRGB24, 24, 1, nullptr, nullptr, "RGB24"},
      {PixelFormatRGB16, 16, 1, nullptr, nullptr, "RGB16"},
      {PixelFormatRGB15, 16, 1, nullptr, nullptr, "RGB15"},
      {PixelFormatBGR32, 32, 1, nullptr, nullptr, "BGR32"},
      {PixelFormatBGR24, 24, 1, nullptr, nullptr, "BGR24"},
      {PixelFormatBGR16, 16, 1, nullptr, nullptr, "BGR16"},
      {PixelFormatBGR15, 16, 1, nullptr, nullptr, "BGR15"},
      {PixelFormatUYVY, 16, 1, nullptr, nullptr, "UYVY"},
      {PixelFormatYUY2, 16, 1, nullptr, nullptr, "YUY2"},
      {PixelFormatNV12, 12, 2, offsetNV, byplNV, "NV12"},
      {PixelFormatNV21, 12, 2, offsetNV, byplNV, "NV21"},
  };
  return table;
}

size_t VideoFormatGlobals::offsetNV(size_t plane, size_t width, size_t height) {
  size_t lineSize = alignUp32(width);
  switch (plane) {
    case 0: return 0;
    // For 640 x 480 the chroma plane starts at 640 * 480 = 307200.
    case 1: return mul(lineSize, height);
    // The index one past the last plane yields the total, 640 * 720 = 460800 for 640 x 480; size()
    // depends on this. An odd height rounds the chroma rows up: 5 rows need 5 + 3 = 8 lines.
    case 2: return mul(lineSize, height + (height + 1) / 2);  // end of the data
    default: return 0;
  }
}

// Both planes share one length: chroma has half the samples across, but each is a pair of bytes.
size_t VideoFormatGlobals::byplNV(size_t /*plane*/, size_t width) { return alignUp32(width); }

VideoFormat::VideoFormat(uint32_t fourcc, int32_t width, int32_t height, const std::vector<Fraction>& frameRates)
    : d{fourcc, width, height, frameRates} {}

bool VideoFormat::operator==(const VideoFormat& other) const {
  return d.fourcc == other.d.fourcc && d.width == other.d.width && d.height == other.d.height &&
         d.frameRates == other.d.frameRates;
}

bool VideoFormat::isValid() const {
  // A non-zero size already implies a known code and a positive width and height.
  if (size() == 0 || d.frameRates.empty()) return false;
  return std::all_of(d.frameRates.begin(), d.frameRates.end(),
                     [](const Fraction& f) { return f.num() > 0 && f.den() > 0; });
}

size_t VideoFormat::bpp() const {
  const auto* row = lookUp(d.fourcc);
  return row ? row->bpp : 0;
}

size_t VideoFormat::planes() const {
  const auto* row = lookUp(d.fourcc);
  return row ? row->planes : 0;
}

size_t VideoFormat::bypl(size_t plane) const {
  const auto* row = lookUp(d.fourcc);
  if (!row || d.width < 0) return 0;
  auto width = static_cast<size_t>(d.width);
  if (row->byplFunc) return row->byplFunc(plane, width);
  // Rounds the bits of a line up to whole 32-bit words: five RGB24 pixels are 120 bits, (120 + 31)
  // / 32 = 4 words, 16 bytes. size() repeats this formula, and the two must stay equal or lines
  // would not match the buffer.
  return 4 * ((width * row->bpp + 31) / 32);
}

size_t VideoFormat::size() const {
  const auto* row = lookUp(d.fourcc);
  if (!row || d.width < 0 || d.height < 0) return 0;
  auto width = static_cast<size_t>(d.width);
  auto height = static_cast<size_t>(d.height);
  // Passing the plane count as the index asks for the end of the data, not for a plane.
  if (row->planeOffset) return row->planeOffset(row->planes, width, height);
  return mul(4 * ((width * row->bpp + 31) / 32), height);
}

size_t VideoFormat::offset(size_t plane) const {
  const auto* row = lookUp(d.fourcc);
  if (!row || !row->planeOffset || d.width < 0 || d.height < 0) return 0;
  return row->planeOffset(plane, static_cast<size_t>(d.width), static_cast<size_t>(d.height));
}

// For the NV formats the planes add up to size(): at 640 x 480, 307200 + 153600 = 460800. A plane
// index above 1 gives 0 there, while a packed format ignores the index and returns the whole
// picture.
size_t VideoFormat::planeSize(size_t plane) const {
  const auto* row = lookUp(d.fourcc);
  if (!row || d.height < 0) return 0;
  auto height = static_cast<size_t>(d.height);
  size_t rows = 0;
  if (plane == 0 || row->planes <= 1)
    rows = height;
  else if (plane == 1)
    rows = (height + 1) / 2;
  return mul(bypl(plane), rows);
}

std::vector<std::pair<Fraction, Fraction>> VideoFormat::frameRateRanges() const {
  if (d.frameRates.empty()) return {};
  // Both keep the first of equal elements, as the ranges want.
  auto lowest = std::min_element(d.frameRates.begin(), d.frameRates.end());
  auto highest = std::max_element(d.frameRates.begin(), d.frameRates.end());
  return {{*lowest, *highest}};
}

Fraction VideoFormat::minimumFrameRate() const {
  if (d.frameRates.empty()) return Fraction();
  return *std::min_element(d.frameRates.begin(), d.frameRates.end());
}

void VideoFormat::clear() {
  d.fourcc = 0;
  d.width = 0;
  d.height = 0;
  d.frameRates.clear();
}

// Compares by a sum of squared differences and ignores frame rates. A different code adds just 1,
// as much as one pixel of width, so it mainly separates candidates of equal geometry. An empty
// list returns a default, invalid format.
VideoFormat VideoFormat::nearest(const std::vector<VideoFormat>& formats) const {
  VideoFormat best;
  uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
  auto square = [](int64_t v) { return static_cast<uint64_t>(v * v); };
  auto thisBpp = static_cast<int64_t>(bpp());
  auto thisPlanes = static_cast<int64_t>(planes());
  for (const auto& candidate : formats) {
    uint64_t distance = square(static_cast<int64_t>(candidate.bpp()) - thisBpp) +
                        square(static_cast<int64_t>(candidate.planes()) - thisPlanes) +
                        square(static_cast<int64_t>(candidate.d.width) - d.width) +
                        square(static_cast<int64_t>(candidate.d.height) - d.height) +
                        (candidate.d.fourcc != d.fourcc ? 1 : 0);
    // The strict comparison is what keeps the earlier of two equal candidates.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

void VideoFormat::roundNearest(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight, int32_t align) {
  if (align < 1) align = 1;
  // 64-bit intermediates: the 32-bit products overflow for large sizes.
  int64_t w = (static_cast<int64_t>(width) + align / 2) & ~static_cast<int64_t>(align - 1);
  // Adding `width` before dividing by twice the width rounds to the nearest row: 650 x 490 gives
  // (2 * 640 * 490 + 650) / 1300 = 482. A width of 0 or less gives height 0 and avoids the
  // division.
  int64_t h = width > 0 ? (2 * w * height + width) / (2 * static_cast<int64_t>(width)) : 0;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  if (outWidth) *outWidth = clamp32(w);
  if (outHeight) *outHeight = clamp32(h);
}

uint32_t VideoFormat::fourccFromString(const std::string& name) {
  for (const auto& row : VideoFormatGlobals::formats())
    if (row.name == name) return row.fourcc;
  return 0;
}

std::string VideoFormat::stringFromFourcc(uint32_t fourcc) {
  const auto* row = lookUp(fourcc);
  return row ? row->name : std::string();
}

std::wstring VideoFormat::wstringFromFourcc(uint32_t fourcc) {
  std::string name = stringFromFourcc(fourcc);
  // Widening byte by byte is enough because the table's names are plain ASCII; a name outside
  // ASCII would need a real conversion.
  return std::wstring(name.begin(), name.end());
}

}  // namespace Zorvid
