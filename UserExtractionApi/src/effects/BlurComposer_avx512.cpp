// AVX-512 row steps of the blurred background: 32 16-bit values a step, masked at the row's end.
#include "effects/BlurComposer_rows.h"

#include <cstddef>

#include "utils/simd_forms.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo::effects {

#if defined(__x86_64__)

namespace {

// The colour/blur choice takes 64 pixels a step as three blocks of 64 bytes: byte i of block b
// belongs to pixel (64b + i) / 3.
struct SpreadTable {
  uint8_t at[3][64];
};
constexpr SpreadTable MakeSpread() {
  SpreadTable t{};
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 64; ++i) t.at[b][i] = uint8_t((64 * b + i) / 3);
  return t;
}
alignas(64) constexpr SpreadTable kSpread = MakeSpread();

}  // namespace

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")
// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector, which this warning reads
// as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace avx512 {

inline __m512i Words(const uint16_t* p, __mmask32 m) { return _mm512_maskz_loadu_epi16(m, p); }
inline __m512i BytesAsWords(const uint8_t* p, __mmask32 m) {
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p));
}
inline void StoreWords(uint16_t* p, __m512i v, __mmask32 m) {
  if (m == __mmask32(~0u))
    _mm512_storeu_si512(p, v);
  else
    _mm512_mask_storeu_epi16(p, m, v);
}
// Signed words as bytes with unsigned saturation, as the narrower forms' packs do. Packed in
// registers and stored whole: a narrowing store straight to memory is slow on some processors.
inline void StoreWordsAsBytes(uint8_t* p, __m512i v, __mmask32 m) {
  const __m256i bytes = _mm512_castsi512_si256(
      _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), _mm512_packus_epi16(v, v)));
  if (m == __mmask32(~0u))
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
  else
    _mm256_mask_storeu_epi8(p, m, bytes);
}

// body(e, mask) over n values, 32 at a time; the last step takes what is left under its mask, so
// nothing past the row is read or written.
template <typename Body>
inline int Steps(int n, Body&& body) {
  int e = 0;
  for (; e + 32 <= n; e += 32) body(e, ~__mmask32(0));
  if (e < n) body(e, __mmask32((1u << (n - e)) - 1));
  return n;
}

int AddBytes(uint16_t* sum, const uint8_t* in, int n) {
  return Steps(n, [&](int e, __mmask32 m) {
    StoreWords(sum + e, _mm512_add_epi16(Words(sum + e, m), BytesAsWords(in + e, m)), m);
  });
}

int SlideBytes(uint16_t* sum, const uint8_t* in, const uint8_t* out, int n) {
  return Steps(n, [&](int e, __mmask32 m) {
    const __m512i s = _mm512_add_epi16(Words(sum + e, m), BytesAsWords(in + e, m));
    StoreWords(sum + e, _mm512_sub_epi16(s, BytesAsWords(out + e, m)), m);
  });
}

template <int Box>
struct BoxRowOf {
  static int Run(uint8_t* boxed, const uint16_t* padded, int n, uint16_t delta, uint16_t mul, int shift) {
    const __m512i d = _mm512_set1_epi16(static_cast<short>(delta)), mv = _mm512_set1_epi16(static_cast<short>(mul));
    const __m128i count = _mm_cvtsi32_si128(shift), highCount = _mm_cvtsi32_si128(shift - 16);
    const bool high = shift >= 16;
    return Steps(n, [&](int e, __mmask32 m) {
      __m512i s = Words(padded + e, m);
      for (int k = 1; k < Box; ++k) s = _mm512_add_epi16(s, Words(padded + e + 3 * k, m));
      s = _mm512_add_epi16(s, d);
      __m512i q;
      if (high) {
        // The product's low half is shifted out whole.
        q = _mm512_srl_epi16(_mm512_mulhi_epu16(s, mv), highCount);
      } else {
        const __m512i lo = _mm512_mullo_epi16(s, mv), hi = _mm512_mulhi_epu16(s, mv);
        q = _mm512_packus_epi32(_mm512_srl_epi32(_mm512_unpacklo_epi16(lo, hi), count),
                                _mm512_srl_epi32(_mm512_unpackhi_epi16(lo, hi), count));
      }
      StoreWordsAsBytes(boxed + e, q, m);
    });
  }
};

template <int Size>
struct GaussianRowOf {
  static int Run(uint16_t* h, const uint8_t* padded, int n, const uint16_t* k) {
    __m512i kv[Size];
    bool symmetric = true;
    for (int j = 0; j < Size; ++j) {
      kv[j] = _mm512_set1_epi16(static_cast<short>(k[j]));
      symmetric = symmetric && k[j] == k[Size - 1 - j];
    }
    const __m512i bias = _mm512_set1_epi16(static_cast<short>(0x8000));
    if (symmetric) {
      // Sums wrap in 16 bits either way, so pairing the equal coefficients first gives the same words.
      constexpr int mid = Size / 2;
      return Steps(n, [&](int e, __mmask32 m) {
        __m512i s = _mm512_mullo_epi16(BytesAsWords(padded + e + 3 * mid, m), kv[mid]);
        for (int j = 0; j < mid; ++j) {
          const __m512i pair = _mm512_add_epi16(BytesAsWords(padded + e + 3 * j, m),
                                                BytesAsWords(padded + e + 3 * (Size - 1 - j), m));
          s = _mm512_add_epi16(s, _mm512_mullo_epi16(pair, kv[j]));
        }
        StoreWords(h + e, _mm512_xor_si512(s, bias), m);
      });
    }
    return Steps(n, [&](int e, __mmask32 m) {
      __m512i s = _mm512_mullo_epi16(BytesAsWords(padded + e, m), kv[0]);
      for (int j = 1; j < Size; ++j)
        s = _mm512_add_epi16(s, _mm512_mullo_epi16(BytesAsWords(padded + e + 3 * j, m), kv[j]));
      StoreWords(h + e, _mm512_xor_si512(s, bias), m);
    });
  }
};

template <int Size>
struct GaussianColumnOf {
  static int Run(uint8_t* out, const uint16_t* const* taps, int n, const uint16_t* k, int32_t start) {
    // Coefficients two rows at a time: (k0, k1), (k2, k3) ..., the last with 0.
    constexpr int kPairs = (Size + 1) / 2;
    __m512i pairs[kPairs];
    const uint16_t* rows[Size];
    for (int i = 0; i < Size; ++i) rows[i] = taps[i];
    for (int i = 0; i < Size; i += 2) {
      const uint32_t a = k[i], b = i + 1 < Size ? k[i + 1] : 0u;
      pairs[i / 2] = _mm512_set1_epi32(static_cast<int>(a | (b << 16)));
    }
    const __m512i first = _mm512_set1_epi32(start);
    return Steps(n, [&](int e, __mmask32 m) {
      __m512i lo = first, hi = first;
      for (int i = 0; i < Size; i += 2) {
        const __m512i a = Words(rows[i] + e, m);
        const __m512i b = i + 1 < Size ? Words(rows[i + 1] + e, m) : _mm512_setzero_si512();
        lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), pairs[i / 2]));
        hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), pairs[i / 2]));
      }
      StoreWordsAsBytes(out + e, _mm512_packs_epi32(_mm512_srai_epi32(lo, 16), _mm512_srai_epi32(hi, 16)), m);
    });
  }
};

int BoxRow(uint8_t* boxed, const uint16_t* padded, int n, int box, uint16_t delta, uint16_t mul, int shift) {
  return OfSize<BoxRowOf>(box, boxed, padded, n, delta, mul, shift);
}

int GaussianRow(uint16_t* h, const uint8_t* padded, int n, const uint16_t* k, int size) {
  return OfSize<GaussianRowOf>(size, h, padded, n, k);
}

int GaussianColumn(uint8_t* out, const uint16_t* const* taps, int n, const uint16_t* k, int size, int32_t start) {
  return OfSize<GaussianColumnOf>(size, out, taps, n, k, start);
}

int ChooseBgr(uint8_t* out, const uint8_t* colour, const uint8_t* blurred, const uint8_t* alpha, int cols) {
  const __m512i zero = _mm512_setzero_si512();
  int x = 0;
  for (; x + 64 <= cols; x += 64) {
    const __m512i a = _mm512_loadu_si512(alpha + x);
    for (int b = 0; b < 3; ++b) {
      const __mmask64 background = _mm512_cmpeq_epi8_mask(
          _mm512_permutexvar_epi8(_mm512_load_si512(kSpread.at[b]), a), zero);
      const size_t at = size_t(3) * size_t(x) + size_t(64) * size_t(b);
      const __m512i c = _mm512_loadu_si512(colour + at), bl = _mm512_loadu_si512(blurred + at);
      _mm512_storeu_si512(out + at, _mm512_mask_blend_epi8(background, c, bl));
    }
  }
  // The last pixels 16 at a time under masks.
  const __m128i none = _mm_setzero_si128();
  for (; x < cols; x += 16) {
    const int count = cols - x < 16 ? cols - x : 16;
    const __mmask16 pixels = __mmask16((1u << count) - 1);
    const __mmask64 bytes = (uint64_t(1) << (3 * count)) - 1;
    const __mmask16 background = _mm_mask_cmpeq_epi8_mask(pixels, _mm_maskz_loadu_epi8(pixels, alpha + x), none);
    // Each pixel's bit over its three bytes.
    const __mmask64 pick = _pdep_u64(background, 0x249249249249ull) * 7;
    const size_t at = size_t(3) * size_t(x);
    const __m512i c = _mm512_maskz_loadu_epi8(bytes, colour + at);
    const __m512i b = _mm512_maskz_loadu_epi8(bytes, blurred + at);
    _mm512_mask_storeu_epi8(out + at, bytes, _mm512_mask_blend_epi8(pick, c, b));
  }
  return cols;
}

}  // namespace avx512

#pragma GCC diagnostic pop
#pragma GCC pop_options

const RowSteps* Avx512Rows() {
  static const RowSteps steps{avx512::AddBytes,    avx512::SlideBytes,     avx512::BoxRow,
                              avx512::GaussianRow, avx512::GaussianColumn, avx512::ChooseBgr};
  static const bool runs = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                           __builtin_cpu_supports("bmi2") && !Avx512FormsHeldBack();
  return runs ? &steps : nullptr;
}

#else

const RowSteps* Avx512Rows() { return nullptr; }

#endif

}  // namespace vmo::effects
