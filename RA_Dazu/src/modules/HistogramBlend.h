// Blending of a sample histogram into a long-term model, shared by the histogram node modules.
#pragma once

#include <cstddef>

// model = keep x model + scale x sample over n bins. The two arrays never overlap, which lets
// the compiler vectorise the pass.
inline void BlendHistogramBins(float* __restrict model, const float* __restrict sample, size_t n, float keep,
                               float scale) {
  for (size_t i = 0; i < n; ++i) model[i] = keep * model[i] + scale * sample[i];
}
