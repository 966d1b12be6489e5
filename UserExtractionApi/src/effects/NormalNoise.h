// Gaussian noise drawn into a caller's plane without a heap allocation per call.
#pragma once

#include <opencv2/core.hpp>

namespace vmo::effects {

// Fills a CV_32FC1 plane with the same values, in the same order, as rng.fill(plane,
// cv::RNG::NORMAL, 0, sigma): that call takes a scratch buffer from the heap for more than 271
// values, so the draws go in smaller runs, which leave the generator's sequence unchanged.
void FillNormal(cv::RNG& rng, cv::Mat& plane, double sigma);

}  // namespace vmo::effects
