// The v4l2loopback device's format rule and the conversion of engine frames to it: BT.601
// limited range (what readers assume of a webcam), AVX2 where the processor has it.
#include "DeviceFormat.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEVICE_FORMAT_HAVE_X86 1
#endif

namespace Zorvid {

namespace {

// Luma with 8-bit weights: Y = (66 R + 129 G + 25 B + 128) / 256 + 16, the 16 folded into the
// rounding term. Chroma of a pixel pair from its red and blue averaged (rounding up, as the vector
// form's byte average does) against whole weights and its greens summed against halved ones (74
// and 94 are even), so the vector form takes red and blue as one byte pair; the offset 128 is
// folded in as well, which keeps every sum positive and below 65536.
constexpr int kYR = 66, kYG = 129, kYB = 25, kYBias = 128 + (16 << 8);
constexpr int kUB = 112, kUG = -37, kUR = -38, kVR = 112, kVG = -47, kVB = -18, kCBias = 128 + (128 << 8);

inline uint8_t lumaOf(int r, int g, int b) { return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYBias) >> 8); }
// Two rows' or two pixels' values averaged as the vector form's byte average does.
inline int average(int a, int b) { return (a + b + 1) >> 1; }
// From a pair's averaged red and blue and its summed green.
inline uint8_t uOf(int ra, int gs, int ba) { return static_cast<uint8_t>((kUB * ba + kUG * gs + kUR * ra + kCBias) >> 8); }
inline uint8_t vOf(int ra, int gs, int ba) { return static_cast<uint8_t>((kVR * ra + kVG * gs + kVB * ba + kCBias) >> 8); }

void packedFrom(const uint8_t* in, uint8_t* out, int from, int width, bool rgb, bool uyvy) {
  const int ri = rgb ? 0 : 2, bi = rgb ? 2 : 0;
  for (int x = from; x + 1 < width; x += 2) {
    const uint8_t* p = in + 3 * x;
    const int r0 = p[ri], g0 = p[1], b0 = p[bi], r1 = p[3 + ri], g1 = p[4], b1 = p[3 + bi];
    const uint8_t y0 = lumaOf(r0, g0, b0), y1 = lumaOf(r1, g1, b1);
    const int ra = average(r0, r1), gs = g0 + g1, ba = average(b0, b1);
    const uint8_t u = uOf(ra, gs, ba), v = vOf(ra, gs, ba);
    uint8_t* q = out + 2 * x;
    if (uyvy) {
      q[0] = u, q[1] = y0, q[2] = v, q[3] = y1;
    } else {
      q[0] = y0, q[1] = u, q[2] = y1, q[3] = v;
    }
  }
}

void planarFrom(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int from, int width,
                bool rgb) {
  const int ri = rgb ? 0 : 2, bi = rgb ? 2 : 0;
  for (int x = from; x + 1 < width; x += 2) {
    const uint8_t* p = in0 + 3 * x;
    const uint8_t* q = in1 + 3 * x;
    y0[x] = lumaOf(p[ri], p[1], p[bi]);
    y0[x + 1] = lumaOf(p[3 + ri], p[4], p[3 + bi]);
    y1[x] = lumaOf(q[ri], q[1], q[bi]);
    y1[x + 1] = lumaOf(q[3 + ri], q[4], q[3 + bi]);
    // The rows averaged per pixel first, then the pair as in a row.
    const int ra = average(average(p[ri], q[ri]), average(p[3 + ri], q[3 + ri]));
    const int gs = average(p[1], q[1]) + average(p[4], q[4]);
    const int ba = average(average(p[bi], q[bi]), average(p[3 + bi], q[3 + bi]));
    u[x / 2] = uOf(ra, gs, ba);
    v[x / 2] = vOf(ra, gs, ba);
  }
}

void packedScalar(const uint8_t* in, uint8_t* out, int width, bool rgb, bool uyvy) { packedFrom(in, out, 0, width, rgb, uyvy); }
void planarScalar(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int width, bool rgb) {
  planarFrom(in0, in1, y0, y1, u, v, 0, width, rgb);
}

#ifdef DEVICE_FORMAT_HAVE_X86
// 32 pixels a step: pixels 0-15 in the low halves of the registers, 16-31 in the high halves, as
// the byte shuffles work within a half. The 48 bytes of a half's 16 pixels come as three 16-byte
// blocks; since 16 leaves 1 over 3, a channel's bytes lie at distinct places in the three blocks
// (place p of block k holds channel (p + k) mod 3), so two byte blends gather a whole channel into
// one register and one shuffle orders it: 3 shuffles for the three channels, not 9.
struct ChannelGather {
  int8_t fromSecond[3][16], fromThird[3][16];  // [channel][place]: -1 where the block is taken
  int8_t order[3][16];                         // [channel][byte]: place of its pixel's byte
};
// Green in pixel order; red and blue the even pixels first, then the odd ones, so that one byte
// interleave of the two makes (red, blue) pairs of each pixel.
constexpr int kGreen = 1;
constexpr int pixelAt(int c, int i) { return c == kGreen ? i : i < 8 ? 2 * i : 2 * (i - 8) + 1; }
constexpr ChannelGather makeChannelGather() {
  ChannelGather g{};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) {
      const int block = ((c - i) % 3 + 3) % 3;
      g.fromSecond[c][i] = static_cast<int8_t>(block == 1 ? -1 : 0);
      g.fromThird[c][i] = static_cast<int8_t>(block == 2 ? -1 : 0);
      g.order[c][i] = static_cast<int8_t>((3 * pixelAt(c, i) + c) % 16);
    }
  return g;
}
constexpr ChannelGather kGather = makeChannelGather();

__attribute__((target("avx2"))) inline __m256i both(const int8_t* half) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half)));
}

// Memory channel `c` (0 first) of the three block registers.
__attribute__((target("avx2"))) inline __m256i gather(__m256i b0, __m256i b1, __m256i b2, int c) {
  const __m256i mixed = _mm256_blendv_epi8(_mm256_blendv_epi8(b0, b1, both(kGather.fromSecond[c])), b2, both(kGather.fromThird[c]));
  return _mm256_shuffle_epi8(mixed, both(kGather.order[c]));
}

__attribute__((target("avx2"))) inline __m256i load(const uint8_t* in) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)); }

struct Channels {
  __m256i g;       // green, pixel order
  __m256i rbEven;  // (red, blue) of the even pixels, one pixel per 16-bit lane
  __m256i rbOdd;   // and of the odd ones
};

__attribute__((target("avx2"))) inline Channels load32(const uint8_t* in, bool rgb) {
  // Blocks 0-2 low, 3-5 high: whole loads 16 bytes apart, their halves picked by dword blends,
  // which cost less than inserting 16-byte loads.
  const __m256i l0 = load(in), l16 = load(in + 16), l32 = load(in + 32), l48 = load(in + 48), l64 = load(in + 64);
  const __m256i b0 = _mm256_blend_epi32(l0, l32, 0xF0), b1 = _mm256_blend_epi32(l16, l48, 0xF0), b2 = _mm256_blend_epi32(l32, l64, 0xF0);
  const __m256i r = gather(b0, b1, b2, rgb ? 0 : 2), b = gather(b0, b1, b2, rgb ? 2 : 0);
  return {gather(b0, b1, b2, kGreen), _mm256_unpacklo_epi8(r, b), _mm256_unpackhi_epi8(r, b)};
}

// Luma sums (Y times 256, less 81 times 256) of the even pixels and of the odd ones, one per
// 16-bit lane. Red and blue enter unsigned against signed weights; green's weight of 129 does not
// fit a signed byte, so green enters signed (minus 128) against it unsigned. That offset, the
// rounding and the 16 come to 81 times 256 exactly, so they are added to the value bytes as 81,
// once for both. The high byte of the sum modulo 65536 is then the scalar form's value less 81.
struct Luma {
  __m256i even, odd;
};
constexpr int kLumaSignedBias = 128 * kYG + kYBias;
static_assert(kLumaSignedBias % 256 == 0, "the luma offset is added to the value bytes");
__attribute__((target("avx2"))) inline __m256i pairWeights(int first, int second) {
  return _mm256_set1_epi16(static_cast<int16_t>((first & 0xFF) | ((second & 0xFF) << 8)));
}

__attribute__((target("avx2"))) inline Luma lumaSums(const Channels& ch) {
  const __m256i sg = _mm256_xor_si256(ch.g, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i rb = pairWeights(kYR, kYB);
  return {_mm256_add_epi16(_mm256_maddubs_epi16(ch.rbEven, rb), _mm256_maddubs_epi16(pairWeights(kYG, 0), sg)),
          _mm256_add_epi16(_mm256_maddubs_epi16(ch.rbOdd, rb), _mm256_maddubs_epi16(pairWeights(0, kYG), sg))};
}

// U and V sums of 16 pixel pairs, one pair per 16-bit lane, the value in the high byte: the pair's
// red and blue averaged (one byte average) against whole weights, its greens summed against halved
// ones. Within 16 bits for these weights.
__attribute__((target("avx2"))) inline __m256i uSums(__m256i rbMean, __m256i g) {
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rbMean, pairWeights(kUR, kUB)), _mm256_maddubs_epi16(g, pairWeights(kUG, kUG))),
                          _mm256_set1_epi16(static_cast<int16_t>(kCBias)));
}
__attribute__((target("avx2"))) inline __m256i vSums(__m256i rbMean, __m256i g) {
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rbMean, pairWeights(kVR, kVB)), _mm256_maddubs_epi16(g, pairWeights(kVG, kVG))),
                          _mm256_set1_epi16(static_cast<int16_t>(kCBias)));
}

// The value bytes of even and odd sums in their pixels' order: even ones low, odd ones high (one
// blend in place of a mask and an or).
__attribute__((target("avx2"))) inline __m256i highBytes(__m256i even, __m256i odd) {
  return _mm256_blendv_epi8(_mm256_srli_epi16(even, 8), odd, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
}

__attribute__((target("avx2"))) inline __m256i luma32(const Channels& ch) {
  const Luma y = lumaSums(ch);
  return _mm256_add_epi8(highBytes(y.even, y.odd), _mm256_set1_epi8(static_cast<char>(kLumaSignedBias >> 8)));
}

// The channel order and output layout fixed per instantiation, so the masks and weights stay in
// registers across the loop.
template <bool kRgb, bool kUyvy>
__attribute__((target("avx2"))) void packedAvx2Of(const uint8_t* in, uint8_t* out, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Channels ch = load32(in + 3 * x, kRgb);
    const __m256i rbMean = _mm256_avg_epu8(ch.rbEven, ch.rbOdd);
    // Luma bytes in pixel order, and U V byte pairs; interleaved they are the line.
    const __m256i y = luma32(ch), uv = highBytes(uSums(rbMean, ch.g), vSums(rbMean, ch.g));
    const __m256i lo = kUyvy ? _mm256_unpacklo_epi8(uv, y) : _mm256_unpacklo_epi8(y, uv);
    const __m256i hi = kUyvy ? _mm256_unpackhi_epi8(uv, y) : _mm256_unpackhi_epi8(y, uv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  packedFrom(in, out, x, width, kRgb, kUyvy);
}

void packedAvx2(const uint8_t* in, uint8_t* out, int width, bool rgb, bool uyvy) {
  if (rgb) uyvy ? packedAvx2Of<true, true>(in, out, width) : packedAvx2Of<true, false>(in, out, width);
  else uyvy ? packedAvx2Of<false, true>(in, out, width) : packedAvx2Of<false, false>(in, out, width);
}

template <bool kRgb>
__attribute__((target("avx2"))) void planarAvx2Of(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                  uint8_t* v, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Channels top = load32(in0 + 3 * x, kRgb), bottom = load32(in1 + 3 * x, kRgb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(top));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(bottom));
    // The two rows averaged, then the pair as in a row.
    const __m256i g = _mm256_avg_epu8(top.g, bottom.g);
    const __m256i rbMean = _mm256_avg_epu8(_mm256_avg_epu8(top.rbEven, bottom.rbEven), _mm256_avg_epu8(top.rbOdd, bottom.rbOdd));
    // U of pairs 0-7, V 0-7, U 8-15, V 8-15 in quarters, to U 0-15 then V 0-15.
    const __m256i uv = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(uSums(rbMean, g), 8), _mm256_srli_epi16(vSums(rbMean, g), 8)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  planarFrom(in0, in1, y0, y1, u, v, x, width, kRgb);
}

void planarAvx2(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int width, bool rgb) {
  if (rgb) planarAvx2Of<true>(in0, in1, y0, y1, u, v, width);
  else planarAvx2Of<false>(in0, in1, y0, y1, u, v, width);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

const YuvKernels& kernels() {
  static const YuvKernels chosen = yuvKernelForms().front();
  return chosen;
}

bool packedRgb(uint32_t fourcc) { return fourcc == PixelFormatBGR24 || fourcc == PixelFormatRGB24; }

}  // namespace

std::vector<YuvKernels> yuvKernelForms() {
  std::vector<YuvKernels> forms;
#ifdef DEVICE_FORMAT_HAVE_X86
  if (haveAvx2()) forms.push_back({"avx2", packedAvx2, planarAvx2});
#endif
  forms.push_back({"scalar", packedScalar, planarScalar});
  return forms;
}

bool pixelChoiceFromString(const std::string& text, PixelChoice* choice) {
  if (text == "YUYV") *choice = PixelChoice::Yuyv;
  else if (text == "YUV420") *choice = PixelChoice::Yuv420;
  else if (text == "frame") *choice = PixelChoice::Frame;
  else return false;
  return true;
}

size_t DeviceFormat::bytesPerLine() const {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return width % 2 == 0 ? 2 * w : 0;
    case V4L2_PIX_FMT_YUV420: return width % 2 == 0 && height % 2 == 0 ? w : 0;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return 3 * w;
    default: return 0;
  }
}

size_t DeviceFormat::size() const {
  const size_t line = bytesPerLine(), h = static_cast<size_t>(std::max(height, 0));
  return pixelFormat == V4L2_PIX_FMT_YUV420 ? line * h * 3 / 2 : line * h;
}

std::string DeviceFormat::describe() const {
  return pixelFormatName(pixelFormat) + " " + std::to_string(width) + "x" + std::to_string(height);
}

uint32_t v4l2PixelFormatOf(uint32_t fourcc) {
  switch (fourcc) {
    case PixelFormatBGR24: return V4L2_PIX_FMT_BGR24;
    case PixelFormatRGB24: return V4L2_PIX_FMT_RGB24;
    case PixelFormatYUY2: return V4L2_PIX_FMT_YUYV;
    case PixelFormatUYVY: return V4L2_PIX_FMT_UYVY;
    case PixelFormatNV12: return V4L2_PIX_FMT_NV12;
    case PixelFormatNV21: return V4L2_PIX_FMT_NV21;
    default: return 0;
  }
}

std::string pixelFormatName(uint32_t pix) {
  switch (pix) {
    case V4L2_PIX_FMT_YUYV: return "YUYV";
    case V4L2_PIX_FMT_UYVY: return "UYVY";
    case V4L2_PIX_FMT_YUV420: return "YUV420";
    case V4L2_PIX_FMT_NV12: return "NV12";
    case V4L2_PIX_FMT_NV21: return "NV21";
    case V4L2_PIX_FMT_BGR24: return "BGR24";
    case V4L2_PIX_FMT_RGB24: return "RGB24";
    case V4L2_PIX_FMT_MJPEG: return "MJPEG";
    default: break;
  }
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((pix >> (8 * i)) & 0xFF);
    s += c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

DeviceFormat deviceFormatFor(const VideoFormat& frame, PixelChoice choice, const Fraction& rate) {
  DeviceFormat f;
  f.width = frame.width();
  f.height = frame.height();
  f.rate = rate.num() > 0 && rate.den() > 0 ? rate : Fraction(30, 1);
  switch (choice) {
    case PixelChoice::Yuyv:
      f.pixelFormat = V4L2_PIX_FMT_YUYV;
      f.width &= ~1;
      break;
    case PixelChoice::Yuv420:
      f.pixelFormat = V4L2_PIX_FMT_YUV420;
      f.width &= ~1;
      f.height &= ~1;
      break;
    case PixelChoice::Frame: f.pixelFormat = v4l2PixelFormatOf(frame.fourcc()); break;
  }
  if (f.width <= 0 || f.height <= 0) f.pixelFormat = 0;
  return f;
}

const uint8_t* DeviceFrameConverter::convert(const VideoFormat& from, const uint8_t* data, size_t size, const DeviceFormat& to) {
  const size_t outSize = to.size();
  if (!data || outSize == 0 || from.size() == 0 || size < from.size()) return nullptr;
  const int w = to.width, h = to.height;
  if (!packedRgb(from.fourcc())) {
    // Anything else passes only as it is.
    const bool same = v4l2PixelFormatOf(from.fourcc()) == to.pixelFormat && from.width() == w && from.height() == h &&
                      from.planes() == 1 && from.bypl(0) == to.bytesPerLine();
    return same ? data : nullptr;
  }
  size_t inLine = from.bypl(0);
  if (from.width() != w || from.height() != h) {
    // The device keeps another size while read: nearest pixel to its size first.
    const size_t line = 3 * static_cast<size_t>(w);
    scaled_.resize(line * static_cast<size_t>(h));
    const int64_t fw = from.width(), fh = from.height();
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* src = data + static_cast<size_t>(y * fh / h) * inLine;
      uint8_t* dst = scaled_.data() + static_cast<size_t>(y) * line;
      for (int64_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 3 * (x * fw / w), 3);
    }
    data = scaled_.data();
    inLine = line;
  }
  const bool rgb = from.fourcc() == PixelFormatRGB24;
  const size_t outLine = to.bytesPerLine();
  switch (to.pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: {
      const bool swap = rgb != (to.pixelFormat == V4L2_PIX_FMT_RGB24);
      if (!swap && inLine == outLine) return data;
      out_.resize(outSize);
      for (int y = 0; y < h; ++y) {
        const uint8_t* src = data + static_cast<size_t>(y) * inLine;
        uint8_t* dst = out_.data() + static_cast<size_t>(y) * outLine;
        if (!swap) {
          std::memcpy(dst, src, outLine);
          continue;
        }
        for (int x = 0; x < w; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
      }
      return out_.data();
    }
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: {
      out_.resize(outSize);
      const bool uyvy = to.pixelFormat == V4L2_PIX_FMT_UYVY;
      const auto packed = kernels().packed;
      for (int y = 0; y < h; ++y) packed(data + static_cast<size_t>(y) * inLine, out_.data() + static_cast<size_t>(y) * outLine, w, rgb, uyvy);
      return out_.data();
    }
    case V4L2_PIX_FMT_YUV420: {
      out_.resize(outSize);
      const size_t lumaSize = static_cast<size_t>(w) * static_cast<size_t>(h), chromaLine = static_cast<size_t>(w) / 2;
      uint8_t* luma = out_.data();
      uint8_t* u = luma + lumaSize;
      uint8_t* v = u + lumaSize / 4;
      const auto planar = kernels().planar;
      for (int y = 0; y < h; y += 2) {
        const size_t row = static_cast<size_t>(y);
        planar(data + row * inLine, data + (row + 1) * inLine, luma + row * w, luma + (row + 1) * w, u + row / 2 * chromaLine,
               v + row / 2 * chromaLine, w, rgb);
      }
      return out_.data();
    }
    default: return nullptr;
  }
}

}  // namespace Zorvid
