// YUYV 4:2:2 to BGRA with BT.601 limited-range levels, vectorised where the processor allows.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace avc {

// `yuyv` is CV_8UC2 (Y, U, Y, V ...) of even width; `out` becomes CV_8UC4 of its size, alpha 255.
// Every pixel equals the image library's YUV2BGRA_YUYV conversion (20-bit fixed point).
void YuyvToBgra(const cv::Mat& yuyv, cv::Mat& out);

// Rows of `width` pixels (even), `rows` of them, from `in` to `out` with the widest row form this
// processor runs (the same pixels as YuyvToBgra), on the calling thread.
void YuyvRowsToBgra(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width, int rows);

// One row's conversion in one instruction set: `width` pixels from `in` to `out`.
struct YuyvRowForm {
  const char* name;
  void (*row)(const uint8_t* in, uint8_t* out, int width);
};

// Every vectorised row this processor runs, widest (the one YuyvToBgra uses) first; for tests.
std::vector<YuyvRowForm> YuyvRowForms();

}  // namespace avc
