// Test support: a depth camera's set-up record, and the lines the engines log.
#include "EngineCamera.h"

#include "vmolog.h"

namespace engine_test {

// Builds a set-up record with fixed focal lengths and depth size, and collects one log channel's
// text through a sink that stays registered for the collector's lifetime.
vmo::SetupInfo Camera(int width, int height) {
  vmo::SetupInfo s;
  s.colorWidth = width;
  s.colorHeight = height;
  s.colorFx = 1000.0f;
  s.colorFy = 1000.0f;
  s.depthWidth = 640;
  s.depthHeight = 480;
  s.depthFx = 600.0f;
  s.depthFy = 600.0f;
  return s;
}

// `lines` is declared before `id`, so it exists before the sink, which captures `this`, can append
// to it.
ChannelLines::ChannelLines()
    : id(vmo::logapi::AddRecordSink([this](std::string_view channel, int, std::string_view text) {
        if (channel == "UserExtraction") lines.emplace_back(text);
      })) {}

ChannelLines::~ChannelLines() { vmo::logapi::RemoveRecordSink(id); }

int ChannelLines::Count(const std::string& part) const {
  int n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos;
  return n;
}

}  // namespace engine_test
