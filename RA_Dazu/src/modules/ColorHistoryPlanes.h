// ColorHistoryPlanes: the frame checks and plane clearing the per-pixel colour histories share.
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

namespace vmo {
class Frame;
namespace logapi {
class Logger;
}
}  // namespace vmo

// True when the frame's Gaussian colour (8-bit BGR) and signed region (float) planes are both
// `size` and continuous; otherwise logs "<module> <what> a frame whose ..." once and is false.
bool HistoryPlanesFit(const vmo::Frame& frame, cv::Size size, vmo::logapi::Logger& log, const std::string& module,
                      const char* what);
// Sets every byte of a continuous plane to 0 without allocating (unlike setTo).
void ZeroPlane(cv::Mat& plane);
