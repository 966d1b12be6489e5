// The body every camera plug-in's openCamera shares: make the camera and open it; on a failure or an
// exception release it through its Destroy and answer null, so no exception leaves a plug-in.
#pragma once

#include <exception>

#include "cameras/Camera.h"
#include "vmolog.h"

// `make` returns a new camera (owned until released by Destroy); `open` answers 0 on success.
template <typename Make, typename Open>
Camera* OpenPluginCamera(vmo::logapi::Logger& log, Make make, Open open) {
  Camera* camera = nullptr;
  try {
    auto* made = make();
    camera = made;
    if (made && open(*made) == 0) return camera;
  } catch (const std::exception& e) {
    VMOLOG(log, 4, "Cannot open camera: " << e.what());
  } catch (...) {
    VMOLOG(log, 4, "Cannot open camera");
  }
  try {
    if (camera) camera->Destroy();
  } catch (...) {
    VMOLOG(log, 4, "Camera could not be released");
  }
  return nullptr;
}
