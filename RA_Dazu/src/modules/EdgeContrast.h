// EdgeContrast: the colour distances between neighbouring pixels and the contrast weights
// gamma * exp(distance * divider * beta) shared by the colour-contrast edge modules.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ue/ParamMap.h"

class EdgeHistory2;

namespace edge_contrast {

// Two packed 8-bit BGR pixels: the L1 distance, or the squared Euclidean one (not its root).
inline int Distance(const uint8_t* a, const uint8_t* b, bool l1) {
  const int db = a[0] - b[0], dg = a[1] - b[1], dr = a[2] - b[2];
  return l1 ? std::abs(db) + std::abs(dg) + std::abs(dr) : db * db + dg * dg + dr * dr;
}

// Columns [1, width) of one row: horizontal[c] is the distance of pixel c to pixel c - 1 of
// `row`, vertical[c] its distance to pixel c of `above`; column 0 is not written. With
// `wantSum`, returns the row's share of the adaptive scale: the sum of both distances (L1) or of
// their square roots (Euclidean lengths); otherwise 0.
float DistanceRow(const uint8_t* row, const uint8_t* above, float* horizontal, float* vertical,
                  int width, bool l1, bool wantSum);

// The adaptive scale -1 / (2 x mean length) over the 2 (h - 1)(w - 1) neighbour pairs of an
// h x w picture, from the sum of their lengths; `current` when the sum is 0.
float AdaptiveBeta(int width, int height, double total, float current);

// out[i] += gamma * exp(distance[i] * divider[i] * b) for i in [0, count), where b is
// `handBeta` where `hand` is given and hand[i] > 0, else `beta`.
void AddWeights(float* out, const float* distance, const float* divider, const float* hand,
                float beta, float handBeta, float gamma, int count);
// The same four lanes at a time with the four-lane exponential (the last bits may differ); the
// tail that does not fill four lanes as above.
void AddWeights4(float* out, const float* distance, const float* divider, const float* hand,
                 float beta, float handBeta, float gamma, int count);

// An edge history from the module's map, sized width x height: "width" and "height" size the
// module and its history alike, and the planes follow the frames.
std::unique_ptr<EdgeHistory2> SizedEdgeHistory(const ParamMap& params, int width, int height);

}  // namespace edge_contrast
