// Inner loops over NHWC tensors (channels innermost) for the operations the XNNPACK runner computes
// itself; built for x86-64-v3 and for the baseline processor like the planar kernels.
#pragma once

#include <cstddef>

namespace vmo::ml::kernels {

// out[p][c] = x[p][c] * scale[c] (+ y[p][c] when `y` is not null) for `pixels` pixels.
void ScaleChannelsNhwc(float* out, const float* x, const float* scale, const float* y, size_t pixels, int channels);

// sums[c] += sum over the pixels of a[p][c] (+ b[p][c] when `b` is not null); `rowSums` holds
// `channels` floats of scratch.
void AddChannelSumsNhwc(double* sums, float* rowSums, const float* a, const float* b, size_t pixels, int channels);

// One row of a bilinear resize along x: out[x][c] = s[x0][c] + (s[x1][c] - s[x0][c]) * fx[x].
void LerpPixelsNhwc(float* out, int outW, int channels, const float* src, const int* x0, const int* x1, const float* fx);

// out[p][n] = bias[n] + sum over ci of in[p][ci] * packed[ci][n], n < outs, with `packed` holding
// `paddedOuts` (outs rounded up to 4) columns per input channel.
void PixelProductsNhwc(float* out, const float* in, size_t pixels, int inChannels, const float* packed, const float* bias, int outs,
                       int paddedOuts);

}  // namespace vmo::ml::kernels
