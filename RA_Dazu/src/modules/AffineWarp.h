// AffineWarp: cv::warpAffine's mapping (the matrix takes source positions to destination
// positions, no inverse flag) with a constant border, written into a destination the caller keeps,
// without heap allocation once the destination has its size. cv::warpAffine allocates on every
// call, and the colour-history modules warp several planes on every frame.
#pragma once

#include <opencv2/core/mat.hpp>

// `m`: 2 x 3, CV_32F or CV_64F. `dst` becomes `size` of src's type; it must not share src's data.
// A singular matrix gives the border everywhere. Throws std::invalid_argument for another matrix
// or for a linear warp of a source that is not 8-bit.
// Nearest: the source pixel at the rounded position; any pixel type.
void WarpAffineNearest(const cv::Mat& src, cv::Mat& dst, const cv::Mat& m, cv::Size size, double border);
// Bilinear over the four neighbours, outside ones reading the border value; 8-bit, 1 to 4 channels.
void WarpAffineLinear(const cv::Mat& src, cv::Mat& dst, const cv::Mat& m, cv::Size size, double border);
