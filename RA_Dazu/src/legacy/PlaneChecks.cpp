// Plane checks: messages that name the helper and the sizes.
#include "legacy/PlaneChecks.h"

#include <opencv2/core/mat.hpp>

#include <stdexcept>
#include <string>

#include "legacy/DepthView.h"

// Guards the per-pixel helpers against planes of the wrong size or type by throwing before any
// pixel is touched. The checks hold no state, and the view check builds on the element-count
// check, so one failing plane is reported by its own name.
void CheckPlaneDimensions(int width, int height, const char* who) {
  // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would overflow an int before the
  // comparison.
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxPlanePixels)
    throw std::invalid_argument(std::string(who) + ": bad size " + std::to_string(width) + "x" +
                                std::to_string(height));
}

void CheckDepthPlane(const cv::Mat& depth, int width, int height, const char* who) {
  // The type constant includes the channel count, so a two-channel 16-bit matrix fails as well.
  if (depth.type() != CV_16SC1 || depth.dims != 2 || depth.cols != width || depth.rows != height)
    throw std::invalid_argument(std::string(who) + ": depth must be 16-bit signed " + std::to_string(width) + "x" +
                                std::to_string(height) + ", got " + std::to_string(depth.cols) + "x" +
                                std::to_string(depth.rows) + " type " + std::to_string(depth.type()));
}

// The count must match exactly, so a larger plane fails too. Width and height must not be
// negative, since the casts would wrap.
void CheckPlaneSize(size_t elements, int width, int height, const char* who, const char* what) {
  if (elements != size_t(width) * size_t(height))
    throw std::invalid_argument(std::string(who) + ": " + what + " holds " + std::to_string(elements) +
                                " elements, not " + std::to_string(width) + "x" + std::to_string(height));
}

void CheckDepthView(const DepthView& view, int width, int height, const char* who) {
  if (view.width != width || view.height != height)
    throw std::invalid_argument(std::string(who) + ": depth view is " + std::to_string(view.width) + "x" +
                                std::to_string(view.height) + ", not " + std::to_string(width) + "x" +
                                std::to_string(height));
  CheckPlaneSize(view.x.size(), width, height, who, "x plane");
  CheckPlaneSize(view.y.size(), width, height, who, "y plane");
  CheckPlaneSize(view.depth.size(), width, height, who, "depth plane");
  CheckPlaneSize(view.infrared.size(), width, height, who, "infrared plane");
}
