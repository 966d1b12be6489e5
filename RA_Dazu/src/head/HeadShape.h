// HeadShape: the convex head outline of a hair-detector scan cycle with its extreme points,
// centroid, area and moments.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

struct HeadShape {
  cv::Point leftmost{0, 0};
  cv::Point rightmost{0, 0};
  cv::Point topmost{0, 0};
  cv::Point bottommost{0, 0};
  cv::Point centroid{0, 0};
  int32_t width = 0;
  int32_t height = 0;
  double area = 0.0;
  cv::Moments moments;
  std::vector<cv::Point> outline;

  HeadShape() = default;
  // Extreme points are the first of equals in point order. A degenerate outline (zero area
  // moment) keeps the centroid at (0, 0) instead of dividing by zero. points must not be empty.
  explicit HeadShape(std::vector<cv::Point> points);
};
