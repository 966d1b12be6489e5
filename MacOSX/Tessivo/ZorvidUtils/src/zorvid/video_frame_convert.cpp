// Converters from the two 24-bit RGB orders into the other known pixel formats.
#include <cstring>

#include "zorvid/video_frame_private.h"

namespace Zorvid {
namespace {

// Red, green and blue of one 24-bit source pixel: "BGR24" keeps blue first, "RGB24" red first.
template <bool kRgbSource>
struct Rgb {
  int r, g, b;
  explicit Rgb(const uint8_t* s) : r(kRgbSource ? s[0] : s[2]), g(s[1]), b(kRgbSource ? s[2] : s[0]) {}
};

// BT.601 studio range in 8-bit integers; the chroma sums wrap to a byte around 128.
template <bool R>
uint8_t lumaY(const Rgb<R>& p) {
  // Black gives 16 and white (56100 + 128 >> 8) + 16 = 235, so the result always fits a byte.
  return static_cast<uint8_t>(((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8) + 16);
}
template <bool R>
uint8_t chromaU(const Rgb<R>& p) {
  // The weights sum to zero, so any grey gives 128. Sums can be negative, and the shift then
  // rounds down: pure red gives -38 + 128 = 90, pure blue 112 + 128 = 240.
  return static_cast<uint8_t>(((-38 * p.r - 74 * p.g + 112 * p.b + 128) >> 8) + 128);
}
template <bool R>
uint8_t chromaV(const Rgb<R>& p) {
  // Also 128 for greys; pure red reaches 240 and pure green falls to 34.
  return static_cast<uint8_t>(((112 * p.r - 94 * p.g - 18 * p.b + 128) >> 8) + 128);
}

// Copying the bytes avoids a 16-bit store through a pointer that need not be aligned for it.
void store16(uint8_t* d, uint16_t v) { std::memcpy(d, &v, sizeof v); }  // host byte order

// A zeroed target of the source's size; empty when the source does not hold its whole picture.
VideoFrame target(const VideoFrame& src, PixelFormat to) {
  const auto& f = src.format();
  // This check lets the converters read every source row without testing each pointer. They in
  // turn must test the result for emptiness, which also covers a target too large for blank() to
  // hold.
  if (src.data().size() < f.size() || f.width() <= 0 || f.height() <= 0) return VideoFrame();
  return VideoFramePrivate::blank(VideoFormat(to, f.width(), f.height(), f.frameRates()));
}

// One pixel in, `bytes` bytes out, row by row.
template <bool kRgbSource, size_t kBytes, typename Write>
VideoFrame packed(const VideoFrame& src, PixelFormat to, Write write) {
  VideoFrame dst = target(src, to);
  // line() gives null for rows outside the bytes, so an empty target must leave before the loop.
  if (dst.data().empty()) return dst;
  const size_t width = static_cast<size_t>(src.format().width());
  const size_t height = static_cast<size_t>(src.format().height());
  for (size_t y = 0; y < height; ++y) {
    // Both pointers are fetched anew for each row, because source and target rows differ in length
    // and need not follow each other without a gap.
    const uint8_t* s = src.line(0, y);
    uint8_t* d = dst.line(0, y);
    for (size_t x = 0; x < width; ++x, s += 3, d += kBytes) write(Rgb<kRgbSource>(s), d);
  }
  return dst;
}

// Pairs of pixels share the chroma of the first; an odd last pixel pairs with itself.
template <bool kRgbSource, bool kUyvy>
VideoFrame packedYuv(const VideoFrame& src, PixelFormat to) {
  VideoFrame dst = target(src, to);
  if (dst.data().empty()) return dst;
  const size_t width = static_cast<size_t>(src.format().width());
  const size_t height = static_cast<size_t>(src.format().height());
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src.line(0, y);
    uint8_t* d = dst.line(0, y);
    // Each step writes four bytes for two pixels. A width of 5 takes three steps and 12 bytes, so
    // a target row has to hold the width rounded up to even.
    for (size_t x = 0; x < width; x += 2, d += 4) {
      Rgb<kRgbSource> a(s + 3 * x);
      // The last pixel of an odd row is read twice instead of reading past the row's end.
      Rgb<kRgbSource> b(x + 1 < width ? s + 3 * (x + 1) : s + 3 * x);
      // Both layouts carry the same four values; UYVY puts chroma in the even bytes, YUY2 puts
      // luma there.
      if constexpr (kUyvy) {
        d[0] = chromaU(a);
        d[1] = lumaY(a);
        d[2] = chromaV(a);
        d[3] = lumaY(b);
      } else {
        d[0] = lumaY(a);
        d[1] = chromaU(a);
        d[2] = lumaY(b);
        d[3] = chromaV(a);
      }
    }
  }
  return dst;
}

// Luma per pixel; interleaved chroma of each 2 x 2 block taken from its top-left pixel.
template <bool kRgbSource, bool kNv21>
VideoFrame semiPlanar(const VideoFrame& src, PixelFormat to) {
  VideoFrame dst = target(src, to);
  if (dst.data().empty()) return dst;
  const size_t width = static_cast<size_t>(src.format().width());
  const size_t height = static_cast<size_t>(src.format().height());
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src.line(0, y);
    uint8_t* luma = dst.line(0, y);
    for (size_t x = 0; x < width; ++x) luma[x] = lumaY(Rgb<kRgbSource>(s + 3 * x));
    // Chroma has half the rows, so only even source rows supply it. With height 5, rows 0, 2 and 4
    // fill chroma rows 0, 1 and 2.
    if (y % 2) continue;
    uint8_t* chroma = dst.line(1, y / 2);
    // The pair for pixels x and x + 1 sits at bytes x and x + 1, which makes a chroma row as long
    // as a luma row of even width. An odd width writes one byte more: width 5 fills six bytes.
    for (size_t x = 0; x < width; x += 2) {
      Rgb<kRgbSource> p(s + 3 * x);
      // NV12 stores U before V and NV21 stores V before U; this is their only difference.
      chroma[x] = kNv21 ? chromaV(p) : chromaU(p);
      chroma[x + 1] = kNv21 ? chromaU(p) : chromaV(p);
    }
  }
  return dst;
}

template <bool R>
VideoFrame toRgb32(const VideoFrame& src) {
  return packed<R, 4>(src, PixelFormatRGB32, [](const Rgb<R>& p, uint8_t* d) {
    // The opaque alpha byte comes first here, but last in toBgr32.
    d[0] = 255;
    d[1] = static_cast<uint8_t>(p.r);
    d[2] = static_cast<uint8_t>(p.g);
    d[3] = static_cast<uint8_t>(p.b);
  });
}
template <bool R>
VideoFrame toRgb24(const VideoFrame& src) {
  return packed<R, 3>(src, PixelFormatRGB24, [](const Rgb<R>& p, uint8_t* d) {
    d[0] = static_cast<uint8_t>(p.r);
    d[1] = static_cast<uint8_t>(p.g);
    d[2] = static_cast<uint8_t>(p.b);
  });
}
template <bool R>
VideoFrame toBgr24(const VideoFrame& src) {
  return packed<R, 3>(src, PixelFormatBGR24, [](const Rgb<R>& p, uint8_t* d) {
    d[0] = static_cast<uint8_t>(p.b);
    d[1] = static_cast<uint8_t>(p.g);
    d[2] = static_cast<uint8_t>(p.r);
  });
}
template <bool R>
VideoFrame toBgr32(const VideoFrame& src) {
  return packed<R, 4>(src, PixelFormatBGR32, [](const Rgb<R>& p, uint8_t* d) {
    d[0] = static_cast<uint8_t>(p.b);
    d[1] = static_cast<uint8_t>(p.g);
    d[2] = static_cast<uint8_t>(p.r);
    d[3] = 255;
  });
}
// The "RGB" 16-bit codes keep blue in the high bits, the "BGR" ones red, as the 32-bit codes do.
template <bool R>
VideoFrame toRgb16(const VideoFrame& src) {
  return packed<R, 2>(src, PixelFormatRGB16, [](const Rgb<R>& p, uint8_t* d) {
    // Each channel loses its low bits: 3 for red and blue, 2 for green, which has six bits in the
    // result. Pure red becomes 0x001F and pure blue 0xF800.
    store16(d, static_cast<uint16_t>(((p.b >> 3) << 11) | ((p.g >> 2) << 5) | (p.r >> 3)));
  });
}
template <bool R>
VideoFrame toRgb15(const VideoFrame& src) {
  return packed<R, 2>(src, PixelFormatRGB15, [](const Rgb<R>& p, uint8_t* d) {
    // Bit 15 is set in every pixel as opaque alpha, and green keeps only five bits. Pure red
    // becomes 0x801F.
    store16(d, static_cast<uint16_t>(0x8000 | ((p.b >> 3) << 10) | ((p.g >> 3) << 5) | (p.r >> 3)));
  });
}
template <bool R>
VideoFrame toBgr16(const VideoFrame& src) {
  return packed<R, 2>(src, PixelFormatBGR16, [](const Rgb<R>& p, uint8_t* d) {
    // Red and blue trade places compared with toRgb16, so pure red becomes 0xF800.
    store16(d, static_cast<uint16_t>(((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3)));
  });
}
template <bool R>
VideoFrame toBgr15(const VideoFrame& src) {
  return packed<R, 2>(src, PixelFormatBGR15, [](const Rgb<R>& p, uint8_t* d) {
    // Pure red becomes 0xFC00: the fixed top bit plus five red bits from bit 10 upwards.
    store16(d, static_cast<uint16_t>(0x8000 | ((p.r >> 3) << 10) | ((p.g >> 3) << 5) | (p.b >> 3)));
  });
}

}  // namespace

// The wrappers turn the template flags into plain functions whose addresses fit the conversion
// table. The false flag here reads the source as blue first.
VideoFrame VideoFramePrivate::bgr24_to_rgb32(const VideoFrame& src) { return toRgb32<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_rgb24(const VideoFrame& src) { return toRgb24<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_rgb16(const VideoFrame& src) { return toRgb16<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_rgb15(const VideoFrame& src) { return toRgb15<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_bgr32(const VideoFrame& src) { return toBgr32<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_bgr16(const VideoFrame& src) { return toBgr16<false>(src); }
VideoFrame VideoFramePrivate::bgr24_to_bgr15(const VideoFrame& src) { return toBgr15<false>(src); }
// The first flag is the source order, the second chooses UYVY over YUY2.
VideoFrame VideoFramePrivate::bgr24_to_uyvy(const VideoFrame& src) {
  return packedYuv<false, true>(src, PixelFormatUYVY);
}
VideoFrame VideoFramePrivate::bgr24_to_yuy2(const VideoFrame& src) {
  return packedYuv<false, false>(src, PixelFormatYUY2);
}
// The second flag chooses the NV21 chroma order over NV12.
VideoFrame VideoFramePrivate::bgr24_to_nv12(const VideoFrame& src) {
  return semiPlanar<false, false>(src, PixelFormatNV12);
}
VideoFrame VideoFramePrivate::bgr24_to_nv21(const VideoFrame& src) {
  return semiPlanar<false, true>(src, PixelFormatNV21);
}

// From here on the true flag reads the source as red first; swapping it would exchange red and
// blue in the result without any error.
VideoFrame VideoFramePrivate::rgb24_to_rgb32(const VideoFrame& src) { return toRgb32<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_rgb16(const VideoFrame& src) { return toRgb16<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_rgb15(const VideoFrame& src) { return toRgb15<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_bgr32(const VideoFrame& src) { return toBgr32<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_bgr24(const VideoFrame& src) { return toBgr24<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_bgr16(const VideoFrame& src) { return toBgr16<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_bgr15(const VideoFrame& src) { return toBgr15<true>(src); }
VideoFrame VideoFramePrivate::rgb24_to_uyvy(const VideoFrame& src) {
  return packedYuv<true, true>(src, PixelFormatUYVY);
}
VideoFrame VideoFramePrivate::rgb24_to_yuy2(const VideoFrame& src) {
  return packedYuv<true, false>(src, PixelFormatYUY2);
}
VideoFrame VideoFramePrivate::rgb24_to_nv12(const VideoFrame& src) {
  return semiPlanar<true, false>(src, PixelFormatNV12);
}
VideoFrame VideoFramePrivate::rgb24_to_nv21(const VideoFrame& src) {
  return semiPlanar<true, true>(src, PixelFormatNV21);
}

// The list is built on the first call and then shared by reference. The codes in a row must agree
// with its function, since the converter sets the target format itself and does not look at the
// source's code. A new conversion needs a function, its declaration and a row here.
const std::vector<VideoConvert>& VideoFramePrivate::convertTable() {
  using P = VideoFramePrivate;
  static const std::vector<VideoConvert> table{
      {PixelFormatBGR24, PixelFormatRGB32, P::bgr24_to_rgb32}, {PixelFormatBGR24, PixelFormatRGB24, P::bgr24_to_rgb24},
      {PixelFormatBGR24, PixelFormatRGB16, P::bgr24_to_rgb16}, {PixelFormatBGR24, PixelFormatRGB15, P::bgr24_to_rgb15},
      {PixelFormatBGR24, PixelFormatBGR32, P::bgr24_to_bgr32}, {PixelFormatBGR24, PixelFormatBGR16, P::bgr24_to_bgr16},
      {PixelFormatBGR24, PixelFormatBGR15, P::bgr24_to_bgr15}, {PixelFormatBGR24, PixelFormatUYVY, P::bgr24_to_uyvy},
      {PixelFormatBGR24, PixelFormatYUY2, P::bgr24_to_yuy2},   {PixelFormatBGR24, PixelFormatNV12, P::bgr24_to_nv12},
      {PixelFormatBGR24, PixelFormatNV21, P::bgr24_to_nv21},

      {PixelFormatRGB24, PixelFormatRGB32, P::rgb24_to_rgb32}, {PixelFormatRGB24, PixelFormatRGB16, P::rgb24_to_rgb16},
      {PixelFormatRGB24, PixelFormatRGB15, P::rgb24_to_rgb15}, {PixelFormatRGB24, PixelFormatBGR32, P::rgb24_to_bgr32},
      {PixelFormatRGB24, PixelFormatBGR24, P::rgb24_to_bgr24}, {PixelFormatRGB24, PixelFormatBGR16, P::rgb24_to_bgr16},
      {PixelFormatRGB24, PixelFormatBGR15, P::rgb24_to_bgr15}, {PixelFormatRGB24, PixelFormatUYVY, P::rgb24_to_uyvy},
      {PixelFormatRGB24, PixelFormatYUY2, P::rgb24_to_yuy2},   {PixelFormatRGB24, PixelFormatNV12, P::rgb24_to_nv12},
      {PixelFormatRGB24, PixelFormatNV21, P::rgb24_to_nv21},
  };
  return table;
}

}  // namespace Zorvid
