// BGRA to packed BGR: alpha dropped, the source's row padding skipped, a sample that offers its rows
// as BGR asked for them straight into the picture (mirrored there too), another sample converted by
// bands taken a few rows at a time, a mirrored row reversed as BGRA in the L1 cache first. With AVX-512
// VBMI one byte permutation turns 16 pixels into 48 bytes, with AVX2 a shuffle and a lane join 8
// pixels into 24; the image library's conversion elsewhere.
#include "BgraRepack.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define REPACK_HAVE_X86 1
#endif

#include "avcapture/capture_session.h"
#include "utils/race_handover.h"
#include "utils/simd_forms.h"

namespace {
constexpr int kMaxDimension = 8192;

#ifdef REPACK_HAVE_X86
struct Picks {
  uint8_t bytes[64];
};
constexpr Picks MakePicks() {
  Picks p{};
  for (int j = 0; j < 48; ++j) p.bytes[j] = uint8_t(4 * (j / 3) + j % 3);
  return p;
}
constexpr Picks kPicks = MakePicks();

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector, which this warning reads
// as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RowAvx512(const uint8_t* in, uint8_t* out, int width) {
  const __m512i pick = _mm512_loadu_si512(kPicks.bytes);
  int x = 0;
  // Full 64-byte stores while the 16 bytes past this step's 48 are still inside the row: the
  // next step overwrites them.
  for (; x + 22 <= width; x += 16)
    _mm512_storeu_si512(out + 3 * x, _mm512_permutexvar_epi8(pick, _mm512_loadu_si512(in + 4 * x)));
  for (; x < width; x += 16) {
    const int n = std::min(16, width - x);
    const __m512i px = _mm512_maskz_loadu_epi32(__mmask16((1u << n) - 1), in + 4 * x);
    _mm512_mask_storeu_epi8(out + 3 * x, (__mmask64(1) << (3 * n)) - 1, _mm512_permutexvar_epi8(pick, px));
  }
}
#pragma GCC diagnostic pop

// Eight pixels a step: the three colour bytes of each pixel gathered in its 128-bit lane, then the
// two lanes' twelve bytes side by side. Full 32-byte stores while the 8 bytes past this step's 24
// are still inside the row: the next step overwrites them.
__attribute__((target("avx2"))) void RowAvx2(const uint8_t* in, uint8_t* out, int width) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 11 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, pick), join));
  }
  for (; x < width; ++x) {
    out[3 * x] = in[4 * x];
    out[3 * x + 1] = in[4 * x + 1];
    out[3 * x + 2] = in[4 * x + 2];
  }
}

// A row's BGRA pixels in reverse order, eight a step.
__attribute__((target("avx2"))) void ReverseAvx2(const uint8_t* in, uint8_t* out, int width) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (width - 8 - x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permutevar8x32_epi32(px, reverse));
  }
  for (; x < width; ++x) std::memcpy(out + 4 * x, in + 4 * (width - 1 - x), 4);
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool HaveAvx512Vbmi() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && !vmo::Avx512FormsHeldBack();
  return have;
}

#endif

void RowPlain(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    out[3 * x] = in[4 * x];
    out[3 * x + 1] = in[4 * x + 1];
    out[3 * x + 2] = in[4 * x + 2];
  }
}

void ReversePlain(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) std::memcpy(out + 4 * x, in + 4 * (width - 1 - x), 4);
}

using Reverse = void (*)(const uint8_t*, uint8_t*, int);
Reverse ChooseReverse() {
#ifdef REPACK_HAVE_X86
  if (HaveAvx2()) return ReverseAvx2;
#endif
  return ReversePlain;
}

// A sample converted by bands: this many BGRA rows at a time in a buffer of the thread's own,
// repacked while they are still in the L1 cache.
constexpr int kBandRows = 4;

// A body of our own: OpenCV wraps a lambda in a std::function, an allocation per picture.
using Row = void (*)(const uint8_t*, uint8_t*, int);
struct Rows : cv::ParallelLoopBody {
  const avc::SampleBuffer& in;
  uint8_t* out;
  Row row;
  Reverse reverse;  // null: not mirrored
  int* handOver;
  Rows(const avc::SampleBuffer& i, uint8_t* o, Row r, Reverse m, int* h)
      : in(i), out(o), row(r), reverse(m), handOver(h) {}
  void operator()(const cv::Range& r) const override {
    HANDOVER_ACQUIRE(handOver);
    const size_t rowIn = size_t(in.width) * 4;
    const size_t rowOut = size_t(in.width) * 3;
    // Both grow once per thread, to the widest picture it has repacked.
    thread_local std::vector<uint8_t> flipped;
    if (reverse && flipped.size() < rowIn) flipped.resize(rowIn);
    auto one = [&](const uint8_t* src, int y) {
      if (reverse) {
        reverse(src, flipped.data(), in.width);
        src = flipped.data();
      }
      row(src, out + size_t(y) * rowOut, in.width);
    };
    if (in.baseAddress) {
      for (int y = r.start; y < r.end; ++y) one(in.baseAddress + size_t(y) * in.bytesPerRow, y);
    } else {
      thread_local std::vector<uint8_t> band;
      if (band.size() < rowIn * kBandRows) band.resize(rowIn * kBandRows);
      for (int y0 = r.start; y0 < r.end; y0 += kBandRows) {
        const int y1 = std::min(r.end, y0 + kBandRows);
        in.convertRows(in.rowSource, y0, y1, band.data(), rowIn);
        for (int y = y0; y < y1; ++y) one(band.data() + size_t(y - y0) * rowIn, y);
      }
    }
    HANDOVER_RELEASE(handOver);
  }
};

// Rows the sample converts to BGR itself, straight into the picture.
struct BgrRows : cv::ParallelLoopBody {
  const avc::SampleBuffer& in;
  uint8_t* out;
  bool mirror;
  int* handOver;
  BgrRows(const avc::SampleBuffer& i, uint8_t* o, bool m, int* h) : in(i), out(o), mirror(m), handOver(h) {}
  void operator()(const cv::Range& r) const override {
    HANDOVER_ACQUIRE(handOver);
    const size_t rowOut = size_t(in.width) * 3;
    in.convertRowsBgr(in.rowSource, r.start, r.end, out + size_t(r.start) * rowOut, rowOut, mirror);
    HANDOVER_RELEASE(handOver);
  }
};

}  // namespace

bool RepackBgraToBgr(const avc::SampleBuffer& s, uint8_t* out, size_t capacity, bool mirror) {
  if ((!s.baseAddress && !s.convertRows) || !out || s.width <= 0 || s.height <= 0 || s.width > kMaxDimension ||
      s.height > kMaxDimension)
    return false;
  const size_t rowIn = size_t(s.width) * 4;
  if (s.baseAddress && s.bytesPerRow < rowIn) return false;
  if (capacity < size_t(s.width) * size_t(s.height) * 3) return false;
  if (!s.baseAddress && s.convertRowsBgr) {
    int handOver = 0;
    HANDOVER_RELEASE(&handOver);
    cv::parallel_for_(cv::Range(0, s.height), BgrRows(s, out, mirror, &handOver), std::max(1.0, s.height / 16.0));
    HANDOVER_ACQUIRE(&handOver);
    return true;
  }
  Row row = nullptr;
#ifdef REPACK_HAVE_X86
  if (HaveAvx512Vbmi()) row = RowAvx512;
  else if (HaveAvx2()) row = RowAvx2;
#endif
  if (!row && (!s.baseAddress || mirror)) row = RowPlain;
  if (row) {
    int handOver = 0;
    HANDOVER_RELEASE(&handOver);
    cv::parallel_for_(cv::Range(0, s.height), Rows(s, out, row, mirror ? ChooseReverse() : nullptr, &handOver),
                      std::max(1.0, s.height / 16.0));
    HANDOVER_ACQUIRE(&handOver);
    return true;
  }
  const cv::Mat src(s.height, s.width, CV_8UC4, const_cast<uint8_t*>(s.baseAddress), s.bytesPerRow);
  cv::Mat dst(s.height, s.width, CV_8UC3, out);
  cv::cvtColor(src, dst, cv::COLOR_BGRA2BGR);
  return true;
}
