// Building blocks shared by the blur and overlay effects: reduced-size blur, alpha smoothing and
// integer row blends over caller memory.
#pragma once

#include <opencv2/core/mat.hpp>

#include "vmo_seg.h"

namespace vmoseg {

// Caller memory viewed in place (rows back to back); no copy.
cv::Mat view(const VmoSegBuf& b, int rows, int cols, int type);
inline cv::Mat view(const VmoSegBuf& b, int type) { return view(b, b.height, b.width, type); }

// True when the buffer has data and a positive size.
bool usable(const VmoSegBuf* b);
// True when both are usable and of one width and height.
bool sameSize(const VmoSegBuf* a, const VmoSegBuf* b);

// Colour blur kernel of the layout-aware blur: 2 x strength + 3, strength limited to 1..10.
int blur_kernel_size(int strength);
// Blur at a quarter of the size (box then Gaussian, kernel k), enlarged back to src's size.
cv::Mat quarter_blur(const cv::Mat& src, int k);
// Normalised m x m box filter of the alpha.
cv::Mat smooth_alpha(const cv::Mat& alpha, int m);

// out = (fg x a + bg x (255 - a)) / 255 per channel; fg/bg 3 channels, out 4 channels whose fourth
// is 255 (opaque) or the weight.
void blend_rgba_rows(const cv::Mat& fg, const cv::Mat& bg, const cv::Mat& a, cv::Mat& out, int cols, bool opaque);
// The same for n interleaved channels in and out.
void blend_rows(const cv::Mat& fg, const cv::Mat& bg, const cv::Mat& a, cv::Mat& out, int cols, int n);
// YUY2 luma blend against a blurred copy; chroma bytes copied from `in`.
void blend_yuy2_luma_rows(const uint8_t* in, const uint8_t* blurred, const uint8_t* a, uint8_t* out, int width,
                          int rows);
// YUY2 overlay: luma per pixel, a pair's chroma with the weight of its first pixel. Width is even.
void blend_yuy2_rows(const uint8_t* image, const uint8_t* background, const uint8_t* a, uint8_t* out, int width,
                     int rows);

// Runs f(rowBegin, rowEnd) over [0, rows) on TBB workers, 16 rows a grain.
template <typename F>
void parallel_rows(int rows, F&& f);

}  // namespace vmoseg

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

template <typename F>
void vmoseg::parallel_rows(int rows, F&& f) {
  if (rows <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 16),
                    [&](const tbb::blocked_range<int>& r) { f(r.begin(), r.end()); });
}
