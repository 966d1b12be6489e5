// DepthPreprocessAquifi: the stereo family: depth from the stereo pair when the frame has the
// second colour image and the stereo keys are on, else the camera's depth resized and clamped;
// then the small-component filter, labels and a 5 x 5 hole fill.
#pragma once

#include <memory>

#include "depth/DepthGenerator.h"
#include "depth/DepthPreprocess.h"

class DepthPreprocessAquifi : public DepthPreprocess {
 public:
  // Base keys, then the stereo generator: every key of both matchers must be present.
  DepthPreprocessAquifi(const vmo::SetupInfo& setup, const ParamMap& params);
  ~DepthPreprocessAquifi() override;

  // On the stereo path the aligned depth must have the colour size (std::invalid_argument) and
  // the pair is checked by the generator (cv::Exception), both before anything is written.
  int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
              const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
              cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared, bool hasSecondColour) override;

  // Hole pixels of the labels (-1) closed by a 5 x 5 black-hat take depth and label from their
  // first valid neighbour; the two outer rows and columns are left alone.
  void FillSmallHoles(cv::Mat& processedDepth, cv::Mat& labels);

 private:
  std::unique_ptr<DepthGenerator> generator_;
};
