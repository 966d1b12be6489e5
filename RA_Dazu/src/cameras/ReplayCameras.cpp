// Recording replay for the camera loader: the multi-camera replay first, the single-camera one after.
#include "cameras/ReplayCameras.h"

#include "cameras/CameraDevice.h"
#include "cameras/DumpCamera.h"
#include "cameras/MultiDumpCam.h"

namespace vmo {

CameraPtr OpenReplayCamera(const std::string& path, const std::wstring& /*cameraName*/, int width, int height,
                           bool forceColor, ReplayRecord* record, int& type) {
  CameraPtr multi(new MultiDumpCam());
  if (static_cast<MultiDumpCam*>(multi.get())->Open(path.c_str(), "CAM0") == 0) {
    type = 14;
    return multi;
  }
  multi.reset();
  auto* single = new DumpCamera();
  CameraPtr camera(single);
  // The loader asks isEnabled() afterwards; a failed open leaves the replay disabled.
  single->Open(path.c_str(), width, height, forceColor, record);
  type = 13;
  if (record) record->frameCount = single->frameCount();
  return camera;
}

}  // namespace vmo
