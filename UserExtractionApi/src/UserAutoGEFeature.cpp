// UserAutoGEFeature: the support check and the on/off switches of user-driven gain and exposure.
#include "UserAutoGEFeature.h"

#include "frames/VmoFrame.h"
#include "users/UserInformation.h"
#include "vmolog.h"

namespace vmo {
namespace {
// Switches user-driven exposure control on and off and runs it frame by frame. Set configures the
// controller and raises enabled_, and Step drives the controller while that flag is up. OnStop
// drops the controller but leaves the flag, which is what lets a later OnStart create a new one.
// Both fields are shared between these calls and are touched only under mutex_.
vmo::logapi::Logger gUserAutoGeFeatureLog("velmora_api");

// This camera generation steers its exposure itself and must not be driven from outside.
bool IsIvCam15(const AutoGECamera& cam) { return cam.family == 1 && cam.hardwareVersion == "1.5"; }
}  // namespace

bool UserAutoGEFeature::CheckSupport(UserAutoGEFeature* feature, const AutoGECamera& cam) {
  VMOLOG(gUserAutoGeFeatureLog, 2, "Checking user autoge...");
  if (!feature || cam.replaying) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "Extractor is null/processing dump file.");
    return false;
  }
  if (IsIvCam15(cam)) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "IVCam1.5");
    return false;
  }
  std::lock_guard lock(feature->mutex_);
  if (!feature->controller_) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "Init user AutoGE...");
    // A ceiling of 0 keeps the constructor from configuring anything, so this check only queries
    // the camera. The controller stays for a later Set.
    feature->controller_ = std::make_shared<UserAutoGE>(cam.camera, 0);
  }
  const bool ok = feature->controller_->ReadCameraProps();
  if (!ok) VMOLOG(gUserAutoGeFeatureLog, 2, "User autoge is not supported.");
  return ok;
}

bool UserAutoGEFeature::Set(UserAutoGEFeature* feature, const AutoGECamera& cam, int maxExposure) {
  if (!feature || cam.replaying) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "Skip user AutoGE. extractor is null/processing dump file.");
    return false;
  }
  if (IsIvCam15(cam)) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "Skip user AutoGE. IVCam1.5");
    return false;
  }
  if (maxExposure != 0) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "Turn user AutoGE ON...");
    VMOLOG(gUserAutoGeFeatureLog, 2, "Max exposure: " << maxExposure);
    std::lock_guard lock(feature->mutex_);
    if (!feature->controller_) {
      VMOLOG(gUserAutoGeFeatureLog, 2, "Init user AutoGE.");
      feature->controller_ = std::make_shared<UserAutoGE>(cam.camera, maxExposure);
    }
    // Needed even right after construction, because the constructor discards the result of its own
    // SetTarget. A controller that already existed keeps the camera it was built with.
    if (feature->controller_->SetTarget(maxExposure)) {
      feature->enabled_ = true;
      return true;
    }
    VMOLOG(gUserAutoGeFeatureLog, 2, "Setting gain-exposure/maxExposure is not supported.");
    // A failed change also ends control that was already running, so Step cannot go on with partly
    // set limits.
    feature->SwitchOffLocked(cam.camera.get());
    return false;
  }
  VMOLOG(gUserAutoGeFeatureLog, 2, "Turn user AutoGE OFF...");
  std::lock_guard lock(feature->mutex_);
  if (feature->enabled_) {
    VMOLOG(gUserAutoGeFeatureLog, 2, "User AutoGE is ON. Try to turn it OFF.");
    feature->SwitchOffLocked(cam.camera.get());
  }
  // True even if the camera did not take its metering back: SwitchOffLocked only logs that.
  return true;
}

int UserAutoGEFeature::Get(UserAutoGEFeature* feature) {
  if (!feature) return 0;
  std::lock_guard lock(feature->mutex_);
  return feature->enabled_ ? 1 : 0;
}

void UserAutoGEFeature::SwitchOffLocked(CameraPropertyAccess* camera) {
  enabled_ = false;
  VMOLOG(gUserAutoGeFeatureLog, 2, "Enable camera autoge.");
  if (!camera || !camera->SetCameraProp(CameraPropertyAccess::kAutoExposure, 1))
    VMOLOG(gUserAutoGeFeatureLog, 2, "Cannot enable camera autoge.");
}

void UserAutoGEFeature::OnStart(std::shared_ptr<CameraPropertyAccess> camera) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  // The old controller's destructor has handed metering back to the camera; the new one waits
  // for the next switch-on to be configured.
  controller_.reset();
  controller_ = std::make_shared<UserAutoGE>(std::move(camera), 0);
}

void UserAutoGEFeature::OnStop() {
  std::lock_guard lock(mutex_);
  controller_.reset();
}

bool UserAutoGEFeature::Step(Frame& frame) {
  // Held through the whole control step, so Set or OnStop cannot reconfigure or drop the
  // controller halfway.
  std::lock_guard lock(mutex_);
  if (!enabled_) return false;
  if (controller_) {
    static const std::vector<vmo::userInfo> kNoUsers;
    controller_->AutoGainExposureStep(frame.colorWork.Mat(), frame.alphaWork.Mat(),
                                      frame.users ? *frame.users : kNoUsers,
                                      frame.feedback ? &frame.feedback->lowLight : nullptr);
  }
  // True also while there is no controller or it is still unconfigured; the low-light byte is then
  // left unwritten.
  return true;
}

// The returned share can outlive OnStop; the destructor's hand-back to the camera then waits for
// the last holder.
std::shared_ptr<UserAutoGE> UserAutoGEFeature::controller() const {
  std::lock_guard lock(mutex_);
  return controller_;
}

}  // namespace vmo
