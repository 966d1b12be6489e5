// One loaded segmentation model ready to run: picture in, person mask at the model's size out.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "engine/dnn_network.h"
#include "engine/input_scaler.h"
#include "engine/model_file.h"

namespace vmo::ml {

class MaskNet {
public:
  // Loads, checks and builds the model from `dir`; raises ModelError when that fails.
  MaskNet(const std::string& dir, const ModelInfo& model);

  // Fills `blob` ([1,3,H,W] float, RGB planes scaled to 0..1, the models' input range) from a BGR
  // picture of any size, resized to the model's input.
  void Prepare(const cv::Mat& bgr, cv::Mat& blob);
  // Person probability 0..1 at the model's size, one float channel. The matrix stays valid
  // until the next call.
  const cv::Mat& Infer(const cv::Mat& bgr);

  cv::Size inputSize() const { return {net_.inputWidth, net_.inputHeight}; }
  const SegGraph& graph() const { return graph_; }
  DnnNetwork& network() { return net_; }

private:
  SegGraph graph_;
  DnnNetwork net_;
  InputScaler scaler_;
  cv::Mat blob_;
  cv::Mat keep_;  // the network's output blob, which prob_ views
  cv::Mat prob_;
};

}  // namespace vmo::ml
