// The video nodes a user may not open, and the lines for a missing camera.
#include "avcapture/camera_access.h"

#include "avcapture/device_access.h"

#include <utility>

#include "utils/printable.h"

namespace fs = std::filesystem;

namespace avc {

// Turns the video nodes this user may not open into messages. The nodes come from
// RefusedVideoNodes as paths, and VideoGroupAdvice words them. Its empty string, returned for an
// empty list, tells both message builders to leave the advice out. Node paths and camera names are
// escaped before they join the text.
std::vector<fs::path> UnopenableVideoNodes(const DeviceRoot& root) {
  std::vector<fs::path> nodes;
  for (auto& node : RefusedVideoNodes(root)) nodes.emplace_back(std::move(node));
  return nodes;
}

std::string VideoGroupAdvice(const std::vector<fs::path>& unopenable) {
  if (unopenable.empty()) return {};
  std::string text;
  for (size_t i = 0; i < unopenable.size(); ++i) {
    // Only the last node is joined with "and": three read "/dev/video0, /dev/video1 and
    // /dev/video2".
    if (i > 0) text += i + 1 == unopenable.size() ? " and " : ", ";
    text += vmo::EscapeControlCharacters(unopenable[i].string());
  }
  const bool one = unopenable.size() == 1;
  return text + (one ? " is" : " are") + " there, but this user may not open " + (one ? "it" : "them") +
         ": add the user to the \"video\" group (sudo adduser $USER video) and log in again";
}

std::string NoCameraFoundText(const std::vector<fs::path>& unopenable) {
  const std::string advice = VideoGroupAdvice(unopenable);
  return advice.empty() ? "No camera found" : "No camera found: " + advice;
}

std::string UnknownCameraText(const std::string& name, const std::vector<std::string>& names,
                              const std::vector<fs::path>& unopenable) {
  std::string text = "no camera named \"" + vmo::EscapeControlCharacters(name) + "\"";
  const std::string advice = VideoGroupAdvice(unopenable);
  // With no cameras to list, the advice stays on the same line after a semicolon.
  if (names.empty()) return text + ": this machine has no camera" + (advice.empty() ? "" : "; " + advice);
  text += "; cameras on this machine:";
  for (const auto& n : names) text += "\n  " + vmo::EscapeControlCharacters(n);
  if (!advice.empty()) text += "\n" + advice;
  return text;
}

}  // namespace avc
