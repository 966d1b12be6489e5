// YUYV 4:2:2 to BGRA or packed BGR with BT.601 limited-range levels, vectorised where the processor allows.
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

// The same rows as packed BGR, 3 bytes per pixel (YuyvRowsToBgra's bytes without alpha), each
// row's pixels in reverse order when `mirror` is set.
void YuyvRowsToBgr(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width, int rows,
                   bool mirror);

// One row's conversion in one instruction set: `width` pixels from `in` to `out`.
struct YuyvRowForm {
  const char* name;
  void (*row)(const uint8_t* in, uint8_t* out, int width);
};

// Every vectorised row this processor runs, widest (the one YuyvToBgra uses) first; for tests.
std::vector<YuyvRowForm> YuyvRowForms();

// One row's conversion to packed BGR, plain and mirrored, in one instruction set.
struct YuyvBgrRowForm {
  const char* name;
  void (*row)(const uint8_t* in, uint8_t* out, int width);
  void (*mirrored)(const uint8_t* in, uint8_t* out, int width);
};

// Every BGR row form this processor runs, the vectorised one YuyvRowsToBgr uses first, the plain
// C++ one last; for tests.
std::vector<YuyvBgrRowForm> YuyvBgrRowForms();

}  // namespace avc
