// Per-frame steps that several camera-family depth pre-processors share.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

// Refuses (std::invalid_argument) a raw depth plane with fewer rows or columns than the aligned
// depth: the families that reduce or filter by the ratio of the two need the larger raw plane.
void RequireRawDepthAtLeastAligned(const cv::Mat& depth, const cv::Mat& alignedDepth, const char* who);

// The range-depth plane is written at the raw depth's size: an empty plane is created, one of
// another size or type is refused (std::invalid_argument) rather than silently reallocated.
void PrepareRangeDepthPlane(cv::Mat& rangeDepth, const cv::Mat& depth, const char* who);

// out = depth where minDepth <= d <= farDepth, else 0. `out` has depth's size and type.
void LimitDepthRange(const cv::Mat& depth, int16_t minDepth, int16_t farDepth, cv::Mat& out);

// 2:1 reduction: `out` is filled with invalidDepth, then each source depth >= minDepth is written
// at (row / 2, column / 2) when nearer than the value there or that value is invalid. Sources
// whose halved position lies outside `out` are skipped.
void HalveNearestDepth(const cv::Mat& depth, int16_t minDepth, int16_t invalidDepth, cv::Mat& out);

// Nearest-neighbour resize of depth into `out` (kept at its size), then every value below
// minDepth or at or above maxDepth becomes invalidDepth.
void ResizeAndClampRange(const cv::Mat& depth, int16_t minDepth, int16_t maxDepth, int16_t invalidDepth,
                         cv::Mat& out);

// Closes small holes of the label image (label -1) found by a black-hat of the valid-label mask
// with a kernel x kernel rectangle: each such pixel away from the two outer rows and columns takes
// depth, label (and infrared when given) from its first valid neighbour in the order right, down,
// left, up, then the four diagonals two pixels away. All planes share the label image's size.
void FillHolesFromNeighbours(int kernel, cv::Mat& depth, cv::Mat& labels, cv::Mat* infrared);
