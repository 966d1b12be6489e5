// Convolution inner loops written for the compiler's vectoriser (GCC vector extensions and plain
// loops); each is compiled twice, for AVX2+FMA and for the baseline, and chosen at load time.
#include "engine/conv_kernels.h"

#include <cstring>

namespace vmo::ml::kernels {

namespace {
typedef float v8 __attribute__((vector_size(32)));
}  // namespace

#define VMO_ML_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))

VMO_ML_CLONES
void PointwiseTile(const float* in, size_t inStride, int inChannels, const float* packedWeights, const float* bias,
                   float* out, size_t outStride, int rows) {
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
  const v8 acc[4][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}};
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

VMO_ML_CLONES
void ReluInPlace(float* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

VMO_ML_CLONES
void HardSwishInPlace(float* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float x = data[i];
    const float gate = x + 3.0f < 0.0f ? 0.0f : (x + 3.0f > 6.0f ? 6.0f : x + 3.0f);
    data[i] = x * gate * (1.0f / 6.0f);
  }
}

}  // namespace vmo::ml::kernels
