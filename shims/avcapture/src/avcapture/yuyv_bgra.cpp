// YUYV to BGRA sixteen pixels per step with AVX-512 or eight with AVX2, chosen at run time; the
// image library's conversion elsewhere. Row bands run in parallel as the library's conversion does.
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

// The same arithmetic for the pixels the vector loop leaves.
void RowTail(const uint8_t* in, uint8_t* out, int from, int width) {
  for (int x = from; x + 1 < width; x += 2) {
    const uint8_t* p = in + 2 * x;
    const int uu = int(p[1]) - 128, vv = int(p[3]) - 128;
    const int b = kHalf + kCUB * uu, g = kHalf + kCVG * vv + kCUG * uu, r = kHalf + kCVR * vv;
    for (int k = 0; k < 2; ++k) {
      const int y = std::max(0, int(p[2 * k]) - 16) * kCY;
      uint8_t* o = out + 4 * (x + k);
      o[0] = uint8_t(Clamp((y + b) >> kShift));
      o[1] = uint8_t(Clamp((y + g) >> kShift));
      o[2] = uint8_t(Clamp((y + r) >> kShift));
      o[3] = 255;
    }
  }
}

#ifdef AVC_HAVE_X86
__attribute__((target("avx2"))) void RowAvx2(const uint8_t* in, uint8_t* out, int width) {
  // Byte picks per 32-bit lane (eight pixels; the 16 input bytes sit in both 128-bit halves).
  const __m256i pickY = _mm256_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1,  //
                                         8, -1, -1, -1, 10, -1, -1, -1, 12, -1, -1, -1, 14, -1, -1, -1);
  const __m256i pickU = _mm256_setr_epi8(1, -1, -1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 5, -1, -1, -1,  //
                                         9, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickV = _mm256_setr_epi8(3, -1, -1, -1, 3, -1, -1, -1, 7, -1, -1, -1, 7, -1, -1, -1,  //
                                         11, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1, 15, -1, -1, -1);
  const __m256i k16 = _mm256_set1_epi32(16), k128 = _mm256_set1_epi32(128), zero = _mm256_setzero_si256();
  const __m256i max255 = _mm256_set1_epi32(255), half = _mm256_set1_epi32(kHalf);
  const __m256i cy = _mm256_set1_epi32(kCY), cub = _mm256_set1_epi32(kCUB), cug = _mm256_set1_epi32(kCUG);
  const __m256i cvg = _mm256_set1_epi32(kCVG), cvr = _mm256_set1_epi32(kCVR);
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i src = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x)));
    const __m256i y = _mm256_mullo_epi32(_mm256_max_epi32(_mm256_sub_epi32(_mm256_shuffle_epi8(src, pickY), k16), zero), cy);
    const __m256i u = _mm256_sub_epi32(_mm256_shuffle_epi8(src, pickU), k128);
    const __m256i v = _mm256_sub_epi32(_mm256_shuffle_epi8(src, pickV), k128);
    const __m256i yh = _mm256_add_epi32(y, half);
    __m256i b = _mm256_srai_epi32(_mm256_add_epi32(yh, _mm256_mullo_epi32(u, cub)), kShift);
    __m256i g = _mm256_srai_epi32(
        _mm256_add_epi32(yh, _mm256_add_epi32(_mm256_mullo_epi32(v, cvg), _mm256_mullo_epi32(u, cug))), kShift);
    __m256i r = _mm256_srai_epi32(_mm256_add_epi32(yh, _mm256_mullo_epi32(v, cvr)), kShift);
    b = _mm256_min_epi32(_mm256_max_epi32(b, zero), max255);
    g = _mm256_min_epi32(_mm256_max_epi32(g, zero), max255);
    r = _mm256_min_epi32(_mm256_max_epi32(r, zero), max255);
    const __m256i px = _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                                       _mm256_or_si256(_mm256_slli_epi32(r, 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px);
  }
  RowTail(in, out, x, width);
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
