// libvendorcam's entry point: the vendor camera by capture index.
#include <exception>
#include <string>

#include "VendorCam.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gLog("VendorCam");

void destroyQuietly(Camera* camera) {
  try {
    if (camera) camera->Destroy();
  } catch (...) {
    VMOLOG(gLog, 4, "Camera could not be released");
  }
}

}  // namespace

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* /*recordingPath*/, int /*mode*/, const char* /*calibrationPath*/,
                                        int index, std::wstring /*name*/, int width, int height, bool /*vertical*/,
                                        int /*extra*/) {
  VendorCam* camera = nullptr;
  try {
    camera = new VendorCam();  // released only through Destroy
    if (camera->open(width, height, index) == 0) return camera;
  } catch (const std::exception& e) {
    VMOLOG(gLog, 4, "Cannot open camera: " << e.what());
  } catch (...) {
    VMOLOG(gLog, 4, "Cannot open camera");
  }
  destroyQuietly(camera);
  return nullptr;
}
