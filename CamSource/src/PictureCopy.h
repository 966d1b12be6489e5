// A camera picture copied into a frame's plane, in row bands on the task pool.
#pragma once

#include <opencv2/core.hpp>

// Copies `picture` into `plane` (same size and type), mirrored left to right when asked.
void CopyPicture(const cv::Mat& picture, const cv::Mat& plane, bool mirror);
