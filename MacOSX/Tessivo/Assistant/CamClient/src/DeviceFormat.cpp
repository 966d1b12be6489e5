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
// rounding term. Chroma of a pixel pair from its sums with halved weights (exact halves of 112, 38,
// 74 and 112, 94, 18), so the vector form's byte pair products stay within 16 bits; the offset 128
// is folded in as well, which keeps every sum positive and below 65536.
constexpr int kYR = 66, kYG = 129, kYB = 25, kYBias = 128 + (16 << 8);
constexpr int kUB = 56, kUG = -37, kUR = -19, kVR = 56, kVG = -47, kVB = -9, kCBias = 128 + (128 << 8);

inline uint8_t lumaOf(int r, int g, int b) { return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYBias) >> 8); }
// From the sums of two pixels' channels.
inline uint8_t uOf(int rs, int gs, int bs) { return static_cast<uint8_t>((kUB * bs + kUG * gs + kUR * rs + kCBias) >> 8); }
inline uint8_t vOf(int rs, int gs, int bs) { return static_cast<uint8_t>((kVR * rs + kVG * gs + kVB * bs + kCBias) >> 8); }
// Two rows' pixels averaged as the vector form's byte average does (rounding up).
inline int average(int a, int b) { return (a + b + 1) >> 1; }

void packedFrom(const uint8_t* in, uint8_t* out, int from, int width, bool rgb, bool uyvy) {
  const int ri = rgb ? 0 : 2, bi = rgb ? 2 : 0;
  for (int x = from; x + 1 < width; x += 2) {
    const uint8_t* p = in + 3 * x;
    const int r0 = p[ri], g0 = p[1], b0 = p[bi], r1 = p[3 + ri], g1 = p[4], b1 = p[3 + bi];
    const uint8_t y0 = lumaOf(r0, g0, b0), y1 = lumaOf(r1, g1, b1);
    const uint8_t u = uOf(r0 + r1, g0 + g1, b0 + b1), v = vOf(r0 + r1, g0 + g1, b0 + b1);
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
    const int rs = average(p[ri], q[ri]) + average(p[3 + ri], q[3 + ri]);
    const int gs = average(p[1], q[1]) + average(p[4], q[4]);
    const int bs = average(p[bi], q[bi]) + average(p[3 + bi], q[3 + bi]);
    u[x / 2] = uOf(rs, gs, bs);
    v[x / 2] = vOf(rs, gs, bs);
  }
}

void packedScalar(const uint8_t* in, uint8_t* out, int width, bool rgb, bool uyvy) { packedFrom(in, out, 0, width, rgb, uyvy); }
void planarScalar(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int width, bool rgb) {
  planarFrom(in0, in1, y0, y1, u, v, 0, width, rgb);
}

#ifdef DEVICE_FORMAT_HAVE_X86
// Byte picks that gather one channel of 16 packed pixels (48 bytes in three 16-byte registers)
// into 16 bytes: one mask per register, -1 where the byte lies in another.
struct ChannelPicks {
  int8_t pick[3][3][16];  // [channel][register][byte]
};
constexpr ChannelPicks makeChannelPicks() {
  ChannelPicks p{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 16; ++i) {
        const int s = 3 * i + c;
        p.pick[c][r][i] = static_cast<int8_t>(s / 16 == r ? s % 16 : -1);
      }
  return p;
}
constexpr ChannelPicks kChannelPicks = makeChannelPicks();

struct Channels {
  __m256i r, g, b;  // 32 pixels: 0-15 in the low half, 16-31 in the high half
};

__attribute__((target("avx2"))) inline __m256i pick(const int8_t* mask) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Two 16-byte pieces 48 bytes apart, one per half.
__attribute__((target("avx2"))) inline __m256i twoPieces(const uint8_t* in) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)), 1);
}

__attribute__((target("avx2"))) inline __m256i channel(__m256i a, __m256i b, __m256i c, int k) {
  const auto& m = kChannelPicks.pick[k];
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, pick(m[0])), _mm256_shuffle_epi8(b, pick(m[1]))),
                         _mm256_shuffle_epi8(c, pick(m[2])));
}

__attribute__((target("avx2"))) inline Channels load32(const uint8_t* in, bool rgb) {
  const __m256i a = twoPieces(in), b = twoPieces(in + 16), c = twoPieces(in + 32);
  Channels ch;
  ch.g = channel(a, b, c, 1);
  ch.b = channel(a, b, c, rgb ? 2 : 0);
  ch.r = channel(a, b, c, rgb ? 0 : 2);
  return ch;
}

// Luma sums (Y times 256 plus the rounding and 16 folded in) of the even pixels (`odd` false) or
// the odd ones, one per 16-bit lane. The pixels enter as signed bytes (minus 128) against unsigned
// weights, so the green weight of 129 fits a byte; each product and the sum stay within 16 bits,
// and the offset brings the sum back to the scalar form's value.
struct LumaWeights {
  __m256i r, g, b;
};
__attribute__((target("avx2"))) inline __m256i lumaWeight(int w, bool odd) { return _mm256_set1_epi16(static_cast<int16_t>(odd ? w << 8 : w)); }
__attribute__((target("avx2"))) inline LumaWeights lumaWeights(bool odd) { return {lumaWeight(kYR, odd), lumaWeight(kYG, odd), lumaWeight(kYB, odd)}; }
constexpr int kLumaSignedBias = 128 * (kYR + kYG + kYB) + kYBias;

__attribute__((target("avx2"))) inline __m256i lumaSums(const Channels& signedCh, const LumaWeights& w) {
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(w.r, signedCh.r), _mm256_maddubs_epi16(w.g, signedCh.g)),
                          _mm256_add_epi16(_mm256_maddubs_epi16(w.b, signedCh.b), _mm256_set1_epi16(static_cast<int16_t>(kLumaSignedBias))));
}

__attribute__((target("avx2"))) inline Channels signedOf(const Channels& ch) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  return {_mm256_xor_si256(ch.r, flip), _mm256_xor_si256(ch.g, flip), _mm256_xor_si256(ch.b, flip)};
}

// Pair sums weighted: w x0 + w x1 for each byte pair, within 16 bits for our weights.
__attribute__((target("avx2"))) inline __m256i weighted(__m256i x, int w) {
  return _mm256_maddubs_epi16(x, _mm256_set1_epi8(static_cast<char>(w)));
}

// U and V sums of 16 pixel pairs, one pair per 16-bit lane, the value in the high byte.
__attribute__((target("avx2"))) inline __m256i uSums(const Channels& ch) {
  return _mm256_add_epi16(_mm256_add_epi16(weighted(ch.b, kUB), weighted(ch.g, kUG)),
                          _mm256_add_epi16(weighted(ch.r, kUR), _mm256_set1_epi16(static_cast<int16_t>(kCBias))));
}
__attribute__((target("avx2"))) inline __m256i vSums(const Channels& ch) {
  return _mm256_add_epi16(_mm256_add_epi16(weighted(ch.r, kVR), weighted(ch.g, kVG)),
                          _mm256_add_epi16(weighted(ch.b, kVB), _mm256_set1_epi16(static_cast<int16_t>(kCBias))));
}

// The value bytes of even and odd sums in their pixels' order: even ones low, odd ones high.
__attribute__((target("avx2"))) inline __m256i highBytes(__m256i even, __m256i odd) {
  return _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))));
}

// The channel order and output layout fixed per instantiation, so the masks and weights stay in
// registers across the loop.
template <bool kRgb, bool kUyvy>
__attribute__((target("avx2"))) void packedAvx2Of(const uint8_t* in, uint8_t* out, int width) {
  const LumaWeights even = lumaWeights(false), odd = lumaWeights(true);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Channels ch = load32(in + 3 * x, kRgb), sch = signedOf(ch);
    const __m256i ye = lumaSums(sch, even), yo = lumaSums(sch, odd), u = uSums(ch), v = vSums(ch);
    // Per pair, as 16-bit words: Y0 U and Y1 V (or U Y0 and V Y1).
    const __m256i a = kUyvy ? highBytes(u, ye) : highBytes(ye, u);
    const __m256i b = kUyvy ? highBytes(v, yo) : highBytes(yo, v);
    const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  packedFrom(in, out, x, width, kRgb, kUyvy);
}

void packedAvx2(const uint8_t* in, uint8_t* out, int width, bool rgb, bool uyvy) {
  if (rgb) uyvy ? packedAvx2Of<true, true>(in, out, width) : packedAvx2Of<true, false>(in, out, width);
  else uyvy ? packedAvx2Of<false, true>(in, out, width) : packedAvx2Of<false, false>(in, out, width);
}

__attribute__((target("avx2"))) inline __m256i luma32(const Channels& ch, const LumaWeights& even, const LumaWeights& odd) {
  const Channels sch = signedOf(ch);
  return highBytes(lumaSums(sch, even), lumaSums(sch, odd));
}

template <bool kRgb>
__attribute__((target("avx2"))) void planarAvx2Of(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                  uint8_t* v, int width) {
  const bool rgb = kRgb;
  const LumaWeights even = lumaWeights(false), odd = lumaWeights(true);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Channels top = load32(in0 + 3 * x, rgb), bottom = load32(in1 + 3 * x, rgb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(top, even, odd));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(bottom, even, odd));
    const Channels mean{_mm256_avg_epu8(top.r, bottom.r), _mm256_avg_epu8(top.g, bottom.g), _mm256_avg_epu8(top.b, bottom.b)};
    // U of pairs 0-7, V 0-7, U 8-15, V 8-15 in quarters, to U 0-15 then V 0-15.
    const __m256i uv = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(uSums(mean), 8), _mm256_srli_epi16(vSums(mean), 8)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  planarFrom(in0, in1, y0, y1, u, v, x, width, rgb);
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
