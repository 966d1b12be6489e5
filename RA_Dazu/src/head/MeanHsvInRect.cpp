// MeanHsvInRect: integer channel means, then one pixel through the colour conversion.
#include "head/MeanHsvInRect.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

// Clips the rectangle to the image, averages each channel in whole numbers and converts just that
// one mean pixel. The hue is therefore that of the mean colour, not a mean of hues, which would go
// wrong where hue wraps round.
bool MeanHsvInRect(const cv::Mat& bgr, const cv::Rect& rect, uint8_t hsv[3]) {
  if (bgr.type() != CV_8UC3 || bgr.dims != 2) throw std::invalid_argument("MeanHsvInRect: the image must be CV_8UC3");
  const cv::Rect r = rect & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (r.empty()) return false;
  uint64_t sum[3] = {0, 0, 0};
  for (int y = r.y; y < r.y + r.height; ++y) {
    const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
    for (int x = r.x; x < r.x + r.width; ++x) sum[0] += row[x][0], sum[1] += row[x][1], sum[2] += row[x][2];
  }
  // Not zero, since an empty clip has returned. The divisions drop the fraction: blue values 10
  // and 13 give 11.
  const uint64_t count = static_cast<uint64_t>(r.area());
  cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(static_cast<double>(sum[0] / count), static_cast<double>(sum[1] / count),
                                         static_cast<double>(sum[2] / count)));
  cv::Mat out;
  cv::cvtColor(pixel, out, cv::COLOR_BGR2HSV);
  const cv::Vec3b& v = out.at<cv::Vec3b>(0, 0);
  hsv[0] = v[0], hsv[1] = v[1], hsv[2] = v[2];
  return true;
}
