// The assistant's camera store ("assistantConfig.plist" in the application's data folder) and
// the launcher of the desktop application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvid/video_format.h"

struct AssistantStoredDevice {
  std::string path;
  std::wstring description;
  std::vector<Zorvid::VideoFormat> formats;
};

class TQAssistantHelper {
public:
  // The store file; its folder is created when nothing exists at its path.
  static std::string storePath();
  // Adds or replaces the entry of `path`. False when the file could not be written (it then
  // keeps its previous content).
  static bool storeCamera(const std::string& path, const std::wstring& description,
                          const std::vector<Zorvid::VideoFormat>& formats);
  static bool removeCamera(const std::string& path);
  static std::vector<AssistantStoredDevice> loadCameras();
  static int32_t camerasCount();
  static bool cameraExists(const std::string& path);
  // A device path above every stored one and every one in `livePaths` (the devices that exist
  // now, so a store that could not be written never hands out a path twice).
  static std::string createDevicePath(const std::vector<std::string>& livePaths = {});
  // Starts the desktop application when it is not running (see TQAssistantHelperLaunch.cpp).
  static void checkAndRunTessivoApp();
};
