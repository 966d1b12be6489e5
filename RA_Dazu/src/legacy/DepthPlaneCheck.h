// CheckDepthPlane: the size and type test the legacy depth helpers make before they read or write a pixel.
#pragma once

#include <cstddef>

namespace cv {
class Mat;
}

// Throws std::invalid_argument, naming the caller, unless depth is a one-channel signed 16-bit
// matrix of width x height.
void CheckDepthPlane(const cv::Mat& depth, int width, int height, const char* who);
// Throws std::invalid_argument unless a per-pixel plane has exactly width x height elements.
void CheckPlaneSize(size_t elements, int width, int height, const char* who, const char* what);
