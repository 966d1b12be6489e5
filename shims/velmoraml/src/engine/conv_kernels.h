// Convolution inner loops for the segmentation network (NCHW float), built for x86-64-v3 (AVX2,
// FMA) and for the baseline processor; the loader picks by the processor's features.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmo::ml::kernels {

// Output channels per pointwise register block; packed weights are [blocks][in][kPointwiseBlock].
constexpr int kPointwiseBlock = 4;
// Pixels per pointwise tile.
constexpr int kPointwiseTile = 16;

enum class TileActivation { None, Relu, Relu6, HardSwish };

// What happens to a tile's sums before they are stored: `act`, then plus the residual tile (same
// layout as the output, `residualStride` floats between planes) when there is one, then `post`.
struct TileEpilogue {
  TileActivation act = TileActivation::None;
  const float* residual = nullptr;
  size_t residualStride = 0;
  TileActivation post = TileActivation::None;
};

// out[r][p] = bias[r] + sum_ci w[ci][r] * in[ci][p] for r < rows (<= kPointwiseBlock) and
// kPointwiseTile pixels starting at in/out. `inStride`/`outStride`: floats between channel planes.
void PointwiseTile(const float* in, size_t inStride, int inChannels, const float* packedWeights, const float* bias,
                   float* out, size_t outStride, int rows, const TileEpilogue& epilogue);

// out[y][x] += sum over ky, kx of w[ky][kx] * padded[y * strideY + ky * dilationY][x * strideX + kx * dilationX]
// for an outH x outW plane (rows outW floats apart); `paddedStride`: floats between padded rows.
void ConvPlane(float* out, int outH, int outW, const float* padded, size_t paddedStride, const float* w, int kh, int kw,
               int strideY, int strideX, int dilationY, int dilationX);

// One output row of a single-plane window whose taps read consecutive floats (stride 1, or a
// strided row stored split by column phase): out[x] = bias + sum over t of w[t] * in[offsets[t] + x].
void WindowRow(float* out, int outW, const float* in, const size_t* offsets, const float* w, int taps, float bias);

// out[x] = sum over c < count of w[c] * in[c * inStride + x], for x < n.
void ChannelSum(float* out, int n, const float* in, size_t inStride, const float* w, int count);

// out = a + b, out = a * b, out = x * f and the sum of p (in double), over n values.
void AddArrays(float* out, const float* a, const float* b, size_t n);
void MulArrays(float* out, const float* a, const float* b, size_t n);
// out += a; out = x * f + y (one factor per call), over n values.
void AddInPlace(float* out, const float* a, size_t n);
void ScaleAddArrays(float* out, const float* x, float f, const float* y, size_t n);
void ScaleArray(float* out, const float* x, float f, size_t n);
double SumArray(const float* p, size_t n);

// out[j] = in[2 * j] for j < n.
void GatherEveryOther(float* out, const float* in, size_t n);

// out[4 * x + c] = sum over k < taps of w[x * taps + k] * row[(first[x] + k) * 3 + c] for c < 3 and
// x < n: weighted cells of a row of three-channel pixels; lane 3 of each output is scratch.
// `row` must have one readable float past its last pixel.
void WeighPixelTriples(float* out, size_t n, const float* row, const int* first, const float* w, int taps);

// acc[i] = w * src[i] when `first`, else acc[i] += w * src[i], for i < n.
void WeightBytes(float* acc, const uint8_t* src, size_t n, float w, bool first);

// max(x, 0), min(max(x, 0), 6) and x * min(max(x + 3, 0), 6) / 6, in place.
void ReluInPlace(float* data, size_t n);
void Relu6InPlace(float* data, size_t n);
void HardSwishInPlace(float* data, size_t n);
// A bilinear resize's two passes. Along a row: out[x] = a + (b - a) * fx[x] with a, b the source
// columns x0[x] and x0[x] + dx[x]. Across rows: out[x] = top[x] + (bottom[x] - top[x]) * fy.
void LerpColumns(float* out, int outW, const float* src, const int* x0, const int* dx, const float* fx);
void LerpRows(float* out, size_t n, const float* top, const float* bottom, float fy);
// The same blend of two rows of 0..1 values to 8 bits: (top + (bottom - top) * fy) * 255,
// rounded and clamped to 0..255.
void LerpRowsToBytes(uint8_t* out, size_t n, const float* top, const float* bottom, float fy);

// Whether the loader picks the x86-64-v3 clones of these kernels on this processor: hand-written
// passes that promise the clones' values to the bit run only then.
bool V3ClonesRun();
// Whether 512-bit vectors run: the hand-written passes' sixteen-wide forms, which give the values of
// their eight-wide ones, run only then (and only where those would).
bool Avx512Runs();

// 1 / (1 + exp(-x)) in place, within a few float rounding steps of the exact value.
void SigmoidInPlace(float* data, size_t n);
// The same values sixteen at a time; only where V3ClonesRun() and Avx512Runs().
void SigmoidInPlaceAvx512(float* data, size_t n);

}  // namespace vmo::ml::kernels
