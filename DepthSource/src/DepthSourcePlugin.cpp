// libDepthSource's entry point: the first OpenNI2 depth camera at 640x480 or 320x240.
#include <exception>
#include <string>

#include "DepthSource.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gLog("DepthSource");

void destroyQuietly(Camera* camera) {
  try {
    if (camera) camera->Destroy();
  } catch (...) {
    VMOLOG(gLog, 4, "Camera could not be released");
  }
}

}  // namespace

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* /*recordingPath*/, int /*mode*/, const char* calibrationPath,
                                        int /*index*/, std::wstring /*name*/, int width, int height,
                                        bool /*vertical*/, int /*extra*/) {
  DepthSource* camera = nullptr;
  try {
    camera = new DepthSource(CreateDepthDevice());  // released only through Destroy
    if (camera->open(calibrationPath, width, height) == 0) return camera;
  } catch (const std::exception& e) {
    VMOLOG(gLog, 4, "Cannot open camera: " << e.what());
  } catch (...) {
    VMOLOG(gLog, 4, "Cannot open camera");
  }
  destroyQuietly(camera);
  return nullptr;
}
