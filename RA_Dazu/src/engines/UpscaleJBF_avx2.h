// Eight-pixel AVX2 kernel of the joint-bilateral upscaler (one-channel guides).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmo::detail {

// Weighted means of the pixels (y, x) .. (y, x + 7). g and a point at (y, x) in the guide and the
// enlarged alpha; taps holds the sampled kernel entries in sample order; each lane weighs a
// neighbour by table[row + |difference|], row being rowOfSpread[spread of the lane's nine probe
// values at offsets -R, 0, R] or 0 when rowOfSpread is null. Every lane adds its samples in the
// order of the one-pixel loop, so the means equal it bit for bit. Call only when JbfAvx2Available().
template <int R, int S>
void JbfMeans8Avx2(const uint8_t* g, ptrdiff_t gStep, const uint8_t* a, ptrdiff_t aStep, const float* taps,
                   const float* table, const int32_t* rowOfSpread, float* means);

// Binarized decisions of the pixels (y, x) .. (y, x + 7) from approximate weights: lane l weighs
// the sample t by 2^(coef * d * d + logTaps[t]) (as JbfRangeWeights8Avx2 computes it) in place of
// table[row + d] * taps[t], d as in JbfMeans8Avx2. coef is coefs[k], k the number of
// spreadLimits[0..1] the spread of the lane's nine probe values reaches (0 without spreadLimits).
// Bit l of the result is set when that mean lies more than margin from 128 and its weights do not
// nearly vanish, values[l] then holding 255 above and 0 below. With margin covering the
// approximation's effect on the mean, every set lane decides as the exact mean does. Call only
// when JbfFmaAvailable().
template <int R, int S>
unsigned JbfDecided8Avx2(const uint8_t* g, ptrdiff_t gStep, const uint8_t* a, ptrdiff_t aStep, const float* logTaps,
                         const float* coefs, const int32_t* spreadLimits, float margin, uint8_t* values);

// The approximate weights 2^(coef * d * d + logTap) of eight differences d, as JbfDecided8Avx2 has them.
void JbfRangeWeights8Avx2(const int32_t* d, float coef, float logTap, float* weights);

bool JbfAvx2Available();
// AVX2 with fused multiply-add.
bool JbfFmaAvailable();

}  // namespace vmo::detail
