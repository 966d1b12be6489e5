// Checks the main job makes before it starts anything, so each missing piece is named plainly:
// programs, model files, the recording, a background picture, a loopback device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessivo {

struct RecordingInfo {
  int width = 0;
  int height = 0;
  uint32_t frames = 0;
  std::string camera;  // the recording's camera-type text
  bool multiCamera = false;  // its first camera ("CAM0") is played
};

// Every program exists and is executable; `why` names the first that is not.
bool checkProgram(const std::filesystem::path& program, std::string* why);
// The file is a recording the replay camera can play, judged by the replay's own reading: its
// camera type, size and frame count.
std::optional<RecordingInfo> inspectRecording(const std::filesystem::path& path, std::string* why);
// The picture exists and the image library can read it.
bool checkPicture(const std::filesystem::path& path, std::string* why);
// The device is a V4L2 device that takes video output (a v4l2loopback device).
bool checkLoopback(const std::string& device, std::string* why);

}  // namespace tessivo
