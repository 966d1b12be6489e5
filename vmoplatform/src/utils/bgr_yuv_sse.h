// SSE4.2 building blocks of the BGR -> YUV 4:2:0 formulas, shared by the encoders that use them.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace vmo::sse {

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
alignas(16) inline constexpr MaskTable kMasks = MakeMasks();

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

}  // namespace vmo::sse
