// Box mean in two passes: window sums along every row (in doubles, from the row extended by its
// mirror image), then running sums down the columns. The order of additions is cv::boxFilter's,
// so the results are bit for bit its own.
#include "engine/box_mean.h"

#include <algorithm>

namespace vmo::ml {

void BoxMean::Run(const cv::Mat& src, cv::Mat& dst, int radius) {
  CV_Assert(src.type() == CV_32FC1 && dst.type() == CV_32FC1 && src.size() == dst.size() && radius >= 0);
  const int width = src.cols, height = src.rows, box = 2 * radius + 1;
  if (width == 0 || height == 0) return;
  const size_t w = static_cast<size_t>(width);
  rowSums_.resize(w * static_cast<size_t>(height));
  columns_.resize(w);
  row_.resize(w + 2 * static_cast<size_t>(radius));

  // Every row is summed before any output is written, so `dst` may be `src`.
  for (int y = 0; y < height; ++y) {
    const float* in = src.ptr<float>(y);
    float* ext = row_.data();
    std::copy(in, in + width, ext + radius);
    for (int x = 1; x <= radius; ++x) {
      ext[radius - x] = in[cv::borderInterpolate(-x, width, cv::BORDER_REFLECT_101)];
      ext[radius + width - 1 + x] = in[cv::borderInterpolate(width - 1 + x, width, cv::BORDER_REFLECT_101)];
    }
    double* out = rowSums_.data() + static_cast<size_t>(y) * w;
    double s = 0;
    for (int i = 0; i < box; ++i) s += static_cast<double>(ext[i]);
    out[0] = s;
    for (int i = 0; i + 1 < width; ++i) {
      s += static_cast<double>(ext[i + box]) - static_cast<double>(ext[i]);
      out[i + 1] = s;
    }
  }

  border_.resize(static_cast<size_t>(height) + 2 * static_cast<size_t>(radius));
  for (int v = -radius; v < height + radius; ++v)
    border_[static_cast<size_t>(v + radius)] = cv::borderInterpolate(v, height, cv::BORDER_REFLECT_101);
  auto rowAt = [&](int v) { return rowSums_.data() + static_cast<size_t>(border_[static_cast<size_t>(v + radius)]) * w; };
  const double scale = 1.0 / (static_cast<double>(box) * box);
  double* sum = columns_.data();
  std::fill(columns_.begin(), columns_.end(), 0.0);
  for (int v = -radius; v < radius; ++v) {
    const double* r = rowAt(v);
    for (size_t x = 0; x < w; ++x) sum[x] += r[x];
  }
  for (int y = 0; y < height; ++y) {
    const double* entering = rowAt(y + radius);
    const double* leaving = rowAt(y - radius);
    float* out = dst.ptr<float>(y);
    for (size_t x = 0; x < w; ++x) {
      const double s = sum[x] + entering[x];
      out[x] = static_cast<float>(s * scale);
      sum[x] = s - leaving[x];
    }
  }
}

}  // namespace vmo::ml
