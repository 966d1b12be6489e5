// One loaded segmentation model ready to run: picture in, person mask at the model's size out.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "engine/input_scaler.h"
#include "engine/model_file.h"
#include "engine/seg_runner.h"
#include "engine/xnn_runner.h"

namespace vmo::ml {

class MaskNet {
public:
  // Loads, checks and builds the model from `dir`; raises ModelError when that fails. A pass uses
  // up to `threads` threads of the task pool, within those it may use now.
  MaskNet(const std::string& dir, const ModelInfo& model, int threads = std::numeric_limits<int>::max());
  ~MaskNet();

  // Fills `blob` ([1,3,H,W] float, RGB planes scaled to 0..1, the models' input range) from a BGR
  // picture of any size, resized to the model's input.
  void Prepare(const cv::Mat& bgr, cv::Mat& blob);
  // Person probability 0..1 at the model's size, one float channel. The matrix stays valid
  // until the next call.
  const cv::Mat& Infer(const cv::Mat& bgr);
  // body() with the pass's threads at hand, so that the picture work around Infer shares them.
  template <class Body>
  void WithThreads(const Body& body) {
    if (!xnn_) return body();
    xnn_->WithThreads([](void* b) { (*static_cast<const Body*>(b))(); }, const_cast<Body*>(&body));
  }

  cv::Size inputSize() const { return {graph_.inputWidth(), graph_.inputHeight()}; }
  const SegGraph& graph() const { return graph_; }
  // Whether passes run on XNNPACK (else on our own executor).
  bool usesXnnpack() const { return xnn_ != nullptr; }

private:
  SegGraph graph_;
  // XNNPACK where it takes the network, our own executor otherwise.
  std::unique_ptr<XnnRunner> xnn_;
  std::unique_ptr<SegRunner> runner_;
  InputScaler scaler_;
  cv::Mat prob_;  // views the runner's output
};

}  // namespace vmo::ml
