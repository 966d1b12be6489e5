// WhiteBGDetectorNode: bright colour pixels that no depth sample maps to (a white wall beyond the
// depth camera's range, say); those brighter than their own mean get gamma added to their node
// weight, so a negative gamma pushes them towards the background.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include "modules/NodeWeightModule.h"

class WhiteBGDetectorNode : public NodeWeightModule {
public:
  // Required float "gamma": std::out_of_range for a missing key, boost::bad_lexical_cast for
  // malformed text. `brightnessThreshold` is the grey level a candidate must exceed to count for
  // the mean (the factory gives 200).
  WhiteBGDetectorNode(const ParamMap& params, int32_t brightnessThreshold);

  // Only depth frames carry the UV map; any other frame is left alone. Throws
  // std::invalid_argument when the colour plane does not match the node-weight plane.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;

  int32_t MeanThreshold() const { return meanThreshold_; }
  int32_t BrightnessThreshold() const { return brightnessThreshold_; }
  // 255 on detected pixels after a frame.
  const cv::Mat& CandidateMask() const { return candidates_; }

private:
  int32_t meanThreshold_ = 255;
  int32_t brightnessThreshold_;
  cv::Mat grey_;
  cv::Mat detection_;
  cv::Mat candidates_;
};
