// libvendorcam's entry point: the vendor camera by capture index.
#include <string>

#include "VendorCam.h"
#include "cameras/CameraPluginEntry.h"

namespace {
vmo::logapi::Logger gVendorCamPluginLog("VendorCam");
}

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* /*recordingPath*/, int /*mode*/, const char* /*calibrationPath*/,
                                        int index, std::wstring /*name*/, int width, int height, bool /*vertical*/,
                                        int /*extra*/) {
  return OpenPluginCamera(
      gVendorCamPluginLog, [] { return new VendorCam(); },  // released only through Destroy
      [&](VendorCam& camera) { return camera.open(width, height, index); });
}
