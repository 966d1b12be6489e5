// FitRotatedRect: an oriented rectangle from the first and second moments of a point set, with
// the end points of its long axis clipped to the image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

// Returns 1, writing nothing, when the point set is degenerate (a zero second-moment term: fewer
// than two distinct points, points on one horizontal or vertical line, or an axis-aligned set
// whose covariance is 0); else fills axis (x1, y1, x2, y2) and rect and returns 0. The rectangle's
// sides are 2 x sqrt(2.45 x eigenvalue) of the covariance, truncated; its angle is in degrees.
int FitRotatedRect(const std::vector<cv::Point>& points, int width, int height, std::array<int32_t, 4>& axis,
                   cv::RotatedRect& rect);
