// YUYV 4:2:2 to BGRA with BT.601 limited-range levels, vectorised where the processor allows.
#pragma once

#include <opencv2/core/mat.hpp>

namespace avc {

// `yuyv` is CV_8UC2 (Y, U, Y, V ...) of even width; `out` becomes CV_8UC4 of its size, alpha 255.
// Every pixel equals the image library's YUV2BGRA_YUYV conversion (20-bit fixed point).
void YuyvToBgra(const cv::Mat& yuyv, cv::Mat& out);

}  // namespace avc
