// Nearest-neighbour tables built as cv::resize builds them: cell = floor(position / scale).
#include "engines/NearestShrink.h"

#include <algorithm>
#include <cstring>

namespace vmo {

void NearestShrink::Run(const cv::Mat& src, cv::Mat& dst) {
  CV_Assert(!src.empty() && !dst.empty() && src.type() == dst.type() && src.dims == 2 && dst.dims == 2);
  const size_t pixel = src.elemSize();
  if (from_ != src.size() || to_ != dst.size()) {
    from_ = src.size();
    to_ = dst.size();
    const double ifx = 1.0 / (double(dst.cols) / src.cols), ify = 1.0 / (double(dst.rows) / src.rows);
    cols_.resize(size_t(dst.cols));
    rows_.resize(size_t(dst.rows));
    for (int x = 0; x < dst.cols; ++x) cols_[size_t(x)] = std::min(cvFloor(x * ifx), src.cols - 1);
    for (int y = 0; y < dst.rows; ++y) rows_[size_t(y)] = std::min(cvFloor(y * ify), src.rows - 1);
    // Columns are taken in order: a prefix of them reads before the last source column.
    wide3_ = 0;
    while (wide3_ < dst.cols - 1 && cols_[size_t(wide3_)] < src.cols - 1) ++wide3_;
  }
  for (int y = 0; y < dst.rows; ++y) {
    const uint8_t* s = src.ptr<uint8_t>(rows_[size_t(y)]);
    uint8_t* d = dst.ptr<uint8_t>(y);
    if (pixel == 1) {
      for (int x = 0; x < dst.cols; ++x) d[x] = s[cols_[size_t(x)]];
    } else if (pixel == 3) {
      // A colour pixel as one four-byte move (a memcpy of a size known only at run time is a
      // call per pixel); its spare byte is overwritten by the next pixel. The last pixel, and
      // any taken from the last source column, move three bytes so nothing beyond a row is touched.
      int x = 0;
      for (; x < wide3_; ++x, d += 3) std::memcpy(d, s + size_t(cols_[size_t(x)]) * 3, 4);
      for (; x < dst.cols; ++x, d += 3) std::memcpy(d, s + size_t(cols_[size_t(x)]) * 3, 3);
    } else {
      for (int x = 0; x < dst.cols; ++x, d += pixel) std::memcpy(d, s + size_t(cols_[size_t(x)]) * pixel, pixel);
    }
  }
}

}  // namespace vmo
