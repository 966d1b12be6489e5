// Video frame storage, BMP loading, mirroring, scaling, red-blue exchange and conversion dispatch.
#include "zorvid/video_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "zorvid/video_frame_private.h"

namespace Zorvid {
namespace {

// Stores a picture as one byte buffer laid out by its format, and builds changed copies of it.
// Mirroring, resizing and red-blue exchange handle 24-bit pixels and first pass a common check of
// format and buffer size; an empty frame is their sign of failure. Resizing to an area works out a
// size and hands it to resizing by size, which maps each target pixel back to source pixels in
// integer arithmetic. Loading reads a BMP into a new frame, and conversion picks a function from a
// table.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Maps a target offset on one axis to a source coordinate: (O + t x N) / D.
struct Axis {
  int64_t n, d, o, length;  // length: source pixels on this axis

  // Rounding and a Fill offset can lead outside the source, so coordinates are held to 0..length -
  // 1 before they index pixels.
  int64_t clampToSource(int64_t s) const { return std::clamp<int64_t>(s, 0, length - 1); }

  // A one-pixel target span has no scale: take the middle of the source.
  int64_t map(int64_t t) const { return clampToSource(d > 0 ? (o + t * n) / d : (length - 1) / 2); }
};

// Source pair, weight and range of linear interpolation along one axis.
struct Step {
  // s0 and s1 are the two source pixels; s1 has weight k / r and s0 the rest. r must stay positive
  // because callers divide by it.
  int64_t s0, s1, k, r;
};

Step stepFor(int64_t t, const Axis& a, bool enlarge) {
  Step st{};
  if (enlarge && a.n > 0 && a.d > 0) {
    // With 3 source and 9 target pixels, n = 2 and d = 8. Target 5 gives s0 = 10 / 8 = 1, t0 = 8 /
    // 2 = 4, k = 1 and r = 16 / 2 - 4 = 4, so pixel 2 gets a quarter of the weight.
    st.s0 = (a.o + t * a.n) / a.d;
    st.s1 = st.s0 + 1;
    int64_t t0 = (a.d * st.s0 - a.o) / a.n;
    st.k = t - t0;
    st.r = (a.d * (st.s0 + 1) - a.o) / a.n - t0;
    // r becomes 0 when neighbouring source pixels fall on the same target pixel, as when Fit
    // narrows the rectangle below the source width. s0 then takes the full weight.
    if (st.r <= 0) {
      st.k = 0;
      st.r = 1;
    }
    // Keeps the weight between 0 and 1, so a blend cannot leave the range of its two samples.
    st.k = std::clamp<int64_t>(st.k, 0, st.r);
  } else {
    // When shrinking, linear mode also takes a single source pixel, with no averaging.
    st.s0 = st.s1 = a.map(t);
    st.k = 0;
    st.r = 1;
  }
  st.s0 = a.clampToSource(st.s0);
  if (st.s1 > a.length - 1) st.s1 = st.s0;  // one past the end carries no weight
  st.s1 = a.clampToSource(st.s1);
  return st;
}

}  // namespace

const std::vector<PixelFormat>& VideoFramePrivate::adjustFormats() {
  static const std::vector<PixelFormat> formats{PixelFormatBGR24, PixelFormatRGB24};
  return formats;
}

// The size test matters as much as the code: once it passes, line() is non-null for every row of
// the picture, and callers use the pointer unchecked.
bool VideoFramePrivate::canAdjust(const VideoFrame& frame) {
  const auto& f = frame.format();
  const auto& codes = adjustFormats();
  return std::find(codes.begin(), codes.end(), f.fourcc()) != codes.end() && f.width() > 0 && f.height() > 0 &&
         frame.data().size() >= f.size();
}

// Unlike the constructor, which keeps a format of size 0 with no data, this returns a wholly empty
// frame for it.
VideoFrame VideoFramePrivate::blank(const VideoFormat& format) {
  size_t size = format.size();
  if (size == 0 || size > VideoFrame::kMaxBytes) return VideoFrame();
  VideoFrame frame;
  frame.format_ = format;
  frame.data_.assign(size, 0);
  return frame;
}

VideoFrame::VideoFrame(const VideoFormat& format) {
  size_t size = format.size();
  // An oversized format is dropped as well, so format and data stay consistent with each other.
  if (size > kMaxBytes) return;
  format_ = format;
  data_.assign(size, 0);
}

VideoFrame::VideoFrame(const std::string& fileName) { load(fileName); }

bool VideoFrame::load(const std::string& fileName) {
  // Everything is checked and decoded into a new frame, so a bad file leaves this one as it was.
  if (fileName.empty()) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  uint8_t fileHeader[14];
  uint8_t info[40];
  if (!in.read(reinterpret_cast<char*>(fileHeader), sizeof fileHeader) || le16(fileHeader) != 0x4D42) return false;
  if (!in.read(reinterpret_cast<char*>(info), sizeof info)) return false;
  uint32_t dataOffset = le32(fileHeader + 10);
  auto width = static_cast<int32_t>(le32(info + 4));
  auto height = static_cast<int32_t>(le32(info + 8));  // negative: top-down, not read
  uint16_t bitCount = le16(info + 14);
  uint32_t imageSize = le32(info + 20);
  if (width <= 0 || height <= 0) return false;
  if (bitCount != 24 && bitCount != 32) return false;

  VideoFormat format(PixelFormatRGB24, width, height, {});
  size_t size = format.size();
  if (size == 0 || size > kMaxBytes) return false;
  const uint64_t pixelBytes = bitCount / 8;
  // 24-bit BMP rows are padded to four bytes, the same rule as bypl(): width 5 takes 16 bytes.
  // 32-bit rows need no padding.
  const uint64_t sourceRow = bitCount == 24 ? format.bypl(0) : uint64_t(width) * 4;
  // The declared image size must cover all rows, so a header with 0 there is refused.
  if (uint64_t(imageSize) < sourceRow * uint64_t(height)) return false;

  VideoFrame frame(format);
  in.clear();
  in.seekg(dataOffset);
  // Row by row, so a lying image size never sizes an allocation; a short file reads as zeros.
  std::vector<uint8_t> row(sourceRow);
  for (int64_t i = 0; i < height; ++i) {
    // The buffer is reused, so without clearing it a short read would repeat bytes of the previous
    // row.
    std::fill(row.begin(), row.end(), 0);
    if (in) in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    // The file stores the bottom row first, so row 0 goes to the last line.
    uint8_t* d = frame.line(0, static_cast<size_t>(height - 1 - i));
    const uint8_t* s = row.data();
    for (int32_t x = 0; x < width; ++x, s += pixelBytes, d += 3) {
      // BMP pixels start with blue and the frame with red, hence the reversed order. The fourth
      // byte of a 32-bit pixel is skipped by the step of `s`.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  *this = std::move(frame);
  return true;
}

uint8_t* VideoFrame::line(size_t plane, size_t y) {
  return const_cast<uint8_t*>(std::as_const(*this).line(plane, y));
}

const uint8_t* VideoFrame::line(size_t plane, size_t y) const {
  size_t bypl = format_.bypl(plane);
  size_t start;
  // Returns null unless the entire line lies inside the buffer, with each sum checked for
  // overflow. The limit is the buffer, not the plane: in an NV frame, a `y` past the luma rows
  // reaches the chroma lines.
  if (bypl == 0 || __builtin_mul_overflow(bypl, y, &start) ||
      __builtin_add_overflow(start, format_.offset(plane), &start) || start > data_.size() ||
      data_.size() - start < bypl)
    return nullptr;
  return data_.data() + start;
}

void VideoFrame::clear() {
  format_.clear();
  data_.clear();
}

VideoFrame VideoFrame::mirror(bool horizontal, bool vertical) const {
  // Tested before canAdjust, so a frame in any format can be copied when nothing is to be
  // mirrored.
  if (!horizontal && !vertical) return *this;
  if (!VideoFramePrivate::canAdjust(*this)) return VideoFrame();
  VideoFrame dst(format_);
  const size_t width = static_cast<size_t>(format_.width());
  const size_t height = static_cast<size_t>(format_.height());
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = line(0, vertical ? height - 1 - y : y);
    uint8_t* d = dst.line(0, y);
    if (!horizontal) {
      // Copies just the pixels; the padding at the end of the line keeps the zeros of the new
      // frame.
      std::memcpy(d, s, width * 3);
      continue;
    }
    for (size_t x = 0; x < width; ++x) std::memcpy(d + 3 * x, s + 3 * (width - 1 - x), 3);
  }
  return dst;
}

VideoFrame VideoFrame::scaled(int width, int height, Scaling scaling, AspectRatio aspectRatio) const {
  const int64_t iw = format_.width();
  const int64_t ih = format_.height();
  const int64_t W = width;
  const int64_t H = height;
  // An unchanged size returns a copy in any format, whatever the modes.
  if (W == iw && H == ih) return *this;
  if (!VideoFramePrivate::canAdjust(*this) || W <= 0 || H <= 0) return VideoFrame();

  // Target rectangle [x0, x1) x [y0, y1); with Fit the rest stays black.
  int64_t x0 = 0, x1 = W, y0 = 0, y1 = H;
  // Cross products compare the proportions without fractions. 640 x 480 into 1920 x 1080 compares
  // 691200 with 921600, so x0 = 230400 / 960 = 240 and x1 = 1612800 / 960 = 1680: a centred 1440 x
  // 1080 picture.
  if (aspectRatio == AspectRatioFit) {
    if (iw * H < W * ih) {
      x0 = (W * ih - iw * H) / (2 * ih);
      x1 = (W * ih + iw * H) / (2 * ih);
    } else if (W * ih < iw * H) {
      y0 = (iw * H - W * ih) / (2 * iw);
      y1 = (iw * H + W * ih) / (2 * iw);
    }
  }
  // Sizes less one make the first and last target pixels land on the first and last source pixels:
  // 4 to 7 pixels maps 6 to 6 * 3 / 6 = 3.
  Axis cols{iw - 1, x1 - x0 - 1, 0, iw};
  Axis rows{ih - 1, y1 - y0 - 1, 0, ih};
  if (aspectRatio == AspectRatioFill) {
    // One scale for both axes; the overhang of the source is cut evenly from both sides.
    const int64_t m = scaling == ScalingLinear ? 2 : 1;
    // Nearest scaling of 640 x 480 to 1920 x 1080 replaces `rows` with n = 1278, d = 3838 and o =
    // 1919 * 479 - 639 * 1079 = 229720. Target row 0 then reads source row 59 and row 1079 reads
    // row 419, which cuts about 60 rows at each end.
    const int64_t SX = iw - m, SY = ih - m, DX = W - m, DY = H - m;
    if (ih * W < iw * H)
      cols = {2 * SY, 2 * DY, DY * SX - DX * SY, iw};
    else if (H * iw < W * ih)
      rows = {2 * SX, 2 * DX, DX * SY - SX * DY, ih};
  }

  VideoFrame dst = VideoFramePrivate::blank(VideoFormat(format_.fourcc(), width, height, format_.frameRates()));
  if (dst.data_.empty()) return VideoFrame();

  if (scaling != ScalingLinear) {
    // Byte offsets of the source columns are the same for every row, so they are computed once.
    std::vector<size_t> sx(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; ++x) sx[static_cast<size_t>(x - x0)] = static_cast<size_t>(cols.map(x - x0)) * 3;
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* s = line(0, static_cast<size_t>(rows.map(y - y0)));
      uint8_t* d = dst.line(0, static_cast<size_t>(y)) + 3 * x0;
      for (size_t i = 0; i < sx.size(); ++i, d += 3) std::memcpy(d, s + sx[i], 3);
    }
    return dst;
  }

  std::vector<Step> colSteps(static_cast<size_t>(x1 - x0));
  // Each axis decides on its own whether it is enlarged, so one can blend while the other picks
  // single pixels.
  for (int64_t x = x0; x < x1; ++x) colSteps[static_cast<size_t>(x - x0)] = stepFor(x - x0, cols, iw < W);
  for (int64_t y = y0; y < y1; ++y) {
    Step rs = stepFor(y - y0, rows, ih < H);
    const uint8_t* s0 = line(0, static_cast<size_t>(rs.s0));
    const uint8_t* s1 = line(0, static_cast<size_t>(rs.s1));
    uint8_t* d = dst.line(0, static_cast<size_t>(y)) + 3 * x0;
    for (const Step& cs : colSteps) {
      const uint8_t* a0 = s0 + 3 * cs.s0;
      const uint8_t* b0 = s0 + 3 * cs.s1;
      const uint8_t* a1 = s1 + 3 * cs.s0;
      const uint8_t* b1 = s1 + 3 * cs.s1;
      for (int c = 0; c < 3; ++c) {
        // Equals a + k * (b - a) / r, but with r * a inside the division the numerator stays
        // non-negative and truncation goes down in both directions: 200 to 100 at 1/4 gives (-100
        // + 800) / 4 = 175.
        auto top = static_cast<uint8_t>((cs.k * (b0[c] - a0[c]) + cs.r * a0[c]) / cs.r);
        auto bottom = static_cast<uint8_t>((cs.k * (b1[c] - a1[c]) + cs.r * a1[c]) / cs.r);
        *d++ = static_cast<uint8_t>((rs.k * (bottom - top) + rs.r * top) / rs.r);
      }
    }
  }
  return dst;
}

VideoFrame VideoFrame::scaled(int maxArea, Scaling scaling, int align) const {
  const int64_t iw = format_.width();
  const int64_t ih = format_.height();
  if (iw <= 0 || ih <= 0 || maxArea <= 0) return VideoFrame();
  if (align < 1) align = 1;
  auto area = static_cast<uint64_t>(maxArea);
  // The width that fills the area at the source's proportions. For 1920 x 1080 and an area of
  // 307200 it is the root of 546133, cut to 739.
  auto e = static_cast<uint64_t>(std::sqrt(static_cast<double>(area * uint64_t(iw) / uint64_t(ih))));
  if (e == 0) return VideoFrame();
  // Rounded down to keep within the area; the remainder works for any `align`, not just powers of
  // two. With 16, 739 becomes 736. A width below `align` becomes 0, and the call at the end
  // returns an empty frame.
  uint64_t w = e - e % uint64_t(align);
  // The height shrinks by the same ratio as the width: 415 * 736 / 739 = 413.
  uint64_t h = static_cast<uint64_t>(std::sqrt(static_cast<double>(area * uint64_t(ih) / uint64_t(iw)))) * w / e;
  constexpr auto kIntMax = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (w > kIntMax || h > kIntMax) return VideoFrame();
  return scaled(static_cast<int>(w), static_cast<int>(h), scaling, AspectRatioStretch);
}

VideoFrame VideoFrame::swapRgb() const {
  if (!VideoFramePrivate::canAdjust(*this)) return VideoFrame();
  // Only the bytes change places; the copy keeps its format code.
  VideoFrame dst = *this;
  const size_t width = static_cast<size_t>(format_.width());
  for (size_t y = 0; y < static_cast<size_t>(format_.height()); ++y) {
    uint8_t* d = dst.line(0, y);
    for (size_t x = 0; x < width; ++x, d += 3) std::swap(d[0], d[2]);
  }
  return dst;
}

VideoFrame VideoFrame::swapRgb(bool swap) const { return swap ? swapRgb() : *this; }

VideoFrame VideoFrame::convert(uint32_t fourcc) const {
  if (fourcc == format_.fourcc()) return *this;
  // Takes a direct conversion only; rows are not chained through a third format.
  for (const auto& row : VideoFramePrivate::convertTable())
    if (row.from == format_.fourcc() && row.to == fourcc) return row.convert(*this);
  return VideoFrame();
}

bool VideoFrame::canConvert(uint32_t input, uint32_t output) {
  // Matches convert(), which returns a copy for equal codes, so even a code without a table row
  // converts to itself.
  if (input == output) return true;
  const auto& table = VideoFramePrivate::convertTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const VideoConvert& row) { return row.from == input && row.to == output; });
}

}  // namespace Zorvid
