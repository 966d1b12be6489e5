// DepthProcessFamily: what every camera-family depth process shares: its family's table over the
// common depth defaults, the engine's overrides on top, and its family's pre-processor. A family
// class is one line: it names its family and its pre-processor.
#pragma once

#include <memory>

#include "depth/DepthFamilyParams.h"
#include "depth/DepthProcess.h"

template <DepthFamily kFamily, class Preprocess>
class DepthProcessFamily : public DepthProcess {
 public:
  // `overrides` (may be null) are laid over the family's defaults. Throws what DepthProcess::Init
  // throws; the base part is then destroyed.
  DepthProcessFamily(const vmo::SetupInfo& setup, const ParamMap* overrides) : DepthProcess(setup) {
    ParamMap params = CreateCameraParams();
    // Called directly: the virtual CreatePreprocess inside already reaches this class.
    DepthProcess::Init(setup, overrides, params);
  }
  ~DepthProcessFamily() override = default;

  // The common defaults patched by the family's table.
  static ParamMap CreateCameraParams() { return CreateFamilyParams(kFamily); }

  std::unique_ptr<DepthPreprocess> CreatePreprocess(const vmo::SetupInfo& setup, const ParamMap& params) override {
    return std::make_unique<Preprocess>(setup, params);
  }
};
