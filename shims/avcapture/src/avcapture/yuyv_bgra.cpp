// YUYV to BGRA eight pixels per step in 32-bit AVX2 lanes, chosen at run time; the image library's
// conversion elsewhere. Row bands run in parallel as the library's conversion does.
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

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

void YuyvToBgra(const cv::Mat& yuyv, cv::Mat& out) {
  CV_Assert(yuyv.type() == CV_8UC2 && yuyv.cols % 2 == 0);
#ifdef AVC_HAVE_X86
  if (HaveAvx2()) {
    out.create(yuyv.rows, yuyv.cols, CV_8UC4);
    const int width = yuyv.cols;
    int handOver = 0;
    HANDOVER_RELEASE(&handOver);
    // A body of our own: OpenCV wraps a lambda in a std::function, an allocation per picture.
    struct Rows : cv::ParallelLoopBody {
      const cv::Mat& in;
      cv::Mat& out;
      int width;
      int* handOver;
      Rows(const cv::Mat& i, cv::Mat& o, int w, int* h) : in(i), out(o), width(w), handOver(h) {}
      void operator()(const cv::Range& r) const override {
        HANDOVER_ACQUIRE(handOver);
        for (int row = r.start; row < r.end; ++row) RowAvx2(in.ptr<uint8_t>(row), out.ptr<uint8_t>(row), width);
        HANDOVER_RELEASE(handOver);
      }
    };
    cv::parallel_for_(cv::Range(0, yuyv.rows), Rows(yuyv, out, width, &handOver), std::max(1.0, yuyv.rows / 16.0));
    HANDOVER_ACQUIRE(&handOver);
    return;
  }
#endif
  cv::cvtColor(yuyv, out, cv::COLOR_YUV2BGRA_YUYV);
}

}  // namespace avc
