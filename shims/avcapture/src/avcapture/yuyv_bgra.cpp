// YUYV to BGRA thirty-two pixels per step with AVX-512 or sixteen with AVX2, chosen at run time; the
// image library's conversion elsewhere. Row bands run in parallel as the library's conversion does.
// YUYV rows to packed BGR, mirrored or not, sixteen pixels per step with AVX2, the same bytes.
#include "avcapture/yuyv_bgra.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AVC_HAVE_X86 1
#endif

#include "utils/race_handover.h"
#include "utils/simd_forms.h"

namespace avc {

namespace {

// BT.601 limited range in 20-bit fixed point: Y' = 1.164 (Y - 16), B = Y' + 2.018 U',
// G = Y' - 0.391 U' - 0.813 V', R = Y' + 1.596 V', rounded by adding half before the shift.
constexpr int kShift = 20;
constexpr int kCY = 1220542;
constexpr int kCUB = 2116026;
constexpr int kCUG = -409993;
constexpr int kCVG = -852492;
constexpr int kCVR = 1673527;
constexpr int kHalf = 1 << (kShift - 1);

inline uint32_t Clamp(int v) { return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The vector loops' arithmetic one pair at a time, for the source pairs from `from` to `to`, as
// B G R (A) with kBytes of 3 (4); mirrored, pixel x goes to position width - 1 - x.
template <int kBytes>
void PairsScalar(const uint8_t* in, uint8_t* out, int from, int to, int width, bool mirror) {
  for (int x = from; x + 1 < to; x += 2) {
    const uint8_t* p = in + 2 * x;
    const int uu = int(p[1]) - 128, vv = int(p[3]) - 128;
    const int b = kHalf + kCUB * uu, g = kHalf + kCVG * vv + kCUG * uu, r = kHalf + kCVR * vv;
    for (int k = 0; k < 2; ++k) {
      const int y = std::max(0, int(p[2 * k]) - 16) * kCY;
      uint8_t* o = out + kBytes * (mirror ? width - 1 - (x + k) : x + k);
      o[0] = uint8_t(Clamp((y + b) >> kShift));
      o[1] = uint8_t(Clamp((y + g) >> kShift));
      o[2] = uint8_t(Clamp((y + r) >> kShift));
      if constexpr (kBytes == 4) o[3] = 255;
    }
  }
}

// The pixels the BGRA vector loops leave.
void RowTail(const uint8_t* in, uint8_t* out, int from, int width) { PairsScalar<4>(in, out, from, width, width, false); }

// The same to packed BGR.
void BgrTail(const uint8_t* in, uint8_t* out, int from, int to, int width, bool mirror) {
  PairsScalar<3>(in, out, from, to, width, mirror);
}

void BgrRowPlain(const uint8_t* in, uint8_t* out, int width) { BgrTail(in, out, 0, width, width, false); }
void BgrRowPlainMirrored(const uint8_t* in, uint8_t* out, int width) { BgrTail(in, out, 0, width, width, true); }

#ifdef AVC_HAVE_X86
// What both AVX2 kernels share: the luma offset and product, and each pair's chroma sums from 32
// source bytes (four pairs per 128-bit lane), with the -128 offsets and the rounding half folded in.
struct Avx2Chroma {
  __m256i pickU, pickV, lumaOffset, cy, cub, cug, cvg, cvr, biasB, biasG, biasR;
};
__attribute__((target("avx2"), always_inline)) inline Avx2Chroma MakeAvx2Chroma() {
  return {_mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,  //
                           1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1),
          _mm256_setr_epi8(3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1,  //
                           3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1),
          _mm256_set1_epi16(16),  // 16 in the luma (even) bytes only
          _mm256_set1_epi32(kCY),
          _mm256_set1_epi32(kCUB),
          _mm256_set1_epi32(kCUG),
          _mm256_set1_epi32(kCVG),
          _mm256_set1_epi32(kCVR),
          _mm256_set1_epi32(kHalf - 128 * kCUB),
          _mm256_set1_epi32(kHalf - 128 * (kCUG + kCVG)),
          _mm256_set1_epi32(kHalf - 128 * kCVR)};
}
__attribute__((target("avx2"), always_inline)) inline void ChromaSums(const Avx2Chroma& k, __m256i src, __m256i& tb,
                                                                      __m256i& tg, __m256i& tr) {
  const __m256i u = _mm256_shuffle_epi8(src, k.pickU), v = _mm256_shuffle_epi8(src, k.pickV);
  tb = _mm256_add_epi32(_mm256_mullo_epi32(u, k.cub), k.biasB);
  tg = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, k.cug), _mm256_mullo_epi32(v, k.cvg)), k.biasG);
  tr = _mm256_add_epi32(_mm256_mullo_epi32(v, k.cvr), k.biasR);
}

// Sixteen pixels a step: each 128-bit lane converts eight of them (four pairs), the chroma products
// once per pair and then given to both its pixels, the -16 offset as a saturating byte subtraction
// and the -128 offsets and rounding half folded into the chroma sums, so each channel's sum is the
// same integer as RowTail's; the signed and unsigned packs clamp to 0..255 exactly as Clamp does.
// Four pixels per lane from their luma products and their pair's chroma sums, as B G R A bytes.
__attribute__((target("avx2"))) inline __m256i Pixels8x2(__m256i y, __m256i b, __m256i g, __m256i r, __m256i order) {
  b = _mm256_srai_epi32(_mm256_add_epi32(y, b), kShift);
  g = _mm256_srai_epi32(_mm256_add_epi32(y, g), kShift);
  r = _mm256_srai_epi32(_mm256_add_epi32(y, r), kShift);
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, _mm256_set1_epi32(255)));
  return _mm256_shuffle_epi8(bytes, order);
}

__attribute__((target("avx2"))) void RowAvx2(const uint8_t* in, uint8_t* out, int width) {
  const __m256i pickYLo = _mm256_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1,  //
                                           0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1);
  const __m256i pickYHi = _mm256_setr_epi8(8, -1, -1, -1, 10, -1, -1, -1, 12, -1, -1, -1, 14, -1, -1, -1,  //
                                           8, -1, -1, -1, 10, -1, -1, -1, 12, -1, -1, -1, 14, -1, -1, -1);
  // After the packs each lane holds four B, four G, four R, four alpha: to B G R A per pixel.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const Avx2Chroma k = MakeAvx2Chroma();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
    const __m256i luma = _mm256_subs_epu8(src, k.lumaOffset);
    // Pixels 0-3 | 8-11 and 4-7 | 12-15; the chroma of pairs 0-3 | 4-7.
    const __m256i yLo = _mm256_mullo_epi32(_mm256_shuffle_epi8(luma, pickYLo), k.cy);
    const __m256i yHi = _mm256_mullo_epi32(_mm256_shuffle_epi8(luma, pickYHi), k.cy);
    __m256i tb, tg, tr;
    ChromaSums(k, src, tb, tg, tr);
    const __m256i lo =
        Pixels8x2(yLo, _mm256_unpacklo_epi32(tb, tb), _mm256_unpacklo_epi32(tg, tg), _mm256_unpacklo_epi32(tr, tr), order);
    const __m256i hi =
        Pixels8x2(yHi, _mm256_unpackhi_epi32(tb, tb), _mm256_unpackhi_epi32(tg, tg), _mm256_unpackhi_epi32(tr, tr), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  RowTail(in, out, x, width);
}

// Packed BGR, sixteen pixels a step, each 128-bit lane converting eight of them: the even pixels'
// and the odd pixels' luma products against the same chroma sums of their pairs (the sums RowAvx2
// forms), packed to bytes as B and G of the lane's eight pixels in one register and R in another.
// Byte picks then lay the 48 bytes out as three 16-byte stores: the first and the last each from
// one lane, the middle one from both; mirrored, the step reads the source from the row's other end
// and the picks reverse its pixels. Nothing is written past the row.
struct BgrPicks {
  uint8_t outerFromBg[32], outerFromR[32], middleFromBg[32], middleFromR[32];
};
constexpr BgrPicks MakeBgrPicks(bool mirror) {
  BgrPicks p{};
  for (int i = 0; i < 32; ++i) p.outerFromBg[i] = p.outerFromR[i] = p.middleFromBg[i] = p.middleFromR[i] = 0x80;
  for (int k = 0; k < 48; ++k) {
    const int c = k % 3, px = mirror ? 15 - k / 3 : k / 3;
    const int lane = px / 8, local = px % 8;
    const int at = (local % 2) * 4 + local / 2;  // after the packs: the even pixels, then the odd
    const bool outer = k < 16 || k >= 32;
    uint8_t* const pick = c == 2 ? (outer ? p.outerFromR : p.middleFromR) : (outer ? p.outerFromBg : p.middleFromBg);
    // Outer bytes at their place in the first or last 16; middle bytes 16..23 and 24..31 at their
    // offset from 16, each in the lane that holds its pixel.
    pick[16 * lane + (outer ? k % 16 : k - 16)] = uint8_t(c == 1 ? 8 + at : at);
  }
  return p;
}
constexpr BgrPicks kBgrPicks[2] = {MakeBgrPicks(false), MakeBgrPicks(true)};

// Rows of a band in one call, so the constants are set up once per band rather than once per row.
template <bool kMirror>
__attribute__((target("avx2"))) void BgrRowsAvx2(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride,
                                                 int width, int rows) {
  const __m256i pickYEven = _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1,  //
                                             0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
  const __m256i pickYOdd = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                            2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  const BgrPicks& picks = kBgrPicks[kMirror];
  const __m256i outerFromBg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks.outerFromBg));
  const __m256i outerFromR = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks.outerFromR));
  const __m256i middleFromBg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks.middleFromBg));
  const __m256i middleFromR = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks.middleFromR));
  const Avx2Chroma k = MakeAvx2Chroma();
  for (int row = 0; row < rows; ++row, in += inStride, out += outStride) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const uint8_t* s = in + 2 * (kMirror ? width - 16 - x : x);
      const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i luma = _mm256_subs_epu8(src, k.lumaOffset);
      const __m256i yEven = _mm256_mullo_epi32(_mm256_shuffle_epi8(luma, pickYEven), k.cy);
      const __m256i yOdd = _mm256_mullo_epi32(_mm256_shuffle_epi8(luma, pickYOdd), k.cy);
      __m256i tb, tg, tr;
      ChromaSums(k, src, tb, tg, tr);
      const __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(yEven, tb), kShift),
                                           _mm256_srai_epi32(_mm256_add_epi32(yOdd, tb), kShift));
      const __m256i g = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(yEven, tg), kShift),
                                           _mm256_srai_epi32(_mm256_add_epi32(yOdd, tg), kShift));
      const __m256i r16 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(yEven, tr), kShift),
                                             _mm256_srai_epi32(_mm256_add_epi32(yOdd, tr), kShift));
      const __m256i bg = _mm256_packus_epi16(b, g), r = _mm256_packus_epi16(r16, r16);
      const __m256i outer = _mm256_or_si256(_mm256_shuffle_epi8(bg, outerFromBg), _mm256_shuffle_epi8(r, outerFromR));
      const __m256i middle =
          _mm256_or_si256(_mm256_shuffle_epi8(bg, middleFromBg), _mm256_shuffle_epi8(r, middleFromR));
      // The middle 16 bytes: the low half of one lane's picks and the high half of the other's.
      const __m256i joined = _mm256_permute4x64_epi64(middle, kMirror ? 0x06 : 0x0C);
      uint8_t* o = out + 3 * x;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(outer, kMirror ? 1 : 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(joined));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_extracti128_si256(outer, kMirror ? 0 : 1));
    }
    if (kMirror)
      BgrTail(in, out, 0, width - x, width, true);
    else
      BgrTail(in, out, x, width, width, false);
  }
}

template <bool kMirror>
void BgrRowAvx2(const uint8_t* in, uint8_t* out, int width) {
  BgrRowsAvx2<kMirror>(in, 0, out, 0, width, 1);
}

// Sixteen pixels at a time, pixel i in 32-bit lane i, from either half of 64 loaded bytes. The
// constants carry the -16 and -128 offsets and the rounding half, so each channel's sum is the
// same integer as above; the signed and unsigned packs clamp to 0..255 exactly as Clamp does.
struct Picks {
  uint8_t y[2][64], u[2][64], v[2][64], order[64];
};
constexpr Picks MakePicks() {
  Picks p{};
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 16; ++i) {
      p.y[half][4 * i] = uint8_t(32 * half + 2 * i);
      p.u[half][4 * i] = uint8_t(32 * half + 4 * (i / 2) + 1);
      p.v[half][4 * i] = uint8_t(32 * half + 4 * (i / 2) + 3);
    }
  // After the packs each 128-bit lane holds four B, four G, four R, four alpha.
  for (int lane = 0; lane < 4; ++lane)
    for (int px = 0; px < 4; ++px)
      for (int c = 0; c < 4; ++c) p.order[16 * lane + 4 * px + c] = uint8_t(4 * c + px);
  return p;
}
constexpr Picks kPicks = MakePicks();
constexpr __mmask64 kLaneLowBytes = 0x1111111111111111ull;

constexpr __mmask64 FirstBytes(int n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

template <int kHalfOfSource>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Pixels16(__m512i src) {
  const __m512i pickY = _mm512_loadu_si512(kPicks.y[kHalfOfSource]);
  const __m512i pickU = _mm512_loadu_si512(kPicks.u[kHalfOfSource]);
  const __m512i pickV = _mm512_loadu_si512(kPicks.v[kHalfOfSource]), order = _mm512_loadu_si512(kPicks.order);
  const __m512i cy = _mm512_set1_epi32(kCY), cub = _mm512_set1_epi32(kCUB), cug = _mm512_set1_epi32(kCUG);
  const __m512i cvg = _mm512_set1_epi32(kCVG), cvr = _mm512_set1_epi32(kCVR);
  const __m512i biasB = _mm512_set1_epi32(kHalf - 128 * kCUB);
  const __m512i biasG = _mm512_set1_epi32(kHalf - 128 * (kCUG + kCVG));
  const __m512i biasR = _mm512_set1_epi32(kHalf - 128 * kCVR);
  // max(Y - 16, 0) on the luma bytes only (even bytes), before they are spread out.
  const __m512i lumaOff = _mm512_subs_epu8(src, _mm512_set1_epi16(16));
  const __m512i y = _mm512_mullo_epi32(_mm512_maskz_permutexvar_epi8(kLaneLowBytes, pickY, lumaOff), cy);
  const __m512i u = _mm512_maskz_permutexvar_epi8(kLaneLowBytes, pickU, src);
  const __m512i v = _mm512_maskz_permutexvar_epi8(kLaneLowBytes, pickV, src);
  const __m512i sumB = _mm512_add_epi32(y, _mm512_add_epi32(_mm512_mullo_epi32(u, cub), biasB));
  const __m512i sumG = _mm512_add_epi32(_mm512_add_epi32(y, biasG),
                                        _mm512_add_epi32(_mm512_mullo_epi32(u, cug), _mm512_mullo_epi32(v, cvg)));
  const __m512i sumR = _mm512_add_epi32(y, _mm512_add_epi32(_mm512_mullo_epi32(v, cvr), biasR));
  // Zero-masked shifts: GCC 12 warns of the plain form's undefined pass-through value.
  const __m512i b = _mm512_maskz_srai_epi32(0xFFFF, sumB, kShift);
  const __m512i g = _mm512_maskz_srai_epi32(0xFFFF, sumG, kShift);
  const __m512i r = _mm512_maskz_srai_epi32(0xFFFF, sumR, kShift);
  const __m512i bg = _mm512_packs_epi32(b, g);
  const __m512i ra = _mm512_packs_epi32(r, _mm512_set1_epi32(255));
  return _mm512_shuffle_epi8(_mm512_packus_epi16(bg, ra), order);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RowAvx512(const uint8_t* in, uint8_t* out, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m512i src = _mm512_loadu_si512(in + 2 * x);
    _mm512_storeu_si512(out + 4 * x, Pixels16<0>(src));
    _mm512_storeu_si512(out + 4 * x + 64, Pixels16<1>(src));
  }
  // The last pairs through masks, nothing read or written past the row.
  for (; x + 1 < width; x += 16) {
    const int pairs = std::min(8, (width - x) / 2);
    const __m512i src = _mm512_maskz_loadu_epi8(FirstBytes(4 * pairs), in + 2 * x);
    _mm512_mask_storeu_epi8(out + 4 * x, FirstBytes(8 * pairs), Pixels16<0>(src));
  }
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && !vmo::Avx512FormsHeldBack();
  return have;
}
#endif

}  // namespace

std::vector<YuyvRowForm> YuyvRowForms() {
  std::vector<YuyvRowForm> forms;
#ifdef AVC_HAVE_X86
  if (HaveAvx512()) forms.push_back({"avx512", RowAvx512});
  if (HaveAvx2()) forms.push_back({"avx2", RowAvx2});
#endif
  return forms;
}

std::vector<YuyvBgrRowForm> YuyvBgrRowForms() {
  std::vector<YuyvBgrRowForm> forms;
#ifdef AVC_HAVE_X86
  if (HaveAvx2()) forms.push_back({"avx2", BgrRowAvx2<false>, BgrRowAvx2<true>});
#endif
  forms.push_back({"plain", BgrRowPlain, BgrRowPlainMirrored});
  return forms;
}

void YuyvRowsToBgr(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width, int rows,
                   bool mirror) {
#ifdef AVC_HAVE_X86
  if (HaveAvx2()) {
    (mirror ? BgrRowsAvx2<true> : BgrRowsAvx2<false>)(in, inStride, out, outStride, width, rows);
    return;
  }
#endif
  for (int y = 0; y < rows; ++y)
    BgrTail(in + size_t(y) * inStride, out + size_t(y) * outStride, 0, width, width, mirror);
}

void YuyvRowsToBgra(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width, int rows) {
  using Row = void (*)(const uint8_t*, uint8_t*, int);
  static const Row row = [] {
    const std::vector<YuyvRowForm> forms = YuyvRowForms();
    return forms.empty() ? Row([](const uint8_t* i, uint8_t* o, int w) { RowTail(i, o, 0, w); }) : forms.front().row;
  }();
  for (int y = 0; y < rows; ++y) row(in + size_t(y) * inStride, out + size_t(y) * outStride, width);
}

void YuyvToBgra(const cv::Mat& yuyv, cv::Mat& out) {
  CV_Assert(yuyv.type() == CV_8UC2 && yuyv.cols % 2 == 0);
  using Row = void (*)(const uint8_t*, uint8_t*, int);
  // The widest row this processor runs; none where the image library's conversion is used.
  static const Row row = [] {
    const std::vector<YuyvRowForm> forms = YuyvRowForms();
    return forms.empty() ? Row(nullptr) : forms.front().row;
  }();
  if (!row) {
    cv::cvtColor(yuyv, out, cv::COLOR_YUV2BGRA_YUYV);
    return;
  }
  out.create(yuyv.rows, yuyv.cols, CV_8UC4);
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  // A body of our own: OpenCV wraps a lambda in a std::function, an allocation per picture.
  struct Rows : cv::ParallelLoopBody {
    const cv::Mat& in;
    cv::Mat& out;
    Row row;
    int* handOver;
    Rows(const cv::Mat& i, cv::Mat& o, Row r, int* h) : in(i), out(o), row(r), handOver(h) {}
    void operator()(const cv::Range& r) const override {
      HANDOVER_ACQUIRE(handOver);
      for (int y = r.start; y < r.end; ++y) row(in.ptr<uint8_t>(y), out.ptr<uint8_t>(y), in.cols);
      HANDOVER_RELEASE(handOver);
    }
  };
  cv::parallel_for_(cv::Range(0, yuyv.rows), Rows(yuyv, out, row, &handOver), std::max(1.0, yuyv.rows / 16.0));
  HANDOVER_ACQUIRE(&handOver);
}

}  // namespace avc
