// Test support: a depth camera's set-up record for the engine tests and benchmarks, and the lines
// the engines log.
#pragma once

#include <string>
#include <vector>

#include "ue/SetupInfo.h"

namespace engine_test {

// Colour of the given size (fx = fy = 1000), depth 640x480 (fx = fy = 600), no module lists.
vmo::SetupInfo Camera(int width = 1280, int height = 720);

// Lines on the "UserExtraction" channel while it lives.
struct ChannelLines {
  ChannelLines();
  ~ChannelLines();
  ChannelLines(const ChannelLines&) = delete;
  ChannelLines& operator=(const ChannelLines&) = delete;
  // Lines that contain `part`.
  int Count(const std::string& part) const;

  std::vector<std::string> lines;
  int id;
};

}  // namespace engine_test
