// Depth cameras by name, shared by the camera engine's list and the shell; no Qt, so the engine
// can use it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

// Lower-case keywords that mark a depth camera.
inline const std::vector<std::string>& depthCameraKeywords() {
  static const std::vector<std::string> k = {"asus xtion", "kinect", "primesense", "intel realsense 415",
                                             "intel realsense 435"};
  return k;
}

// True when the lower-cased name holds a depth-camera keyword.
inline bool isDepthCameraName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto& k = depthCameraKeywords();
  return std::any_of(k.begin(), k.end(), [&](const std::string& w) { return lower.find(w) != std::string::npos; });
}

}  // namespace tessivo
