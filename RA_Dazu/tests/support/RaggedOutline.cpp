// Test support: checkerboard teeth along a mask's outline.
#include "RaggedOutline.h"

#include <opencv2/imgproc.hpp>

namespace depth_test {

cv::Mat RaggedOutline(const cv::Mat& mask, int tooth, int band) {
  cv::Mat inside, outside, toInside, toOutside;
  cv::compare(mask, 0, inside, cv::CMP_NE);
  cv::compare(mask, 0, outside, cv::CMP_EQ);
  cv::distanceTransform(outside, toInside, cv::DIST_L1, 3, CV_8U);   // outside: steps to the mask
  cv::distanceTransform(inside, toOutside, cv::DIST_L1, 3, CV_8U);   // inside: steps out of it
  cv::Mat out = inside.clone();
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      const int d = inside.at<uint8_t>(y, x) ? toOutside.at<uint8_t>(y, x) : toInside.at<uint8_t>(y, x);
      if (d > band) continue;
      out.at<uint8_t>(y, x) = ((x / tooth + y / tooth) % 2 == 0) ? 255 : 0;
    }
  }
  return out;
}

}  // namespace depth_test
