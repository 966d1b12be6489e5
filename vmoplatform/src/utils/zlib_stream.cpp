// zlib's raw inflating with the stream's header and trailer read here, so that the trailer's sum
// is taken with the vector form below rather than zlib's byte loop.
#include "utils/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmo {

namespace {

constexpr uint32_t kAdlerBase = 65521;

#if defined(__x86_64__)
// 32 bytes a step: s1 grows by the bytes' sum, s2 by 32 x the earlier s1 plus the bytes weighed
// 32 .. 1. Blocks of 128 steps keep every 32-bit lane and the 64-bit totals far from overflow.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t* p, size_t n) {
  uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
  constexpr size_t kBlockSteps = 128;
  while (n >= 32) {
    const size_t steps = std::min(n / 32, kBlockSteps);
    n -= steps * 32;
    s2 += s1 * steps * 32;
    __m256i v1 = zero, v2 = zero, earlier = zero;
    for (size_t i = 0; i < steps; ++i, p += 32) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      earlier = _mm256_add_epi32(earlier, v1);
      v1 = _mm256_add_epi32(v1, _mm256_sad_epu8(b, zero));
      v2 = _mm256_add_epi32(v2, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
    }
    v2 = _mm256_add_epi32(v2, _mm256_slli_epi32(earlier, 5));
    alignas(32) uint32_t l1[8], l2[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l1), v1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l2), v2);
    for (int i = 0; i < 8; ++i) {
      s1 += l1[i];
      s2 += l2[i];
    }
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
  }
  for (; n > 0; --n, ++p) {
    s1 += *p;
    s2 += s1;
  }
  return uint32_t(s1 % kAdlerBase) | uint32_t(s2 % kAdlerBase) << 16;
}
#endif

// zlib's sum in pieces its 32-bit length takes.
uint32_t Adler32Zlib(uint32_t adler, const uint8_t* p, size_t n) {
  uLong sum = adler;
  while (n > 0) {
    const uInt part = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    sum = adler32(sum, p, part);
    p += part;
    n -= part;
  }
  return static_cast<uint32_t>(sum);
}

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return Adler32Avx2(adler, data, size);
#endif
  return Adler32Zlib(adler, data, size);
}

bool InflateZlibStream(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  // Header: deflate with a window of at most 32 KiB, no preset dictionary, the check bits right.
  if (inSize < 2 || outSize > UINT_MAX || inSize > UINT_MAX) return false;
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
  z_stream z{};
  z.next_in = const_cast<Bytef*>(in + 2);
  z.avail_in = static_cast<uInt>(inSize - 2);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outSize);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = outSize - z.avail_out;
  const Bytef* trailer = z.next_in;
  const size_t left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != outSize || left < 4) return false;
  const uint32_t stored = uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 | uint32_t(trailer[2]) << 8 | trailer[3];
  return stored == Adler32(1, out, outSize);
}

}  // namespace vmo
