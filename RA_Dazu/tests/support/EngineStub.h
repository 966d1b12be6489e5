// Test support: a minimal depth-engine family, for driving the engine base's set-up, update graph,
// per-frame run and post-processing directly.
#pragma once

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

#include "engines/UserExtraction.h"

namespace engine_test {

// The region stage is the base's (DepthProcessTypical) and the module table empty, unless a
// derived class says otherwise.
class StubEngine : public UserExtraction {
public:
  explicit StubEngine(AspectRatioType type = Landscape16x9, const ParamMap* params = nullptr);
  ~StubEngine() override;

  std::shared_ptr<vmo::Frame> createFrame() override;

  // One frame's update graph: `previous` feeds the modules, `current` gets its Gaussian colour.
  void RunUpdates(std::shared_ptr<vmo::Frame> current, std::shared_ptr<vmo::Frame> previous);
  void SetGaussianUpscale(bool on) { gaussianUpscale_ = on; }
  const cv::Mat& StabilizerState() const { return edgeStabilizerState_; }

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void setup() override;
};

}  // namespace engine_test
