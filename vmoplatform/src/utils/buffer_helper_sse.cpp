// SSE4.2 form of the BGR -> YUV 4:2:0 encoder: sixteen pixels per step, byte-identical to the integer form.
#include "utils/buffer_helper.h"

#include <opencv2/core/utility.hpp>

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "utils/buffer_helper_internal.h"

namespace vmo {

namespace {

// pshufb masks that gather channel ch of sixteen packed BGR pixels from register k (bytes 16k ..
// 16k+15 of the 48), zeroing the lanes other registers fill.
using MaskTable = std::array<std::array<uint8_t, 16>, 9>;
constexpr MaskTable MakeMasks() {
  MaskTable t{};
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 16; ++i) {
        const int pos = 3 * i + ch;
        t[ch * 3 + k][i] = pos / 16 == k ? uint8_t(pos % 16) : uint8_t(0x80);
      }
  return t;
}
alignas(16) constexpr MaskTable kMasks = MakeMasks();

__attribute__((target("sse4.2"))) inline __m128i Gather(__m128i a, __m128i b, __m128i c, int ch) {
  const auto* m = reinterpret_cast<const __m128i*>(kMasks[ch * 3].data());
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(m)), _mm_shuffle_epi8(b, _mm_load_si128(m + 1))),
                      _mm_shuffle_epi8(c, _mm_load_si128(m + 2)));
}

// Luma of eight pixels held as 16-bit lanes. The sum peaks at 56228, so it fits unsigned 16-bit
// lanes and a logical shift gives the integer form's result.
__attribute__((target("sse4.2"))) inline __m128i Luma8(__m128i b, __m128i g, __m128i r) {
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  s = _mm_add_epi16(s, _mm_set1_epi16(128));
  return _mm_srli_epi16(s, 8);
}

// One chroma channel of eight even-column pixels. The result lies in -28432 .. 28688, so 16-bit
// wrap-around in between is harmless and the arithmetic shift matches the integer form.
__attribute__((target("sse4.2"))) inline __m128i Chroma8(__m128i b, __m128i g, __m128i r, short cb, short cg,
                                                         short cr) {
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(cr)), _mm_mullo_epi16(g, _mm_set1_epi16(cg)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(cb)));
  s = _mm_add_epi16(s, _mm_set1_epi16(128));
  return _mm_add_epi16(_mm_srai_epi16(s, 8), _mm_set1_epi16(128));
}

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
      const __m128i uv = _mm_packus_epi16(Chroma8(be, ge, re, 112, -74, -38), Chroma8(be, ge, re, -18, -94, 112));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
  }
  if (x < width) detail::BGRToYUV420Row_Int(bgr, x, width, y, u, v);
}

}  // namespace

bool BGRToYUV420_SSEOpt(const unsigned char* bgr, unsigned char** planes, int width, int height, int step) {
  static const bool haveSse = cv::checkHardwareSupport(CV_CPU_SSE4_2);
  if (!haveSse) return BGRToYUV420_Int(bgr, planes, width, height, step);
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
