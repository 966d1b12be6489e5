// RectErosion: separable minimum filter over a rectangle, rows then columns.
#include "modules/RectErosion.h"

#include <algorithm>
#include <stdexcept>

void ErodeRect(const cv::Mat& src, cv::Mat& dst, int k, cv::Mat& scratch) {
  if (src.type() != CV_8UC1) throw std::invalid_argument("ErodeRect: the mask must be 8-bit one-channel");
  if (k < 1) {
    if (dst.data != src.data) src.copyTo(dst);
    return;
  }
  const int before = k / 2, after = k - 1 - before;  // the window [x - k/2, x - k/2 + k - 1]
  scratch.create(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* in = src.ptr<uint8_t>(y);
    uint8_t* out = scratch.ptr<uint8_t>(y);
    std::copy_n(in, src.cols, out);
    // One pass per window offset: plain loops the compiler vectorises.
    for (int o = -before; o <= after; ++o) {
      if (o == 0) continue;
      const int from = std::max(0, -o), to = std::min(src.cols, src.cols - o);
      for (int x = from; x < to; ++x) out[x] = std::min(out[x], in[x + o]);
    }
  }
  dst.create(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    const int from = std::max(0, y - before), to = std::min(src.rows - 1, y + after);
    uint8_t* out = dst.ptr<uint8_t>(y);
    std::copy_n(scratch.ptr<uint8_t>(from), src.cols, out);
    for (int r = from + 1; r <= to; ++r) {
      const uint8_t* in = scratch.ptr<uint8_t>(r);
      for (int x = 0; x < src.cols; ++x) out[x] = std::min(out[x], in[x]);
    }
  }
}
