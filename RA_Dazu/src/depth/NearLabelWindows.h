// The clearing windows of the depth histories: around every pixel of a label inside a box, the
// square that reaches `reach` pixels before it and reach - 1 after it, clipped to the image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

// Calls visit(p, z) for every row-major index p of every window, z being the depth of the labelled
// pixel the window belongs to. Box rows top..bottom-1 and columns left..right-1, clipped to the
// image. `depth` CV_16SC1 and `labels` CV_32SC1 of width x height, checked by the caller.
template <typename Visit>
void ForEachNearLabelWindow(const cv::Mat& depth, const cv::Mat& labels, int32_t label, int top, int bottom,
                            int left, int right, int reach, Visit visit) {
  const int width = labels.cols, height = labels.rows;
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, 0, height);
  left = std::clamp(left, 0, width);
  right = std::clamp(right, 0, width);
  const int64_t r = reach;
  for (int y = top; y < bottom; ++y) {
    const int32_t* labelRow = labels.ptr<int32_t>(y);
    const int16_t* zRow = depth.ptr<int16_t>(y);
    const int y0 = static_cast<int>(std::max<int64_t>(0, y - r));
    const int y1 = static_cast<int>(std::min<int64_t>(height, y + r));
    for (int x = left; x < right; ++x) {
      if (labelRow[x] != label) continue;
      const int32_t z = zRow[x];
      const int x0 = static_cast<int>(std::max<int64_t>(0, x - r));
      const int x1 = static_cast<int>(std::min<int64_t>(width, x + r));
      for (int py = y0; py < y1; ++py) {
        size_t p = static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(x0);
        for (int px = x0; px < x1; ++px, ++p) visit(p, z);
      }
    }
  }
}
