// Opening a recording as a camera, for the camera loader.
#pragma once

#include <string>

#include "cameras/Camera.h"

namespace vmo {

struct ReplayRecord;

// Tries the multi-camera replay first (type 14 on success), then the single-camera replay (type 13,
// its frame count written into `record`). Null when neither could be created; the loader then
// fails the open, as it does for a replay that is not enabled.
CameraPtr OpenReplayCamera(const std::string& path, const std::wstring& cameraName, int width, int height,
                           bool forceColor, ReplayRecord* record, int& type);

}  // namespace vmo
