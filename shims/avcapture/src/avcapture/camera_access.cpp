// The video nodes a user may not open, and the lines for a missing camera.
#include "avcapture/camera_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "utils/printable.h"

namespace fs = std::filesystem;

namespace avc {

namespace {

// "video12" -> 12; -1 for anything else.
long VideoNumber(const std::string& name) {
  if (name.size() <= 5 || name.size() > 12 || name.compare(0, 5, "video") != 0) return -1;
  if (name.find_first_not_of("0123456789", 5) != std::string::npos) return -1;
  return std::stol(name.substr(5));
}

}  // namespace

std::vector<fs::path> UnopenableVideoNodes(const DeviceRoot& root) {
  std::vector<std::pair<long, fs::path>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root.dev, ec)) {
    const long number = VideoNumber(entry.path().filename().string());
    if (number < 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // Capture needs both: the format is set on the node before frames are read.
    const bool mayOpen = root.mayOpen ? root.mayOpen(entry.path()) : ::access(entry.path().c_str(), R_OK | W_OK) == 0;
    if (!mayOpen) found.emplace_back(number, entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> nodes;
  for (auto& [number, path] : found) nodes.push_back(std::move(path));
  return nodes;
}

std::string VideoGroupAdvice(const std::vector<fs::path>& unopenable) {
  if (unopenable.empty()) return {};
  std::string text;
  for (size_t i = 0; i < unopenable.size(); ++i) {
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
  if (names.empty()) return text + ": this machine has no camera" + (advice.empty() ? "" : "; " + advice);
  text += "; cameras on this machine:";
  for (const auto& n : names) text += "\n  " + vmo::EscapeControlCharacters(n);
  if (!advice.empty()) text += "\n" + advice;
  return text;
}

}  // namespace avc
