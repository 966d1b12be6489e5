// Parameters of the block matcher and its stripe search.
#pragma once

#include <opencv2/core/types.hpp>

struct BlockMatchParams {
  int preFilterType = 1;  // 1 X-Sobel, 0 none
  int preFilterSize = 255;
  int preFilterCap = 31;
  int SADWindowSize = 11;
  int minDisparity = 0;
  int numDisparities = 16;
  int textureThreshold = 76;
  int uniquenessRatio = 20;
  int speckleRange = 10;
  int speckleWindowSize = 200;
  cv::Rect roi1, roi2;
  int disp12MaxDiff = 1;
  int dispType = 3;  // CV_16S
};
