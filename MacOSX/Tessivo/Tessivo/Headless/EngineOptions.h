// The command line of tessivo-virtual-camera. Values outside their documented range are refused
// here: a huge blur level makes a kernel that never finishes, and a negative frame rate wraps.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/printable.h"

namespace tessivo::engine {

inline constexpr double kMaxBlurLevel = 100;
inline constexpr uint64_t kMaxFps = 30;  // the extractor's own cap range, 0 meaning uncapped

struct EngineOptions {
  std::string camera, recording, background, driverPath;
  double blur = 10;
  uint64_t fps = 15;
  bool listOnly = false;
};

struct EngineOptionsResult {
  bool ok = false;
  std::string refusal;  // one line; empty with !ok means the usage is shown
};

// A value as it can be shown on one line: control characters escaped.
inline std::string ShownOptionValue(const std::string& text) { return vmo::EscapeControlCharacters(text); }

inline bool ParseBlurLevel(const char* text, double& level) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0 || v > kMaxBlurLevel) return false;
  level = v;
  return true;
}

inline bool ParseFps(const char* text, uint64_t& fps) {
  if (*text < '0' || *text > '9') return false;  // no sign, no blank: strtoull would wrap "-5"
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v > kMaxFps) return false;
  fps = v;
  return true;
}

// `driverPath` in `o` is the default kept when the option is absent.
inline EngineOptionsResult ParseEngineOptions(int argc, const char* const* argv, EngineOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--camera" && hasValue) o.camera = argv[++i];
    else if (a == "--recording" && hasValue) o.recording = argv[++i];
    else if (a == "--blur" && hasValue) {
      if (!ParseBlurLevel(argv[++i], o.blur))
        return {false, "--blur takes a level from 0 to 100 (got \"" + ShownOptionValue(argv[i]) + "\")"};
    } else if (a == "--background" && hasValue) o.background = argv[++i];
    else if (a == "--fps" && hasValue) {
      if (!ParseFps(argv[++i], o.fps))
        return {false, "--fps takes a whole number from 0 to 30, 0 for uncapped (got \"" + ShownOptionValue(argv[i]) +
                           "\")"};
    } else if (a == "--driver-path" && hasValue) o.driverPath = argv[++i];
    else if (a == "--list-cameras") o.listOnly = true;
    else return {};
  }
  return {true, {}};
}

}  // namespace tessivo::engine
