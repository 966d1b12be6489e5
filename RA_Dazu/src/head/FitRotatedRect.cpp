// FitRotatedRect: moments, eigen-decomposition of the 2 x 2 covariance, axis clipping.
#include "head/FitRotatedRect.h"

#include <algorithm>
#include <cmath>


int FitRotatedRect(const std::vector<cv::Point>& points, int width, int height, std::array<int32_t, 4>& axis,
                   cv::RotatedRect& rect) {
  const double n = static_cast<double>(points.size());
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (const cv::Point& p : points) {
    sx += p.x;
    sy += p.y;
    sxx += static_cast<double>(int64_t{p.x} * p.x);
    syy += static_cast<double>(int64_t{p.y} * p.y);
    sxy += static_cast<double>(int64_t{p.x} * p.y);
  }
  // n squared times the variances and the covariance.
  const double a = sxx * n - sx * sx;
  const double c = syy * n - sy * sy;
  const double b = sxy * n - sx * sy;
  if (a * b * c == 0.0) return 1;

  const double cx = sx / n, cy = sy / n;
  const double phi = std::atan2(2.0 * b, a - c) / 2.0;
  const double mean = (a + c) / 2.0;
  const double r = std::sqrt((a - c) * (a - c) + 4.0 * b * b) / 2.0;
  const double k = 2.45f;
  const double longHalf = std::sqrt((mean + r) * k) / n;
  // Rounding can leave mean - r a hair below 0 for collinear points.
  const double shortHalf = std::sqrt(std::max(mean - r, 0.0) * k) / n;

  // Toward zero, then into the image (NaN lands on 0).
  auto clip = [](double v, int size) -> int32_t {
    const double t = std::trunc(v);
    if (t >= size) return size - 1;
    if (!(t >= 0)) return 0;
    return static_cast<int32_t>(t);
  };
  const double ex = cx + longHalf * std::cos(phi), ey = cy + longHalf * std::sin(phi);
  axis = {clip(ex, width), clip(ey, height), clip(2.0 * cx - ex, width), clip(2.0 * cy - ey, height)};
  rect = cv::RotatedRect(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)),
                         cv::Size2f(static_cast<float>(std::trunc(2.0 * longHalf)),
                                    static_cast<float>(std::trunc(2.0 * shortHalf))),
                         static_cast<float>(phi * 57.3248405f));
  return 0;
}
