// Test support: a depth-engine family with its protected set-up entries opened for tests and
// benchmarks.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "engines/UserExtraction.h"
#include "engines/UserExtractionAquifi.h"

namespace engine_test {

template <class Family>
class FamilyEngine : public Family {
public:
  explicit FamilyEngine(AspectRatioType type = Landscape16x9, const ParamMap* params = nullptr)
      : Family(type, params) {}

  // The module table alone, on fresh lists, as InitUE runs it.
  void Setup() {
    this->modules_.clear();
    this->graphModules_ = std::make_unique<GraphModules>();
    this->setup();
  }
  void ResizeBuffers(std::shared_ptr<vmo::Frame> frame) { this->resizeBuffers(std::move(frame)); }
  cv::Size ColorCaptureSize() const { return this->colorSize_; }
  cv::Size DepthCaptureSize() const { return this->depthSize_; }
  float DepthFx() const { return this->depthFx_; }
  float DepthFy() const { return this->depthFy_; }
  bool GaussianUpscale() const { return this->gaussianUpscale_; }
  const cv::Mat& PostProcessElement() const { return this->postProcessElement_; }
  const vmo::UpscaleJBF<15, 2>* Upscaler() const { return this->upscaler_.get(); }
};

}  // namespace engine_test
