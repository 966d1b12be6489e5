// Reduced-size blur, alpha smoothing and integer row blends.
#include "effects/effect_kernels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace vmoseg {

// The matrix does not own the memory: writes through it reach the caller's buffer, which must
// outlive the view.
cv::Mat view(const VmoSegBuf& b, int rows, int cols, int type) { return cv::Mat(rows, cols, type, b.data); }

bool usable(const VmoSegBuf* b) { return b && b->data && b->width > 0 && b->height > 0; }

bool sameSize(const VmoSegBuf* a, const VmoSegBuf* b) {
  return usable(a) && usable(b) && a->width == b->width && a->height == b->height;
}

// The result is odd, as GaussianBlur requires: strength 5 gives 13, 0 counts as 1 and gives 5, and
// 50 counts as 10 and gives 23.
int blur_kernel_size(int strength) { return 2 * std::clamp(strength, 1, 10) + 3; }

cv::Mat quarter_blur(const cv::Mat& src, int k) {
  // cvRound rounds halves to even, as the reduced size asks; never below one pixel.
  cv::Size small(std::max(1, cvRound(src.cols * 0.25)), std::max(1, cvRound(src.rows * 0.25)));
  cv::Mat tiny;
  // Shrinking first makes a small kernel reach far: 640x480 becomes 160x120, where a kernel of 5
  // covers about 20 original pixels. A width of 10 gives 2.5, rounded to 2.
  cv::resize(src, tiny, small, 0, 0, cv::INTER_LINEAR);
  cv::blur(tiny, tiny, cv::Size(k, k));
  cv::GaussianBlur(tiny, tiny, cv::Size(k, k), 0, 0);
  cv::Mat out;
  // The result is newly allocated with its rows back to back, which the YUY2 blur relies on when
  // it walks it through one flat pointer.
  cv::resize(tiny, out, src.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Mat smooth_alpha(const cv::Mat& alpha, int m) {
  cv::Mat out;
  cv::blur(alpha, out, cv::Size(m, m));
  return out;
}

namespace {

// floor(x / 255) for x up to 255 x 255, without a division.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// o = (f x w + b x (255 - w)) / 255 over a flat run of samples, each with its own weight. Every
// intermediate fits 16 bits, so the loop vectorises on 16-bit lanes.
void blendFlat(const uint8_t* f, const uint8_t* b, const uint8_t* w, uint8_t* o, int n) {
  for (int i = 0; i < n; ++i) {
    const uint16_t wi = w[i];
    // The weights sum to 255, so x is at most 255 x 255 = 65025 and the sum in the next line at
    // most 65280. With f 200, b 100 and w 128, x is 38300 and the result (38300 + 1 + 149) >> 8 =
    // 150.
    const uint16_t x = uint16_t(f[i] * wi + b[i] * uint16_t(255 - wi));
    o[i] = uint8_t(uint16_t(x + 1 + (x >> 8)) >> 8);
  }
}

// Weights of one row repeated for each of n interleaved channels.
const uint8_t* expandWeights(const uint8_t* w, int cols, int n, std::vector<uint8_t>& buf) {
  // One channel needs no copy, so the result is either the alpha row itself or buf, valid until
  // buf is next resized.
  if (n == 1) return w;
  buf.resize(size_t(cols) * n);
  uint8_t* e = buf.data();
  for (int x = 0; x < cols; ++x)
    for (int c = 0; c < n; ++c) e[n * x + c] = w[x];
  return e;
}

}  // namespace

void blend_rgba_rows(const cv::Mat& fg, const cv::Mat& bg, const cv::Mat& a, cv::Mat& out, int cols, bool opaque) {
  parallel_rows(fg.rows, [&](int r0, int r1) {
    // Scratch buffers belong to one block of rows, so workers share none, and later rows of the
    // block reuse them.
    std::vector<uint8_t> weights, row(size_t(cols) * 3);
    for (int r = r0; r < r1; ++r) {
      const uint8_t* w = a.ptr<uint8_t>(r);
      blendFlat(fg.ptr<uint8_t>(r), bg.ptr<uint8_t>(r), expandWeights(w, cols, 3, weights), row.data(), cols * 3);
      // Wraps the output row with the size and type the conversion produces, so cvtColor fills it
      // directly instead of allocating.
      cv::Mat o(1, cols, CV_8UC4, out.ptr<uint8_t>(r));
      cv::cvtColor(cv::Mat(1, cols, CV_8UC3, row.data()), o, cv::COLOR_BGR2BGRA);  // fourth channel 255
      if (!opaque) {
        uint8_t* op = out.ptr<uint8_t>(r);
        for (int x = 0; x < cols; ++x) op[4 * x + 3] = w[x];
      }
    }
  });
}

void blend_rows(const cv::Mat& fg, const cv::Mat& bg, const cv::Mat& a, cv::Mat& out, int cols, int n) {
  parallel_rows(fg.rows, [&](int r0, int r1) {
    std::vector<uint8_t> weights;
    for (int r = r0; r < r1; ++r) {
      // The weights are repeated per channel so that blendFlat can treat the row as plain samples,
      // whatever n is.
      const uint8_t* w = expandWeights(a.ptr<uint8_t>(r), cols, n, weights);
      blendFlat(fg.ptr<uint8_t>(r), bg.ptr<uint8_t>(r), w, out.ptr<uint8_t>(r), cols * n);
    }
  });
}

void blend_yuy2_luma_rows(const uint8_t* in, const uint8_t* blurred, const uint8_t* a, uint8_t* out, int width,
                          int rows) {
  parallel_rows(rows, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      for (int x = 0; x < width; ++x) {
        // px counts pixels and p bytes: at width 4, row 1, column 2, px is 6 and p is 12. Byte p
        // holds luma and p + 1 chroma.
        const size_t px = size_t(r) * width + x, p = 2 * px;
        const uint32_t w = a[px];
        out[p] = uint8_t(div255(in[p] * w + blurred[p] * (255 - w)));
        out[p + 1] = in[p + 1];
      }
    }
  });
}

void blend_yuy2_rows(const uint8_t* image, const uint8_t* background, const uint8_t* a, uint8_t* out, int width,
                     int rows) {
  parallel_rows(rows, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      for (int x = 0; x < width; ++x) {
        const size_t px = size_t(r) * width + x, p = 2 * px;
        const uint32_t w = a[px], iw = 255 - w;
        out[p] = uint8_t(div255(image[p] * w + background[p] * iw));
        // The first pixel of a pair writes both chroma bytes, its own and the one at p + 3
        // belonging to its neighbour. The second pixel then writes luma only, so each byte is
        // written once.
        if ((x & 1) == 0) {
          out[p + 1] = uint8_t(div255(image[p + 1] * w + background[p + 1] * iw));
          out[p + 3] = uint8_t(div255(image[p + 3] * w + background[p + 3] * iw));
        }
      }
    }
  });
}

}  // namespace vmoseg
