// VectorExp: four float lanes in the compiler's generic vector form (SSE2 or NEON code on the
// targets that have them) and the single-precision exponential the edge weights use on them.
#pragma once

#include <cstdint>
#include <cstring>

namespace vector_exp {

#if defined(__SSE2__) || defined(__ARM_NEON)
inline constexpr bool kVectorPath = true;
#else
inline constexpr bool kVectorPath = false;
#endif

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Splat(float v) { return Float4{v, v, v, v}; }

inline Float4 Load(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);  // unaligned: any row start and any view
  return v;
}

inline void Store(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 Abs4(Float4 v) { return v < Splat(0.0f) ? -v : v; }

// The Cephes single-precision exponential: the argument clamped to +-88.3763, split into 2^n
// times a degree-5 polynomial of the remainder. About 1e-7 relative where the result is a normal
// float; arguments below about -87.3 give 0 or a subnormal close to it.
inline Float4 Exp4(Float4 x) {
  const Float4 hi = Splat(88.3762626647949f), lo = Splat(-88.3762626647949f);
  x = x < hi ? x : hi;
  x = x > lo ? x : lo;
  Float4 fx = x * Splat(1.44269504088896341f) + Splat(0.5f);
  Float4 t = __builtin_convertvector(__builtin_convertvector(fx, Int4), Float4);
  fx = t > fx ? t - Splat(1.0f) : t;  // floor
  x = x - fx * Splat(0.693359375f) - fx * Splat(-2.12194440e-4f);
  const Float4 z = x * x;
  Float4 y = Splat(1.9875691500e-4f);
  y = y * x + Splat(1.3981999507e-3f);
  y = y * x + Splat(8.3333451907e-3f);
  y = y * x + Splat(4.1665795894e-2f);
  y = y * x + Splat(1.6666665459e-1f);
  y = y * x + Splat(5.0000001201e-1f);
  y = y * z + x + Splat(1.0f);
  Int4 n = __builtin_convertvector(fx, Int4) + 0x7f;
  n = n << 23;
  Float4 pow2n;
  std::memcpy(&pow2n, &n, sizeof pow2n);
  return y * pow2n;
}

}  // namespace vector_exp
