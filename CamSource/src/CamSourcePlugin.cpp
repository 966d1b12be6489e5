// libcamsource's entry point: a colour camera opened by name.
#include <string>

#include "CamSourceMac.h"
#include "cameras/CameraPluginEntry.h"

namespace {
vmo::logapi::Logger gCamSourcePluginLog("CamSourceMac");
}

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* /*recordingPath*/, int /*mode*/, const char* /*calibrationPath*/,
                                        int /*index*/, std::wstring name, int width, int height, bool /*vertical*/,
                                        int /*extra*/) {
  return OpenPluginCamera(
      gCamSourcePluginLog, [] { return new CamSourceMac(); },  // released only through Destroy
      [&](CamSourceMac& camera) { return camera.open(width, height, std::move(name)); });
}
