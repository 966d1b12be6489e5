// AVX2 row steps of the blurred background: sixteen 16-bit sums per instruction where the
// baseline build takes eight, and the colour/blur choice with byte shuffles.
#include "effects/BlurComposer_rows.h"

#include <cstddef>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo::effects {

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")

namespace avx2 {

inline __m256i LoadWords(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i LoadBytesAsWords(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void StoreWords(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Sixteen words of at most 255 (packed with unsigned saturation otherwise) as sixteen bytes.
inline void StoreWordsAsBytes(uint8_t* p, __m256i v) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}

int AddBytes(uint16_t* sum, const uint8_t* in, int n) {
  int e = 0;
  for (; e + 16 <= n; e += 16) StoreWords(sum + e, _mm256_add_epi16(LoadWords(sum + e), LoadBytesAsWords(in + e)));
  return e;
}

int SlideBytes(uint16_t* sum, const uint8_t* in, const uint8_t* out, int n) {
  int e = 0;
  for (; e + 32 <= n; e += 32) {
    const __m256i s0 = _mm256_add_epi16(LoadWords(sum + e), LoadBytesAsWords(in + e));
    const __m256i s1 = _mm256_add_epi16(LoadWords(sum + e + 16), LoadBytesAsWords(in + e + 16));
    StoreWords(sum + e, _mm256_sub_epi16(s0, LoadBytesAsWords(out + e)));
    StoreWords(sum + e + 16, _mm256_sub_epi16(s1, LoadBytesAsWords(out + e + 16)));
  }
  for (; e + 16 <= n; e += 16)
    StoreWords(sum + e, _mm256_sub_epi16(_mm256_add_epi16(LoadWords(sum + e), LoadBytesAsWords(in + e)),
                                         LoadBytesAsWords(out + e)));
  return e;
}

// The library's rounding of window sums as words of at most 255. With a shift of 16 or more the
// product's low half is shifted out whole: its high half alone.
struct BoxDivide {
  __m256i d, m;
  __m128i count;
  bool high;
  BoxDivide(uint16_t delta, uint16_t mul, int shift)
      : d(_mm256_set1_epi16(static_cast<short>(delta))),
        m(_mm256_set1_epi16(static_cast<short>(mul))),
        count(_mm_cvtsi32_si128(shift >= 16 ? shift - 16 : shift)),
        high(shift >= 16) {}
  __m256i operator()(__m256i s) const {
    s = _mm256_add_epi16(s, d);
    if (high) return _mm256_srl_epi16(_mm256_mulhi_epu16(s, m), count);
    // The 32-bit products from their two halves, shifted, and back to words in their order.
    const __m256i lo = _mm256_mullo_epi16(s, m), hi = _mm256_mulhi_epu16(s, m);
    return _mm256_packus_epi32(_mm256_srl_epi32(_mm256_unpacklo_epi16(lo, hi), count),
                               _mm256_srl_epi32(_mm256_unpackhi_epi16(lo, hi), count));
  }
};

// Thirty-two words of at most 255 as bytes in one store.
inline void StoreTwiceWordsAsBytes(uint8_t* p, __m256i a, __m256i b) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

// Window sums of Box pixels. From 7 on, as sums of three-pixel sums that a chunk of the row keeps in
// a buffer of its own, which halves the loads: the 16-bit sums are exact integers, so the order of
// adding gives the same words.
template <int Box>
struct BoxRowOf {
  static constexpr int kPart = 3, kParts = Box / kPart, kRest = Box % kPart;
  static constexpr int kChunk = 1536;                     // values a chunk puts out
  static constexpr int kReach = 3 * kPart * (kParts - 1);  // and the parts it reads past them

  static int Run(uint8_t* boxed, const uint16_t* padded, int n, uint16_t delta, uint16_t mul, int shift) {
    const BoxDivide divide(delta, mul, shift);
    const int whole = n / 16 * 16;
    if constexpr (Box < 7) {
      auto sum = [&](int e) {
        __m256i s = LoadWords(padded + e);
        for (int k = 1; k < Box; ++k) s = _mm256_add_epi16(s, LoadWords(padded + e + 3 * k));
        return divide(s);
      };
      int e = 0;
      for (; e + 32 <= whole; e += 32) StoreTwiceWordsAsBytes(boxed + e, sum(e), sum(e + 16));
      if (e < whole) StoreWordsAsBytes(boxed + e, sum(e));
    } else {
      alignas(32) uint16_t part[kChunk + kReach + 16];
      for (int c0 = 0; c0 < whole; c0 += kChunk) {
        const int count = whole - c0 < kChunk ? whole - c0 : kChunk;
        const uint16_t* p = padded + c0;
        // part[i] = p[i] + p[i + 3] + p[i + 6] for every i the chunk reads; the last step overlaps
        // the one before rather than reading past the window of the row's last value.
        auto three = [&](int i) {
          __m256i s = LoadWords(p + i);
          for (int k = 1; k < kPart; ++k) s = _mm256_add_epi16(s, LoadWords(p + i + 3 * k));
          StoreWords(part + i, s);
        };
        const int parts = count + kReach;
        int i = 0;
        for (; i + 32 <= parts; i += 32) {
          three(i);
          three(i + 16);
        }
        for (; i + 16 <= parts; i += 16) three(i);
        if (i < parts) three(parts - 16);
        auto sum = [&](int e) {
          __m256i s = LoadWords(part + e);
          for (int k = 1; k < kParts; ++k) s = _mm256_add_epi16(s, LoadWords(part + e + 3 * kPart * k));
          for (int k = 0; k < kRest; ++k) s = _mm256_add_epi16(s, LoadWords(p + e + 3 * (kPart * kParts + k)));
          return divide(s);
        };
        int e = 0;
        for (; e + 32 <= count; e += 32) StoreTwiceWordsAsBytes(boxed + c0 + e, sum(e), sum(e + 16));
        if (e < count) StoreWordsAsBytes(boxed + c0 + e, sum(e));
      }
    }
    return whole;
  }
};

template <int Size>
struct GaussianRowOf {
  static int Run(uint16_t* h, const uint8_t* padded, int n, const uint16_t* k) {
    __m256i kv[Size];
    bool symmetric = true;
    for (int j = 0; j < Size; ++j) {
      kv[j] = _mm256_set1_epi16(static_cast<short>(k[j]));
      symmetric = symmetric && k[j] == k[Size - 1 - j];
    }
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int e = 0;
    // Neighbouring taps' bytes side by side, each pair multiplied and added in one step, while the
    // coefficients fit its signed bytes and no pair's add up to more than 128: 255 x 128 stays below
    // the step's saturation.
    constexpr int kPairs = (Size + 1) / 2;
    bool pairable = true;
    __m256i pairs[kPairs];
    for (int j = 0; j < Size; j += 2) {
      const int a = k[j], b = j + 1 < Size ? k[j + 1] : 0;
      pairable = pairable && a <= 127 && b <= 127 && a + b <= 128;
      pairs[j / 2] = _mm256_set1_epi16(static_cast<short>(a | (b << 8)));
    }
    if (pairable) {
      const __m256i none = _mm256_setzero_si256();
      for (; e + 32 <= n; e += 32) {
        __m256i lo = bias, hi = bias;
        for (int j = 0; j < Size; j += 2) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded + e + 3 * j));
          const __m256i b =
              j + 1 < Size ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded + e + 3 * j + 3)) : none;
          lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[j / 2]));
          hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[j / 2]));
        }
        // lo holds values 0-7 and 16-23, hi 8-15 and 24-31.
        StoreWords(h + e, _mm256_permute2x128_si256(lo, hi, 0x20));
        StoreWords(h + e + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
      }
    }
    if (symmetric) {
      // Sums wrap in 16 bits either way, so pairing the equal coefficients first gives the same words.
      constexpr int mid = Size / 2;
      for (; e + 16 <= n; e += 16) {
        __m256i s = _mm256_mullo_epi16(LoadBytesAsWords(padded + e + 3 * mid), kv[mid]);
        for (int j = 0; j < mid; ++j) {
          const __m256i pair =
              _mm256_add_epi16(LoadBytesAsWords(padded + e + 3 * j), LoadBytesAsWords(padded + e + 3 * (Size - 1 - j)));
          s = _mm256_add_epi16(s, _mm256_mullo_epi16(pair, kv[j]));
        }
        StoreWords(h + e, _mm256_xor_si256(s, bias));
      }
      return e;
    }
    for (; e + 16 <= n; e += 16) {
      __m256i s = _mm256_mullo_epi16(LoadBytesAsWords(padded + e), kv[0]);
      for (int j = 1; j < Size; ++j) s = _mm256_add_epi16(s, _mm256_mullo_epi16(LoadBytesAsWords(padded + e + 3 * j), kv[j]));
      StoreWords(h + e, _mm256_xor_si256(s, bias));
    }
    return e;
  }
};

template <int Size>
struct GaussianColumnOf {
  static int Run(uint8_t* out, const uint16_t* const* taps, int n, const uint16_t* k, int32_t start) {
    // Coefficients two rows at a time: (k0, k1), (k2, k3) ..., the last with 0, or with the start
    // when it is 16384 times a word: that pair then takes a row of 16384s and no sum begins at start.
    constexpr int kPairs = (Size + 1) / 2;
    constexpr int16_t kOne = 16384;
    const bool folded = start >= 0 && start % kOne == 0 && start / kOne <= 32767;
    __m256i pairs[kPairs];
    const uint16_t* rows[Size];
    for (int i = 0; i < Size; ++i) rows[i] = taps[i];
    for (int i = 0; i < Size; i += 2) {
      const uint32_t a = k[i], b = i + 1 < Size ? k[i + 1] : folded ? uint32_t(start / kOne) : 0u;
      pairs[i / 2] = _mm256_set1_epi32(static_cast<int>(a | (b << 16)));
    }
    const __m256i first = folded ? _mm256_setzero_si256() : _mm256_set1_epi32(start);
    const __m256i last = folded ? _mm256_set1_epi16(kOne) : _mm256_setzero_si256();
    // Sixteen sums at e as words of at most 255; the folding decided outside the loops.
    auto run = [&](auto fold) {
      auto sums = [&](int e) {
        __m256i lo = first, hi = first;
        for (int i = 0; i < Size; i += 2) {
          const __m256i a = LoadWords(rows[i] + e);
          const __m256i b = i + 1 < Size ? LoadWords(rows[i + 1] + e) : last;
          const __m256i plo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[i / 2]);
          const __m256i phi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[i / 2]);
          lo = i == 0 && fold ? plo : _mm256_add_epi32(lo, plo);
          hi = i == 0 && fold ? phi : _mm256_add_epi32(hi, phi);
        }
        return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
      };
      int e = 0;
      for (; e + 32 <= n; e += 32) StoreTwiceWordsAsBytes(out + e, sums(e), sums(e + 16));
      for (; e + 16 <= n; e += 16) StoreWordsAsBytes(out + e, sums(e));
      return e;
    };
    return folded ? run(std::true_type()) : run(std::false_type());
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
  // Each pixel's alpha repeated over its three bytes, for 16 pixels in three blocks of 16 bytes.
  const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                             _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                             _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  // 32 pixels are three blocks of 32 bytes, whose halves take the blocks above in turn: the first
  // from the first 16 alphas twice, the second from both, the third from the second 16 twice.
  const __m256i spread01 = _mm256_setr_m128i(spread[0], spread[1]);
  const __m256i spread20 = _mm256_setr_m128i(spread[2], spread[0]);
  const __m256i spread12 = _mm256_setr_m128i(spread[1], spread[2]);
  const __m256i zero = _mm256_setzero_si256();
  auto choose = [&](size_t at, __m256i background) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blurred + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_blendv_epi8(c, b, background));
  };
  int x = 0;
  for (; x + 32 <= cols; x += 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x + 16));
    const size_t at = size_t(3) * size_t(x);
    choose(at, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(_mm256_setr_m128i(a0, a0), spread01), zero));
    choose(at + 32, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(_mm256_setr_m128i(a0, a1), spread20), zero));
    choose(at + 64, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(_mm256_setr_m128i(a1, a1), spread12), zero));
  }
  const __m128i none = _mm_setzero_si128();
  for (; x + 16 <= cols; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
    for (int part = 0; part < 3; ++part) {
      const size_t at = size_t(3) * size_t(x) + size_t(16) * size_t(part);
      const __m128i background = _mm_cmpeq_epi8(_mm_shuffle_epi8(a, spread[part]), none);
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blurred + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_blendv_epi8(c, b, background));
    }
  }
  return x;
}

}  // namespace avx2

#pragma GCC pop_options

const RowSteps* Avx2Rows() {
  static const RowSteps steps{avx2::AddBytes,    avx2::SlideBytes,     avx2::BoxRow,
                              avx2::GaussianRow, avx2::GaussianColumn, avx2::ChooseBgr};
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs ? &steps : nullptr;
}

#else

const RowSteps* Avx2Rows() { return nullptr; }

#endif

}  // namespace vmo::effects
