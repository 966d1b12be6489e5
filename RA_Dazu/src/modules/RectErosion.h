// RectErosion: the minimum over a k x k window centred as cv::erode centres it, pixels outside the
// image ignored (cv::erode's default border), for 8-bit one-channel masks; separable and free of
// allocations once the destination and the scratch have their size (cv::erode builds a filter
// engine on every call).
#pragma once

#include <opencv2/core/mat.hpp>

// `src` CV_8UC1; `dst` may be `src`; `scratch` is the caller's. k below 1 copies.
void ErodeRect(const cv::Mat& src, cv::Mat& dst, int k, cv::Mat& scratch);
