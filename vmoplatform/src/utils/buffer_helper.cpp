// Scalers, the upside-down flip and the integer and floating-point BGR <-> YUV 4:2:0 conversions.
#include "utils/buffer_helper.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/buffer_helper_internal.h"
#include "utils/os.h"

namespace vmo {

namespace {

// Bilinear weights carry 11 fractional bits, so a weight of 1.0 is 2048. A byte times a full
// weight is at most 522240, well inside an int.
constexpr int kShift = 11;
constexpr int kOne = 1 << kShift;

// Destination extent of a scaler: floor(size * factor), 0 for anything that is not a positive size.
int ScaledSize(int size, double factor) {
  const double v = std::floor(double(size) * factor);
  // Written as a negated comparison so that NaN is refused too. The upper bound on the next line
  // keeps the conversion to int from overflowing. A size of 5 with factor 0.5 gives floor(2.5) =
  // 2.
  if (!(v >= 1.0)) return 0;
  return v > 1e9 ? 0 : int(v);
}

// Memory from os::AlignedMalloc has to go back through os::AlignedFree, not delete[].
struct AlignedDeleter {
  void operator()(void* p) const { os::AlignedFree(p); }
};
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedDeleter>;

// The elements are not constructed, so T must be a plain type like the ints used here, and each
// one must be written before it is read. Callers test the result for null.
template <typename T>
AlignedArray<T> AllocAligned(size_t count) {
  return AlignedArray<T>(static_cast<T*>(os::AlignedMalloc(16, count * sizeof(T))));
}

// Source index and weight pair for each destination position along one axis.
void BilinearTable(int dstSize, int srcSize, double factor, int* index, int* weights) {
  const double inv = 1.0 / factor;
  for (int d = 0; d < dstSize; ++d) {
    // Lines up pixel centres rather than corners. With factor 0.5, position 0 maps to 0.5 * 2 -
    // 0.5 = 0.5, which gives index 0 and the weights 1024 and 1024; position 1 maps to 2.5, which
    // gives index 2.
    const float s = float((d + 0.5) * inv - 0.5);
    const float fl = std::floor(s);
    const float f = s - fl;
    int i = int(fl);
    // Keeps both index and index + 1 inside the source, because the filters read the two
    // neighbours without a check. This needs srcSize to be at least 2.
    i = std::clamp(i, 0, srcSize - 2);
    index[d] = i;
    // Both weights are truncated separately, so a pair may add up to 2047 instead of 2048: a
    // fraction of 0.3 gives 1433 and 614.
    weights[2 * d] = int((1.0f - f) * float(kOne));
    weights[2 * d + 1] = int(f * float(kOne));
  }
}

// Row of the BGR side for output row `row`; a negative step walks a bottom-up picture.
inline ptrdiff_t BgrRowOffset(int row, int height, int step) {
  if (step >= 0) return ptrdiff_t(row) * step;
  // The picture pointer is the lowest address for either sign of step. With height 4 and step -30,
  // row 0 starts at byte 90 and row 3 at byte 0. The step is widened before it is negated, so even
  // the smallest int does not overflow.
  return ptrdiff_t(height - 1) * ptrdiff_t(-ptrdiff_t(step)) + ptrdiff_t(row) * step;
}

}  // namespace

namespace detail {

bool YuvArgsOk(const void* bgr, const void* y, const void* u, const void* v, int width, int height) {
  if (!bgr || !y || !u || !v) return false;
  // Both sides must be even because each chroma sample stands for a 2 x 2 block and the chroma
  // planes are addressed with half the width and height.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
  return true;
}

const unsigned char* BgrRow(const unsigned char* bgr, int row, int height, int step) {
  return bgr + BgrRowOffset(row, height, step);
}

// Converts pixels x0 to width - 1 of one row. All pointers refer to the start of the row, not to
// x0, so a caller can finish a row whose first part is already done. A null u means a row without
// chroma, and v is then not touched.
void BGRToYUV420Row_Int(const unsigned char* bgr, int x0, int width, unsigned char* y, unsigned char* u,
                        unsigned char* v) {
  const unsigned char* p = bgr + ptrdiff_t(x0) * 3;
  for (int x = x0; x < width; ++x, p += 3) {
    const int b = p[0], g = p[1], r = p[2];
    // Needs no clamp: black gives 16, and white gives (56228 >> 8) + 16 = 235.
    y[x] = static_cast<unsigned char>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    // Chroma comes from the even-column pixel alone; the neighbours are not averaged in.
    if (u && !(x & 1)) {
      // The shift rounds down for negative sums as well. The sum runs from -28432 to 28688, so the
      // result stays within 16 to 240 without a clamp.
      u[x >> 1] = static_cast<unsigned char>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[x >> 1] = static_cast<unsigned char>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

}  // namespace detail

void ResizeSqrPixel_NN(const unsigned char* src, int srcWidth, int srcHeight, int srcStep, unsigned char* dst,
                       int dstStep, double fx, double fy, int pixelSize) {
  const int dw = ScaledSize(srcWidth, fx), dh = ScaledSize(srcHeight, fy);
  // Three bytes are copied per pixel, so a smaller pixelSize is refused. On any refusal the
  // destination is left untouched.
  if (!src || !dst || dw == 0 || dh == 0 || pixelSize < 3) return;
  const double ifx = 1.0 / fx, ify = 1.0 / fy;
  // Column offsets once per call rather than a division per pixel.
  std::vector<ptrdiff_t> cols(static_cast<size_t>(dw));
  for (int j = 0; j < dw; ++j) {
    // Takes the source column at or before the exact position: factor 0.5 picks columns 0, 2, 4,
    // and factor 2 picks 0, 0, 1, 1. The clamp keeps rounding in the inverse factor from reaching
    // past the last column.
    int sx = int(std::floor(j * ifx));
    cols[j] = ptrdiff_t(std::clamp(sx, 0, srcWidth - 1)) * pixelSize;
  }
  for (int i = 0; i < dh; ++i) {
    const int sy = std::clamp(int(std::floor(i * ify)), 0, srcHeight - 1);
    const unsigned char* s = src + ptrdiff_t(sy) * srcStep;
    unsigned char* d = dst + ptrdiff_t(i) * dstStep;
    for (int j = 0; j < dw; ++j, d += pixelSize) {
      const unsigned char* sp = s + cols[j];
      // Only the first three bytes are written; with pixelSize 4 the fourth destination byte keeps
      // its old value.
      d[0] = sp[0];
      d[1] = sp[1];
      d[2] = sp[2];
    }
  }
}

// Same column and row choice as ResizeSqrPixel_NN, for one byte per pixel; steps are in bytes.
void ResizeSqrPixel_NN_C1(const unsigned char* src, int srcWidth, int srcHeight, int srcStep, unsigned char* dst,
                          int dstStep, double fx, double fy) {
  const int dw = ScaledSize(srcWidth, fx), dh = ScaledSize(srcHeight, fy);
  if (!src || !dst || dw == 0 || dh == 0) return;
  const double ifx = 1.0 / fx, ify = 1.0 / fy;
  std::vector<int> cols(static_cast<size_t>(dw));
  for (int j = 0; j < dw; ++j) cols[j] = std::clamp(int(std::floor(j * ifx)), 0, srcWidth - 1);
  for (int i = 0; i < dh; ++i) {
    const int sy = std::clamp(int(std::floor(i * ify)), 0, srcHeight - 1);
    const unsigned char* s = src + ptrdiff_t(sy) * srcStep;
    unsigned char* d = dst + ptrdiff_t(i) * dstStep;
    for (int j = 0; j < dw; ++j) d[j] = s[cols[j]];
  }
}

// Horizontal pass: writes dstWidth * channels values, already shifted back to the 0 to 255 scale.
// It reads the pixel after left[x] too, so left[x] may be at most the source width minus 2.
// Neighbours 100 and 200 with weights 1024 and 1024 give 307200 >> 11 = 150.
void ResizeRowH_8u(const unsigned char* src, int channels, const int* left, const int* weights, int dstWidth,
                   int32_t* out) {
  for (int x = 0; x < dstWidth; ++x) {
    const unsigned char* a = src + ptrdiff_t(left[x]) * channels;
    const unsigned char* b = a + channels;
    const int w0 = weights[2 * x], w1 = weights[2 * x + 1];
    for (int c = 0; c < channels; ++c) *out++ = (a[c] * w0 + b[c] * w1) >> kShift;
  }
}

// Vertical pass over two rows from ResizeRowH_8u; count is in channel values, not pixels.
void ResizeBlendRows_8u(const int32_t* top, const int32_t* bottom, int w0, int w1, int count, unsigned char* dst) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<unsigned char>((w0 * top[i] + w1 * bottom[i]) >> kShift);
}

void ResizeSqrPixel_8u_C4R_OP2_2(const unsigned char* src, int srcWidth, int srcHeight, int srcStep,
                                 unsigned char* dst, int dstStep, double fx, double fy) {
  const int dw = ScaledSize(srcWidth, fx), dh = ScaledSize(srcHeight, fy);
  // BilinearTable needs two source pixels along each axis, so a source one pixel wide or high is
  // refused.
  if (!src || !dst || dw == 0 || dh == 0 || srcWidth < 2 || srcHeight < 2) return;
  constexpr int kCh = 4;
  auto xIndex = AllocAligned<int>(size_t(dw));
  auto xWeights = AllocAligned<int>(size_t(dw) * 2);
  auto yIndex = AllocAligned<int>(size_t(dh));
  auto yWeights = AllocAligned<int>(size_t(dh) * 2);
  auto rowA = AllocAligned<int32_t>(size_t(dw) * kCh);
  auto rowB = AllocAligned<int32_t>(size_t(dw) * kCh);
  if (!xIndex || !xWeights || !yIndex || !yWeights || !rowA || !rowB) return;
  BilinearTable(dw, srcWidth, fx, xIndex.get(), xWeights.get());
  BilinearTable(dh, srcHeight, fy, yIndex.get(), yWeights.get());

  // Two filtered source rows; either may be carried over to the next destination row.
  int32_t* rows[2] = {rowA.get(), rowB.get()};
  // -1 matches no source row, so both slots start out empty.
  int held[2] = {-1, -1};
  // Filters srcRow into a slot unless one holds it already, sparing the slot that holds `keep`.
  auto filtered = [&](int srcRow, int keep) -> int {
    for (int s = 0; s < 2; ++s)
      if (held[s] == srcRow) return s;
    // Overwrites the slot that does not hold the partner row, so fetching one row of a pair cannot
    // destroy the other.
    const int slot = held[0] == keep ? 1 : 0;
    ResizeRowH_8u(src + ptrdiff_t(srcRow) * srcStep, kCh, xIndex.get(), xWeights.get(), dw, rows[slot]);
    held[slot] = srcRow;
    return slot;
  };
  for (int y = 0; y < dh; ++y) {
    const int sy = yIndex[y];
    // Neighbouring output rows often share source rows. When sy goes from 0 to 1, row 1 is still
    // in slot 1 and becomes the top, and only row 2 is filtered, into slot 0.
    const int top = filtered(sy, sy + 1);
    const int bottom = filtered(sy + 1, sy);
    ResizeBlendRows_8u(rows[top], rows[bottom], yWeights[2 * y], yWeights[2 * y + 1], dw * kCh,
                       dst + ptrdiff_t(y) * dstStep);
  }
}

// Reverses the order of the rows in place; the pixels within a row keep their order. Rows are
// tightly packed and scratch must hold rowBytes bytes. Of five rows, 0 and 4 and then 1 and 3
// change places, while row 2 stays.
void HFlip(unsigned char* data, int rowBytes, int rows, unsigned char* scratch) {
  if (!data || !scratch || rowBytes <= 0 || rows < 2) return;
  for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    unsigned char* a = data + ptrdiff_t(top) * rowBytes;
    unsigned char* b = data + ptrdiff_t(bottom) * rowBytes;
    std::memcpy(scratch, a, size_t(rowBytes));
    std::memcpy(a, b, size_t(rowBytes));
    std::memcpy(b, scratch, size_t(rowBytes));
  }
}

bool BGRToYUV420(const unsigned char* bgr, unsigned char** planes, int width, int height, int step) {
  // Feature 7 of the image library is SSE4.2.
  static const bool haveSse = cv::checkHardwareSupport(CV_CPU_SSE4_2);
  // The check runs once, on the first call, and the choice then holds for the whole process.
  return haveSse ? BGRToYUV420_SSEOpt(bgr, planes, width, height, step)
                 : BGRToYUV420_Int(bgr, planes, width, height, step);
}

bool BGRToYUV420_Int(const unsigned char* bgr, unsigned char** planes, int width, int height, int step) {
  if (!planes || !detail::YuvArgsOk(bgr, planes[0], planes[1], planes[2], width, height)) return false;
  const ptrdiff_t cw = width / 2;
  for (int row = 0; row < height; ++row) {
    const bool chroma = !(row & 1);
    // The planes have no padding: width bytes per luma row, half that per chroma row. Odd rows
    // pass null for chroma, so rows 0 and 2 fill chroma rows 0 and 1.
    detail::BGRToYUV420Row_Int(detail::BgrRow(bgr, row, height, step), 0, width, planes[0] + ptrdiff_t(row) * width,
                               chroma ? planes[1] + (row / 2) * cw : nullptr,
                               chroma ? planes[2] + (row / 2) * cw : nullptr);
  }
  return true;
}

bool BGRToYUV420_Float(const unsigned char* bgr, unsigned char** planes, int width, int height, int step) {
  if (!planes || !detail::YuvArgsOk(bgr, planes[0], planes[1], planes[2], width, height)) return false;
  const ptrdiff_t cw = width / 2;
  for (int row = 0; row < height; ++row) {
    const unsigned char* p = detail::BgrRow(bgr, row, height, step);
    unsigned char* y = planes[0] + ptrdiff_t(row) * width;
    unsigned char* u = planes[1] + (row / 2) * cw;
    unsigned char* v = planes[2] + (row / 2) * cw;
    for (int x = 0; x < width; ++x, p += 3) {
      const double b = p[0], g = p[1], r = p[2];
      // The conversion to int drops the fraction without rounding, so results can differ from the
      // integer form: pure red gives 65 + 16 = 81 here and 82 there.
      y[x] = static_cast<unsigned char>(int(0.257 * r + 0.504 * g + 0.098 * b) + 16);
      if (!(row & 1) && !(x & 1)) {
        // Truncation is towards zero, while the integer form's shift rounds down. For red and
        // green at 255 and blue at 0 this gives -111 + 128 = 17, against 16 there.
        const int uu = std::min(int(-0.148 * r - 0.291 * g + 0.439 * b), 127);
        const int vv = std::min(int(0.439 * r - 0.368 * g - 0.071 * b), 127);
        u[x >> 1] = static_cast<unsigned char>(uu + 128);
        v[x >> 1] = static_cast<unsigned char>(vv + 128);
      }
    }
  }
  return true;
}

bool YUV420ToBGR(const unsigned char** planes, unsigned char* bgr, int width, int height, int step) {
  return YUV420ToBGR_Int(planes, bgr, width, height, step);
}

bool YUV420ToBGR_Int(const unsigned char** planes, unsigned char* bgr, int width, int height, int step) {
  if (!planes || !detail::YuvArgsOk(bgr, planes[0], planes[1], planes[2], width, height)) return false;
  const ptrdiff_t cw = width / 2;
  // Needed because input outside the nominal range overshoots: a luma of 255 with neutral chroma
  // comes to 278, and a luma below 16 goes negative.
  auto clamp8 = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
  for (int row = 0; row < height; ++row) {
    const unsigned char* y = planes[0] + ptrdiff_t(row) * width;
    const unsigned char* u = planes[1] + (row / 2) * cw;
    const unsigned char* v = planes[2] + (row / 2) * cw;
    unsigned char* p = bgr + BgrRowOffset(row, height, step);
    for (int x = 0; x < width; ++x, p += 3) {
      const int c = 298 * (y[x] - 16);
      // The four pixels of a 2 x 2 block share one chroma sample, without interpolation. A stored
      // 128 means no colour, so all three channels then come out equal.
      const int d = u[x >> 1] - 128, e = v[x >> 1] - 128;
      p[0] = clamp8((c + 516 * d + 128) >> 8);
      p[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
      p[2] = clamp8((c + 409 * e + 128) >> 8);
    }
  }
  return true;
}

}  // namespace vmo
