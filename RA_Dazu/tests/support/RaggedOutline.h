// Test support: a mask whose outline is made ragged, as a depth camera's outline often is.
#pragma once

#include <opencv2/core/mat.hpp>

namespace depth_test {

// `mask` (CV_8UC1, non-zero = member) with every pixel within `band` pixels (L1) of its outline,
// inside or out, replaced by a checkerboard of tooth x tooth blocks: teeth that a 5 x 5 opening
// removes when tooth < 5. Returns a 0/255 mask.
cv::Mat RaggedOutline(const cv::Mat& mask, int tooth, int band);

}  // namespace depth_test
