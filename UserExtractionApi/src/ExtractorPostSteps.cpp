// ExtractorPostSteps: what each worker stage does and what a start and a stop create and release.
#include "ExtractorPostSteps.h"

#include "CameraDeviceProperties.h"
#include "DropShadow.h"
#include "VmoExtractor.h"
#include "frames/VmoFrame3D.h"
#include "users/UserInformation.h"
#include "vmolog.h"

namespace vmo {
namespace {
// Binds the extractor's stage callbacks to helper objects whose lifetime follows start and stop.
// Install comes first; a start then creates the helpers, the workers call the stages for each
// processed frame, and a stop drops the gesture and shift state. Stages whose helper is absent do
// nothing or report -1.
vmo::logapi::Logger gExtractorPostStepsLog("velmora_api");
}

void ExtractorPostSteps::Install(VmoExtractor& e) {
  e.stages.onStart = [this](VmoExtractor& x) { OnStart(x); };
  e.stages.onStop = [this](VmoExtractor&) { OnStop(); };
  e.stages.gainExposure = [this](Frame& f) { autoGe.Step(f); };
  e.stages.sunlight = [this](Frame& f) { Sunlight(f); };
  e.stages.gesture = [this](Frame& f) -> int32_t {
    if (!gestures_) return -1;
    gestures_->Update(&f);
    return gestures_->GetGesture();
  };
  e.stages.userShift = [this](Frame& f) -> int32_t { return userShift_ ? userShift_->Update(f) : -1; };
  // Captures nothing, so workers can run it at once on their own frames. With lo at 0 the shadow
  // is pure black and opaque pixels keep alpha 255.
  e.stages.dropShadow = [](Frame& f) { DropShadow(f, 0, 255); };
}

void ExtractorPostSteps::OnStart(VmoExtractor& e) {
  // When checking is off, an earlier detector stays in place, but the worker loop then skips the
  // sunlight stage.
  if (e.sunlightChecking()) sunlight_ = std::make_unique<SunlightDetector>();
  gestures_ = std::make_unique<GestureRecognizer>();
  userShift_ = std::make_unique<UserShiftSmoother>();
  autoGe.OnStart(std::make_shared<CameraDeviceProperties>(e.cameraDevice()));
}

void ExtractorPostSteps::OnStop() {
  gestures_.reset();
  userShift_.reset();
  // The controller hands metering back to the camera while it is still open.
  autoGe.OnStop();
}

void ExtractorPostSteps::Sunlight(Frame& frame) {
  // Frames in a non-zero mode, or not of the Frame3D type, leave the detector's state untouched.
  if (!sunlight_ || frame.mode != 0) return;
  auto* f3 = dynamic_cast<Frame3D*>(&frame);
  if (!f3) return;
  static const std::vector<vmo::userInfo> kNoUsers;
  const bool flag = sunlight_->Update(f3->alphaWork.Mat(), f3->depth.Mat(), f3->infrared.Mat(), f3->depthProc.Mat(),
                                      f3->infraredProc.Mat(), f3->users ? *f3->users : kNoUsers,
                                      f3->feedback ? &f3->feedback->sunlightScene : nullptr);
  if (flag) VMOLOG(gExtractorPostStepsLog, 2, "Sunlight scene. Consider changing lighting condition.");
}

}  // namespace vmo
