// NHWC loops: channel blocks of eight in vector registers where the channel count allows, plain
// per-channel loops otherwise (the shipped models' channel counts are all multiples of eight).
#include "engine/nhwc_kernels.h"

#include <algorithm>
#include <cstring>

namespace vmo::ml::kernels {

namespace {
typedef float v8 __attribute__((vector_size(32)));
typedef float v4 __attribute__((vector_size(16)));

inline void loadNhwc8(v8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void storeNhwc8(float* p, const v8& v) { std::memcpy(p, &v, sizeof v); }
inline void load4(v4& v, const float* p) { std::memcpy(&v, p, sizeof v); }
}  // namespace

// Exported like the planar kernels: a local clone would be resolved before a sanitizer is up.
#define VMO_ML_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))

VMO_ML_CLONES
void ScaleChannelsNhwc(float* out, const float* x, const float* scale, const float* y, size_t pixels, int channels) {
  const size_t c = static_cast<size_t>(channels);
  if (c % 8 == 0) {
    for (size_t p = 0; p < pixels; ++p)
      for (size_t k = 0; k < c; k += 8) {
        const size_t at = p * c + k;
        v8 xv, s;
        loadNhwc8(xv, x + at);
        loadNhwc8(s, scale + k);
        v8 r = xv * s;
        if (y) {
          v8 yv;
          loadNhwc8(yv, y + at);
          r += yv;
        }
        storeNhwc8(out + at, r);
      }
    return;
  }
  for (size_t p = 0; p < pixels; ++p)
    for (size_t k = 0; k < c; ++k) out[p * c + k] = x[p * c + k] * scale[k] + (y ? y[p * c + k] : 0.0f);
}

VMO_ML_CLONES
void AddChannelSumsNhwc(double* sums, float* rowSums, const float* a, const float* b, size_t pixels, int channels) {
  const size_t c = static_cast<size_t>(channels);
  if (c % 8 == 0) {
    // Per channel vector, four running sums over every fourth pixel stay in registers.
    for (size_t k = 0; k < c; k += 8) {
      v8 r[4] = {};
      size_t p = 0;
      for (; p + 4 <= pixels; p += 4)
        for (size_t i = 0; i < 4; ++i) {
          v8 av;
          loadNhwc8(av, a + (p + i) * c + k);
          if (b) {
            v8 bv;
            loadNhwc8(bv, b + (p + i) * c + k);
            av += bv;
          }
          r[i] += av;
        }
      for (; p < pixels; ++p) {
        v8 av;
        loadNhwc8(av, a + p * c + k);
        if (b) {
          v8 bv;
          loadNhwc8(bv, b + p * c + k);
          av += bv;
        }
        r[0] += av;
      }
      storeNhwc8(rowSums + k, (r[0] + r[1]) + (r[2] + r[3]));
    }
  } else {
    std::fill_n(rowSums, c, 0.0f);
    for (size_t p = 0; p < pixels; ++p)
      for (size_t k = 0; k < c; ++k) rowSums[k] += a[p * c + k] + (b ? b[p * c + k] : 0.0f);
  }
  for (size_t k = 0; k < c; ++k) sums[k] += rowSums[k];
}

VMO_ML_CLONES
void LerpPixelsNhwc(float* out, int outW, int channels, const float* src, const int* x0, const int* x1, const float* fx) {
  const size_t c = static_cast<size_t>(channels);
  for (int x = 0; x < outW; ++x) {
    const float* a = src + static_cast<size_t>(x0[x]) * c;
    const float* b = src + static_cast<size_t>(x1[x]) * c;
    float* o = out + static_cast<size_t>(x) * c;
    const float f = fx[x];
    size_t k = 0;
    for (; k + 8 <= c; k += 8) {
      v8 av, bv;
      loadNhwc8(av, a + k);
      loadNhwc8(bv, b + k);
      storeNhwc8(o + k, av + (bv - av) * f);
    }
    for (; k < c; ++k) o[k] = a[k] + (b[k] - a[k]) * f;
  }
}

VMO_ML_CLONES
void PixelProductsNhwc(float* out, const float* in, size_t pixels, int inChannels, const float* packed, const float* bias, int outs,
                       int paddedOuts) {
  const size_t ci = static_cast<size_t>(inChannels), np = static_cast<size_t>(paddedOuts);
  size_t first = 0;
  if (outs == 4 && ci % 4 == 0) {
    // Two pixels per vector (lanes 0-3 and 4-7 hold their four outputs): four input channels of
    // both are loaded together and each spread over its half in turn, so every multiply-add does
    // eight useful products. Four pixel pairs and two sums each keep eight sums independent.
    v4 b4;
    load4(b4, bias);
    const v8 b = __builtin_shufflevector(b4, b4, 0, 1, 2, 3, 0, 1, 2, 3);
    for (; first + 8 <= pixels; first += 8) {
      const float* x = in + first * ci;
      v8 a[4][2];
      for (auto& q : a) q[0] = b, q[1] = v8{};
      for (size_t k = 0; k < ci; k += 4) {
        v8 w[4];
        for (size_t j = 0; j < 4; ++j) {
          v4 w4;
          load4(w4, packed + (k + j) * 4);
          w[j] = __builtin_shufflevector(w4, w4, 0, 1, 2, 3, 0, 1, 2, 3);
        }
        for (size_t q = 0; q < 4; ++q) {
          v4 lo, hi;
          load4(lo, x + 2 * q * ci + k);
          load4(hi, x + (2 * q + 1) * ci + k);
          const v8 v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
          a[q][0] += __builtin_shufflevector(v, v, 0, 0, 0, 0, 4, 4, 4, 4) * w[0];
          a[q][1] += __builtin_shufflevector(v, v, 1, 1, 1, 1, 5, 5, 5, 5) * w[1];
          a[q][0] += __builtin_shufflevector(v, v, 2, 2, 2, 2, 6, 6, 6, 6) * w[2];
          a[q][1] += __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7) * w[3];
        }
      }
      for (size_t q = 0; q < 4; ++q) storeNhwc8(out + (first + 2 * q) * 4, a[q][0] + a[q][1]);
    }
  }
  // Eight pixels at a time share each weight load and give eight independent sums.
  constexpr size_t kBlock = 8;
  for (size_t p = first; p < pixels; p += kBlock) {
    const size_t count = std::min(kBlock, pixels - p);
    const float* x = in + p * ci;
    for (size_t n = 0; n < np; n += 4) {
      v4 b;
      load4(b, bias + n);
      v4 a[kBlock];
      for (v4& v : a) v = b;
      const float* wp = packed + n;
      if (count == kBlock) {
        for (size_t k = 0; k < ci; ++k) {
          v4 wv;
          load4(wv, wp + k * np);
          for (size_t i = 0; i < kBlock; ++i) a[i] += x[i * ci + k] * wv;
        }
      } else {
        for (size_t k = 0; k < ci; ++k) {
          v4 wv;
          load4(wv, wp + k * np);
          for (size_t i = 0; i < count; ++i) a[i] += x[i * ci + k] * wv;
        }
      }
      const size_t keep = std::min<size_t>(4, static_cast<size_t>(outs) - n);
      for (size_t i = 0; i < count; ++i) std::memcpy(out + (p + i) * static_cast<size_t>(outs) + n, &a[i], sizeof(float) * keep);
    }
  }
}

}  // namespace vmo::ml::kernels
