// libDepthSource's entry point: the first OpenNI2 depth camera at 640x480 or 320x240.
#include <string>

#include "DepthSource.h"
#include "cameras/CameraPluginEntry.h"

namespace {
vmo::logapi::Logger gDepthSourcePluginLog("DepthSource");
}

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* /*recordingPath*/, int /*mode*/, const char* calibrationPath,
                                        int /*index*/, std::wstring /*name*/, int width, int height,
                                        bool /*vertical*/, int /*extra*/) {
  return OpenPluginCamera(
      gDepthSourcePluginLog, [] { return new DepthSource(CreateDepthDevice()); },  // released only through Destroy
      [&](DepthSource& camera) { return camera.open(calibrationPath, width, height); });
}
