// EdgeContrast: distance rows, the adaptive scale and the scalar and four-lane weight loops.
#include "modules/EdgeContrast.h"

#include <cmath>
#include <string>

#include "modules/EdgeHistory2.h"

#include "modules/VectorExp.h"

namespace edge_contrast {

float DistanceRow(const uint8_t* row, const uint8_t* above, float* horizontal, float* vertical,
                  int width, bool l1, bool wantSum) {
  float sum = 0.0f;
  // Column 0 has no left neighbour, and p - 3 would reach before the row.
  for (int c = 1; c < width; ++c) {
    const uint8_t* p = row + 3 * c;
    const int dv = Distance(p, above + 3 * c, l1);
    const int dh = Distance(p, p - 3, l1);
    vertical[c] = float(dv);
    horizontal[c] = float(dh);
    if (wantSum) {
      // The root is taken for the sum only; the planes keep squared distances. With dh = 9 and dv
      // = 16 the sum grows by 7, while 9 and 16 are stored.
      sum += l1 ? float(dh + dv) : std::sqrt(float(dh)) + std::sqrt(float(dv));
    }
  }
  return sum;
}

float AdaptiveBeta(int width, int height, double total, float current) {
  if (total == 0.0) return current;
  // The factor 1 - width makes the result negative, so weights fall as distance grows. For a 3 x 3
  // picture with total 40, pairs is -4 and the scale -0.1, which is -1 / (2 x 5) for the mean
  // length 5 of 8 pairs.
  const int64_t pairs = int64_t(height - 1) * int64_t(1 - width);
  return float(pairs) / float(total);
}

void AddWeights(float* out, const float* distance, const float* divider, const float* hand,
                float beta, float handBeta, float gamma, int count) {
  for (int i = 0; i < count; ++i) {
    const float b = hand && hand[i] > 0.0f ? handBeta : beta;
    out[i] += gamma * std::exp(distance[i] * divider[i] * b);
  }
}

void AddWeights4(float* out, const float* distance, const float* divider, const float* hand,
                 float beta, float handBeta, float gamma, int count) {
  using namespace vector_exp;
  const Float4 beta4 = Splat(beta), handBeta4 = Splat(handBeta), gamma4 = Splat(gamma);
  const Float4 zero = Splat(0.0f);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    // The choice is made lane by lane, so one group of four can mix both scales.
    const Float4 b = hand ? (Load(hand + i) > zero ? handBeta4 : beta4) : beta4;
    const Float4 w = gamma4 * Exp4(Load(distance + i) * Load(divider + i) * b);
    Store(out + i, Load(out + i) + w);
  }
  // With count 10, two groups are done above and the last 2 elements here. A null hand must be
  // passed on as null, since an offset pointer would defeat the null test in AddWeights.
  AddWeights(out + i, distance + i, divider + i, hand ? hand + i : nullptr, beta, handBeta, gamma,
             count - i);
}

std::unique_ptr<EdgeHistory2> SizedEdgeHistory(const ParamMap& params, int width, int height) {
  // The sizes are overwritten in a copy, which leaves the caller's map as it was.
  ParamMap sized(params);
  sized["width"] = std::to_string(width);
  sized["height"] = std::to_string(height);
  return std::make_unique<EdgeHistory2>(sized);
}

}  // namespace edge_contrast
