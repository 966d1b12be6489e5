// Recording replay for the camera loader. The replay cameras are not part of this build yet: a
// recording is taken as a single-camera one that cannot be opened.
#include "ReplayCameras.h"

#include "vmolog.h"

namespace vmo {

namespace {
vmo::logapi::Logger gLog("CameraDevice");
}

CameraPtr OpenReplayCamera(const std::string& path, const std::wstring& /*cameraName*/, int /*width*/,
                           int /*height*/, bool /*forceColor*/, ReplayRecord* /*record*/, int& type) {
  type = 13;
  VMOLOG(gLog, 4, "Recording replay is not available: " << path);
  return nullptr;
}

}  // namespace vmo
