// X-Sobel pre-filter of the block matcher.
#include "depth/PrefilterInvoker.h"

#include <algorithm>
#include <cstdint>

namespace vmo {

// Turns two images into clamped horizontal gradients for block matching, with range index 0 or 1
// choosing the image, so the two can run in parallel. Only pointers to the images are kept, so
// they must outlive the loop.
PrefilterInvoker::PrefilterInvoker(const cv::Mat& first, const cv::Mat& second, cv::Mat& outFirst,
                                   cv::Mat& outSecond, const BlockMatchParams& params)
    : images_{&first, &second}, outputs_{&outFirst, &outSecond}, params_(params) {}

void PrefilterInvoker::operator()(const cv::Range& range) const {
  for (int i = range.start; i < range.end; ++i) XSobel(*images_[i], *outputs_[i], params_.preFilterCap);
}

void PrefilterInvoker::XSobel(const cv::Mat& src, cv::Mat& dst, int cap) {
  const int W = src.cols, H = src.rows;
  dst.create(src.size(), CV_8UC1);
  uint8_t table[2304];
  // The gradient spans -1020 to 1020, inside the table, so no index check is needed. With cap 31,
  // -100 maps to 0, 0 to 31 and 100 to 62.
  for (int v = -1024; v < 1280; ++v)
    table[v + 1024] = static_cast<uint8_t>(v < -cap ? 0 : (v > cap ? 2 * cap : v + cap));
  const uint8_t* tab = table + 1024;
  int y = 0;
  for (; y < H - 1; y += 2) {
    // Above the first row, row 1 stands in as a mirror image; below the last pair, r3 likewise
    // falls back to row y.
    const uint8_t* r0 = src.ptr<uint8_t>(y > 0 ? y - 1 : (H > 1 ? 1 : 0));
    const uint8_t* r1 = src.ptr<uint8_t>(y);
    const uint8_t* r2 = src.ptr<uint8_t>(y + 1);
    const uint8_t* r3 = src.ptr<uint8_t>(y < H - 2 ? y + 2 : y);
    uint8_t* d0 = dst.ptr<uint8_t>(y);
    uint8_t* d1 = dst.ptr<uint8_t>(y + 1);
    for (int x = 1; x < W - 1; ++x) {
      const int g0 = r0[x + 1] - r0[x - 1], g1 = r1[x + 1] - r1[x - 1];
      const int g2 = r2[x + 1] - r2[x - 1], g3 = r3[x + 1] - r3[x - 1];
      d0[x] = tab[g0 + 2 * g1 + g2];
      d1[x] = tab[g1 + 2 * g2 + g3];
    }
    d0[0] = d1[0] = static_cast<uint8_t>(cap);
    d0[W - 1] = d1[W - 1] = static_cast<uint8_t>(cap);
  }
  if (y < H) dst.row(y).setTo(cap);  // odd height: the last row
}

}  // namespace vmo
