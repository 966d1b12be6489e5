// Convolution inner loops written for the compiler's vectoriser (GCC vector extensions and plain
// loops); each is compiled twice, for AVX2+FMA and for the baseline, and chosen at load time.
// Cloned functions stay exported: a local one would be resolved while the library is still being
// relocated, before a sanitizer's runtime is up.
#include "engine/conv_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/simd_forms.h"

namespace vmo::ml::kernels {

namespace {
typedef float v8 __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
}  // namespace

#define VMO_ML_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))

bool V3ClonesRun() {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("x86-64-v3");
  return have;
#else
  return false;
#endif
}

bool Avx512Runs() {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("avx512f") && !vmo::Avx512FormsHeldBack();
  return have;
#else
  return false;
#endif
}

namespace {

inline void activate8(v8& v, TileActivation act) {
  switch (act) {
    case TileActivation::None: return;
    case TileActivation::Relu: v = v > 0.0f ? v : v8{}; return;
    case TileActivation::Relu6:
      v = v > 0.0f ? v : v8{};
      v = v > 6.0f ? v8{} + 6.0f : v;
      return;
    case TileActivation::HardSwish: {
      v8 gate = v + 3.0f;
      gate = gate < 0.0f ? v8{} : gate;
      gate = gate > 6.0f ? v8{} + 6.0f : gate;
      v = v * gate * (1.0f / 6.0f);
      return;
    }
  }
}

}  // namespace

VMO_ML_CLONES
void PointwiseTile(const float* in, size_t inStride, int inChannels, const float* packedWeights, const float* bias,
                   float* out, size_t outStride, int rows, const TileEpilogue& epilogue) {
  static_assert(kPointwiseBlock == 4 && kPointwiseTile == 16, "the register block below is written out");
  v8 a00 = v8{} + bias[0], a01 = a00;
  v8 a10 = v8{} + bias[1], a11 = a10;
  v8 a20 = v8{} + bias[2], a21 = a20;
  v8 a30 = v8{} + bias[3], a31 = a30;
  for (int ci = 0; ci < inChannels; ++ci) {
    const float* x = in + static_cast<size_t>(ci) * inStride;
    v8 x0, x1;  // unaligned loads
    std::memcpy(&x0, x, sizeof x0);
    std::memcpy(&x1, x + 8, sizeof x1);
    const float* w = packedWeights + static_cast<size_t>(ci) * kPointwiseBlock;
    a00 += w[0] * x0;
    a01 += w[0] * x1;
    a10 += w[1] * x0;
    a11 += w[1] * x1;
    a20 += w[2] * x0;
    a21 += w[2] * x1;
    a30 += w[3] * x0;
    a31 += w[3] * x1;
  }
  v8 acc[4][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}};
  if (epilogue.act != TileActivation::None)
    for (auto& row : acc)
      for (v8& v : row) activate8(v, epilogue.act);
  if (epilogue.residual) {
    for (int r = 0; r < rows; ++r) {
      const float* s = epilogue.residual + static_cast<size_t>(r) * epilogue.residualStride;
      v8 s0, s1;
      std::memcpy(&s0, s, sizeof s0);
      std::memcpy(&s1, s + 8, sizeof s1);
      acc[r][0] += s0;
      acc[r][1] += s1;
    }
    if (epilogue.post != TileActivation::None)
      for (auto& row : acc)
        for (v8& v : row) activate8(v, epilogue.post);
  }
  for (int r = 0; r < rows; ++r) {
    std::memcpy(out + static_cast<size_t>(r) * outStride, &acc[r][0], sizeof(v8));
    std::memcpy(out + static_cast<size_t>(r) * outStride + 8, &acc[r][1], sizeof(v8));
  }
}

VMO_ML_CLONES
void ConvPlane(float* out, int outH, int outW, const float* padded, size_t paddedStride, const float* w, int kh, int kw,
               int strideY, int strideX, int dilationY, int dilationX) {
  for (int y = 0; y < outH; ++y) {
    float* __restrict dst = out + static_cast<size_t>(y) * outW;
    for (int ky = 0; ky < kh; ++ky) {
      const float* row = padded + static_cast<size_t>(y * strideY + ky * dilationY) * paddedStride;
      for (int kx = 0; kx < kw; ++kx) {
        const float wv = w[ky * kw + kx];
        const float* __restrict src = row + kx * dilationX;
        // The common strides get loops of their own so the vectoriser sees a fixed step.
        if (strideX == 1) {
          for (int x = 0; x < outW; ++x) dst[x] += wv * src[x];
        } else if (strideX == 2) {
          for (int x = 0; x < outW; ++x) dst[x] += wv * src[2 * x];
        } else {
          for (int x = 0; x < outW; ++x) dst[x] += wv * src[x * strideX];
        }
      }
    }
  }
}

namespace {

// Unaligned moves; vectors go by reference, which passes them alike on every target.
inline void load8(v8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

inline void store8(float* p, const v8& v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

VMO_ML_CLONES
void WindowRow(float* out, int outW, const float* in, const size_t* offsets, const float* w, int taps, float bias) {
  int x = 0;
  // Four vectors of outputs at a time keep all accumulators in registers over every tap.
  for (; x + 32 <= outW; x += 32) {
    v8 a0 = v8{} + bias, a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < taps; ++t) {
      const float* s = in + offsets[t] + x;
      v8 x0, x1, x2, x3;
      load8(x0, s);
      load8(x1, s + 8);
      load8(x2, s + 16);
      load8(x3, s + 24);
      a0 += w[t] * x0;
      a1 += w[t] * x1;
      a2 += w[t] * x2;
      a3 += w[t] * x3;
    }
    store8(out + x, a0);
    store8(out + x + 8, a1);
    store8(out + x + 16, a2);
    store8(out + x + 24, a3);
  }
  for (; x + 8 <= outW; x += 8) {
    v8 a = v8{} + bias;
    for (int t = 0; t < taps; ++t) {
      v8 v;
      load8(v, in + offsets[t] + x);
      a += w[t] * v;
    }
    store8(out + x, a);
  }
  for (; x < outW; ++x) {
    float a = bias;
    for (int t = 0; t < taps; ++t) a += w[t] * in[offsets[t] + x];
    out[x] = a;
  }
}

VMO_ML_CLONES
void ChannelSum(float* out, int n, const float* in, size_t inStride, const float* w, int count) {
  std::fill(out, out + n, 0.0f);
  for (int c = 0; c < count; ++c) {
    const float* __restrict s = in + static_cast<size_t>(c) * inStride;
    float* __restrict d = out;
    const float wc = w[c];
    for (int x = 0; x < n; ++x) d[x] += wc * s[x];
  }
}

VMO_ML_CLONES
void AddArrays(float* __restrict out, const float* __restrict a, const float* __restrict b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

VMO_ML_CLONES
void MulArrays(float* __restrict out, const float* __restrict a, const float* __restrict b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

VMO_ML_CLONES
void AddInPlace(float* __restrict out, const float* __restrict a, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] += a[i];
}

VMO_ML_CLONES
void ScaleAddArrays(float* __restrict out, const float* __restrict x, float f, const float* __restrict y, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = x[i] * f + y[i];
}

VMO_ML_CLONES
void ScaleArray(float* __restrict out, const float* __restrict x, float f, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = x[i] * f;
}

VMO_ML_CLONES
double SumArray(const float* p, size_t n) {
  double lanes[8] = {};  // eight running sums, so the additions need no reordering to vectorise
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += p[i + static_cast<size_t>(k)];
  double sum = 0;
  for (; i < n; ++i) sum += p[i];
  for (double v : lanes) sum += v;
  return sum;
}

VMO_ML_CLONES
void GatherEveryOther(float* __restrict out, const float* __restrict in, size_t n) {
  for (size_t j = 0; j < n; ++j) out[j] = in[2 * j];
}

VMO_ML_CLONES
void WeighPixelTriples(float* __restrict out, size_t n, const float* __restrict row, const int* first, const float* w, int taps) {
  typedef float v4f __attribute__((vector_size(16)));
  for (size_t x = 0; x < n; ++x) {
    // One four-float load per cell covers its three channels.
    const float* s = row + static_cast<size_t>(first[x]) * 3;
    const float* wx = w + x * static_cast<size_t>(taps);
    v4f sum{};
    for (int k = 0; k < taps; ++k, s += 3) {
      v4f v;
      std::memcpy(&v, s, sizeof v);
      sum += wx[k] * v;
    }
    std::memcpy(out + 4 * x, &sum, sizeof sum);
  }
}

VMO_ML_CLONES
void WeightBytes(float* __restrict acc, const uint8_t* __restrict src, size_t n, float w, bool first) {
  if (first) {
    for (size_t i = 0; i < n; ++i) acc[i] = w * static_cast<float>(src[i]);
  } else {
    for (size_t i = 0; i < n; ++i) acc[i] += w * static_cast<float>(src[i]);
  }
}

VMO_ML_CLONES
void ReluInPlace(float* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

VMO_ML_CLONES
void Relu6InPlace(float* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = std::min(std::max(data[i], 0.0f), 6.0f);
}

VMO_ML_CLONES
void LerpColumns(float* __restrict out, int outW, const float* __restrict src, const int* x0, const int* dx, const float* fx) {
  for (int x = 0; x < outW; ++x) {
    const float* s = src + x0[x];
    out[x] = s[0] + (s[dx[x]] - s[0]) * fx[x];
  }
}

VMO_ML_CLONES
void LerpRows(float* __restrict out, size_t n, const float* __restrict top, const float* __restrict bottom, float fy) {
  for (size_t x = 0; x < n; ++x) out[x] = top[x] + (bottom[x] - top[x]) * fy;
}

VMO_ML_CLONES
void LerpRowsToBytes(uint8_t* __restrict out, size_t n, const float* __restrict top, const float* __restrict bottom, float fy) {
  typedef uint8_t v32b __attribute__((vector_size(32)));
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    v8 t, b;
    load8(t, top + x);
    load8(b, bottom + x);
    v8 v = (t + (b - t) * fy) * 255.0f + 0.5f;
    v = v < 0.0f ? v8{} : v;
    v = v > 255.0f ? v8{} + 255.0f : v;
    // The low byte of each whole number, picked with one byte shuffle.
    const v8i whole = __builtin_convertvector(v, v8i);
    v32b bytes;
    std::memcpy(&bytes, &whole, sizeof bytes);
    bytes = __builtin_shuffle(bytes, v32b{0, 4, 8, 12, 16, 20, 24, 28});
    std::memcpy(out + x, &bytes, 8);
  }
  for (; x < n; ++x) out[x] = static_cast<uint8_t>(std::clamp((top[x] + (bottom[x] - top[x]) * fy) * 255.0f + 0.5f, 0.0f, 255.0f));
}

VMO_ML_CLONES
void HardSwishInPlace(float* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float x = data[i];
    const float gate = x + 3.0f < 0.0f ? 0.0f : (x + 3.0f > 6.0f ? 6.0f : x + 3.0f);
    data[i] = x * gate * (1.0f / 6.0f);
  }
}

namespace {

// 1 / (1 + exp(-x)) for a vector of values: exp(-x) = 2^k * exp(r), r = -x - k ln2 in [-ln2/2, ln2/2],
// with a degree-6 polynomial for exp(r); |x| beyond 88 saturates. Always inlined, so each width
// takes the caller's target and its multiply-adds fuse alike.
template <typename V, typename VI>
__attribute__((always_inline)) inline void sigmoidOf(V& x) {
  constexpr float kLog2e = 1.44269504088896341f, kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding and taking it away rounds to nearest
  V t = -x;
  t = t > 88.0f ? V{} + 88.0f : t;
  t = t < -88.0f ? V{} - 88.0f : t;
  const V k = (t * kLog2e + kRound) - kRound;
  const V r = (t - k * kLn2Hi) - k * kLn2Lo;
  V p = V{} + 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  // 2^k through the exponent bits; k stays within -127..127 after the clamp.
  const VI bits = (__builtin_convertvector(k, VI) + 127) << 23;
  V scale;
  std::memcpy(&scale, &bits, sizeof scale);
  x = 1.0f / (1.0f + p * scale);
}

inline void sigmoid8(v8& x) { sigmoidOf<v8, v8i>(x); }

}  // namespace

VMO_ML_CLONES
void SigmoidInPlace(float* data, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    v8 v;
    load8(v, data + i);
    sigmoid8(v);
    store8(data + i, v);
  }
  if (i < n) {  // the last few through a padded copy
    float tail[8] = {};
    std::memcpy(tail, data + i, (n - i) * sizeof(float));
    v8 v;
    load8(v, tail);
    sigmoid8(v);
    store8(tail, v);
    std::memcpy(data + i, tail, (n - i) * sizeof(float));
  }
}

// SigmoidInPlace sixteen values a step, for where its x86-64-v3 clone runs on a processor with
// 512-bit vectors: the same steps per value, so the same values; the last few through the clone.
__attribute__((target("avx512f,avx2,fma"))) void SigmoidInPlaceAvx512(float* data, size_t n) {
  typedef float v16 __attribute__((vector_size(64)));
  typedef int32_t v16i __attribute__((vector_size(64)));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v16 v;
    std::memcpy(&v, data + i, sizeof v);
    sigmoidOf<v16, v16i>(v);
    std::memcpy(data + i, &v, sizeof v);
  }
  if (i < n) SigmoidInPlace(data + i, n - i);
}

}  // namespace vmo::ml::kernels
