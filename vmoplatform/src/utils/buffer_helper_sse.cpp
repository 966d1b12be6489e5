// SSE4.2 form of the BGR -> YUV 4:2:0 encoder: sixteen pixels per step, byte-identical to the integer form.
#include "utils/buffer_helper.h"

#include <opencv2/core/utility.hpp>

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "utils/bgr_yuv_sse.h"
#include "utils/buffer_helper_internal.h"

namespace vmo {

using sse::Chroma8;
using sse::Gather;
using sse::Luma8;

namespace {

// Converts a BGR picture row by row: the exported function checks the arguments once and then
// calls the row routine, which writes luma for every row and chroma for even rows only, null u and
// v marking the others. Full groups of sixteen pixels go through vector registers and the
// remainder through the shared integer routine. A width of 20 thus takes one vector step, then
// four scalar pixels from column 16, which is even as that routine requires.
__attribute__((target("sse4.2"))) void EncodeRowSse(const unsigned char* bgr, int width, unsigned char* y,
                                                    unsigned char* u, unsigned char* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int x = 0;
  // Each step loads exactly the 48 bytes of its sixteen pixels, so no load passes the row's end.
  for (; x + 16 <= width; x += 16) {
    const unsigned char* p = bgr + ptrdiff_t(x) * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i B = Gather(a, b, c, 0), G = Gather(a, b, c, 1), R = Gather(a, b, c, 2);

    const __m128i yLo = Luma8(_mm_unpacklo_epi8(B, zero), _mm_unpacklo_epi8(G, zero), _mm_unpacklo_epi8(R, zero));
    const __m128i yHi = Luma8(_mm_unpackhi_epi8(B, zero), _mm_unpackhi_epi8(G, zero), _mm_unpackhi_epi8(R, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_add_epi8(_mm_packus_epi16(yLo, yHi), _mm_set1_epi8(16)));

    if (u) {
      // The low byte of each 16-bit lane is an even column.
      const __m128i be = _mm_and_si128(B, lowBytes), ge = _mm_and_si128(G, lowBytes), re = _mm_and_si128(R, lowBytes);
      // Packing leaves the eight U samples in the low half and the eight V samples in the high
      // half, so one register serves both eight-byte stores.
      const __m128i uv = _mm_packus_epi16(Chroma8(be, ge, re, 112, -74, -38), Chroma8(be, ge, re, -18, -94, 112));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
  }
  if (x < width) detail::BGRToYUV420Row_Int(bgr, x, width, y, u, v);
}

}  // namespace

bool BGRToYUV420_SSEOpt(const unsigned char* bgr, unsigned char** planes, int width, int height, int step) {
  // Asked once per process; the row routine's SSE4.2 instructions must not run on a processor that
  // lacks them.
  static const bool haveSse = cv::checkHardwareSupport(CV_CPU_SSE4_2);
  if (!haveSse) return BGRToYUV420_Int(bgr, planes, width, height, step);
  // The array pointer is tested first because the next check already reads its three entries.
  if (!planes || !detail::YuvArgsOk(bgr, planes[0], planes[1], planes[2], width, height)) return false;
  const ptrdiff_t cw = width / 2;
  for (int row = 0; row < height; ++row) {
    const bool chroma = !(row & 1);
    EncodeRowSse(detail::BgrRow(bgr, row, height, step), width, planes[0] + ptrdiff_t(row) * width,
                 chroma ? planes[1] + (row / 2) * cw : nullptr, chroma ? planes[2] + (row / 2) * cw : nullptr);
  }
  return true;
}

}  // namespace vmo
