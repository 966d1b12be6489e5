// SSE4.2 row-pair kernel of the key-colour encoder: sixteen pixels of two rows per step.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "Chromakey.h"
#include "utils/bgr_yuv_sse.h"

namespace vmo::detail {
namespace {

using sse::Chroma8;
using sse::Gather;
using sse::Luma8;

__attribute__((target("sse4.2"))) inline __m128i Luma16(__m128i B, __m128i G, __m128i R) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = Luma8(_mm_unpacklo_epi8(B, zero), _mm_unpacklo_epi8(G, zero), _mm_unpacklo_epi8(R, zero));
  const __m128i hi = Luma8(_mm_unpackhi_epi8(B, zero), _mm_unpackhi_epi8(G, zero), _mm_unpackhi_epi8(R, zero));
  return _mm_add_epi8(_mm_packus_epi16(lo, hi), _mm_set1_epi8(16));
}

}  // namespace

__attribute__((target("sse4.2"))) void ChromakeyPairSse(const uint8_t* bgr0, const uint8_t* bgr1, const uint8_t* a0,
                                                        const uint8_t* a1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                        uint8_t* v, int width, uint8_t keyY, uint8_t keyU,
                                                        uint8_t keyV) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i keyYv = _mm_set1_epi8(static_cast<char>(keyY));
  const __m128i keyUV = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(keyU)), _mm_set1_epi8(static_cast<char>(keyV)));
  int x = 0;
  // Each step reads exactly its sixteen pixels of each row, so no load passes a row's end.
  for (; x + 16 <= width; x += 16) {
    const unsigned char* p0 = bgr0 + ptrdiff_t(x) * 3;
    const unsigned char* p1 = bgr1 + ptrdiff_t(x) * 3;
    const __m128i r0a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
    const __m128i r0b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 16));
    const __m128i r0c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 32));
    const __m128i r1a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
    const __m128i r1b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16));
    const __m128i r1c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 32));
    // Alpha >= 128 is exactly the sign bit of the byte.
    const __m128i m0 = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a0 + x)), zero);
    const __m128i m1 = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a1 + x)), zero);
    const __m128i B0 = Gather(r0a, r0b, r0c, 0), G0 = Gather(r0a, r0b, r0c, 1), R0 = Gather(r0a, r0b, r0c, 2);
    const __m128i B1 = Gather(r1a, r1b, r1c, 0), G1 = Gather(r1a, r1b, r1c, 1), R1 = Gather(r1a, r1b, r1c, 2);

    if (_mm_testz_si128(_mm_or_si128(m0, m1), _mm_or_si128(m0, m1))) {
      // No user pixel in these sixteen columns: only key values.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), keyYv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), keyYv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), keyUV);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(keyUV, 8));
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_blendv_epi8(keyYv, Luma16(B0, G0, R0), m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_blendv_epi8(keyYv, Luma16(B1, G1, R1), m1));

    // The low byte of each 16-bit lane is an even column, the top-left pixel of its 2 x 2 block.
    const __m128i be = _mm_and_si128(B0, lowBytes), ge = _mm_and_si128(G0, lowBytes), re = _mm_and_si128(R0, lowBytes);
    const __m128i uv = _mm_packus_epi16(Chroma8(be, ge, re, 112, -74, -38), Chroma8(be, ge, re, -18, -94, 112));
    // A block carries colour when any of its four pixels is the user's.
    const __m128i m01 = _mm_or_si128(m0, m1);
    const __m128i block = _mm_packus_epi16(_mm_and_si128(_mm_or_si128(m01, _mm_srli_epi16(m01, 8)), lowBytes), zero);
    const __m128i out = _mm_blendv_epi8(keyUV, uv, _mm_unpacklo_epi64(block, block));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(out, 8));
  }
  if (x < width) ChromakeyPairScalar(bgr0, bgr1, a0, a1, y0, y1, u, v, x, width, keyY, keyU, keyV);
}

}  // namespace vmo::detail
