// vmo::WarpedUser: earlier users carried into the current frame, handed to the user tracker.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vmo {

struct WarpedUser {
  cv::Mat labels;  // CV_32SC1, processing size: user ids of the earlier frame, warped
  cv::Mat depth;   // CV_16SC1, processing size, mm
};

}  // namespace vmo
