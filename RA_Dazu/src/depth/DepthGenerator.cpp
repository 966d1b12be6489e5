// Stereo depth from disparity.
#include "depth/DepthGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "depth/DisparityEstimator.h"

namespace {

// Turns a stereo colour pair into a 16-bit depth plane. Generate checks both images, lets the
// estimator fill the member disparity_, then converts it pixel by pixel with DisparityToDepth and
// the scale fixed at construction. disparity_ is overwritten by the next call, so what Disparity()
// returns belongs to the latest pair.
constexpr int16_t kZeroDisparityDepth = 5000;

}  // namespace

// The pixel count is multiplied in 64 bits and capped, so a huge size cannot overflow int.
DepthGenerator::DepthGenerator(const vmo::SetupInfo& setup, const ParamMap& params)
    : width_(setup.colorWidth),
      height_(setup.colorHeight),
      pixelCount_(static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(setup.colorWidth) * setup.colorHeight, INT32_MAX))),
      focalY_(setup.colorFy),
      baseline_(setup.baseline),
      depthScale_(setup.colorFy * setup.baseline),
      estimator_(std::make_unique<DisparityEstimator>(setup, params)) {}

// Defined here because the header only forward-declares DisparityEstimator, and unique_ptr needs
// the complete type to delete it.
DepthGenerator::~DepthGenerator() {
  estimator_.reset();
  disparity_.release();
}

int16_t DepthGenerator::DisparityToDepth(int16_t disparity, float depthScale) {
  if (disparity < 0) return -1;
  if (disparity == 0) return kZeroDisparityDepth;
  // With a scale of 30000, disparity 40 gives 750; a scale of 50000 and disparity 1 is held to
  // 32767 before the cast could go out of range.
  const float depth = depthScale / static_cast<float>(disparity);
  if (std::isnan(depth)) return -1;
  if (depth >= 32767.0f) return 32767;
  if (depth <= -32768.0f) return -32768;
  return static_cast<int16_t>(depth);  // toward zero
}

void DepthGenerator::Generate(const cv::Mat& first, const cv::Mat& second, cv::Mat& depth) {
  const cv::Size size(width_, height_);
  // The disparity is read as width x height values: a pair of another size would run past it.
  if (first.dims != 2 || second.dims != 2 || first.size() != size || second.size() != size)
    cv::error(cv::Error::StsUnmatchedSizes, "The stereo pair must have the set-up colour size", "Generate",
              "RA_Dazu/DepthGenerator/DepthGenerator", __LINE__);
  if (first.type() != CV_8UC3 || second.type() != CV_8UC3)
    cv::error(cv::Error::StsUnsupportedFormat, "The stereo pair must be CV_8UC3 (BGR)", "Generate",
              "RA_Dazu/DepthGenerator/DepthGenerator", __LINE__);
  estimator_->Estimate(first, second, disparity_);
  if (depth.dims != 2 || depth.type() != CV_16SC1 || depth.size() != size || depth.empty())
    depth.create(size, CV_16SC1);
  depth.setTo(-1);
  for (int y = 0; y < height_; ++y) {
    const int16_t* d = disparity_.ptr<int16_t>(y);
    int16_t* out = depth.ptr<int16_t>(y);
    for (int x = 0; x < width_; ++x)
      if (d[x] >= 0) out[x] = DisparityToDepth(d[x], depthScale_);
  }
}
