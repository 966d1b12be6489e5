// Plane checks: the size and type tests the legacy per-pixel helpers make before they allocate, read or write.
#pragma once

#include <cstddef>
#include <cstdint>

struct DepthView;
namespace cv {
class Mat;
}

// Largest plane a legacy helper allocates.
constexpr int64_t kMaxPlanePixels = int64_t(1) << 28;

// Throws std::invalid_argument, naming the caller, for a width or height below 1 or more than
// kMaxPlanePixels pixels.
void CheckPlaneDimensions(int width, int height, const char* who);
// Throws std::invalid_argument unless depth is a one-channel signed 16-bit matrix of width x height.
void CheckDepthPlane(const cv::Mat& depth, int width, int height, const char* who);
// Throws std::invalid_argument unless a per-pixel plane has exactly width x height elements.
void CheckPlaneSize(size_t elements, int width, int height, const char* who, const char* what);
// Throws std::invalid_argument, naming who, unless the view is width x height with every plane
// of that size.
void CheckDepthView(const DepthView& view, int width, int height, const char* who);
