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

bool JbfAvx2Available();

}  // namespace vmo::detail
