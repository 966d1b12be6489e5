// ExtractorSeams: what an extractor takes from its surroundings at construction and start: the
// clock it paces and backs off with, and the folder its camera device loads plug-ins from.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vmo {

class ExtractorClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~ExtractorClock() = default;
  virtual time_point Now() = 0;
  virtual void SleepFor(std::chrono::microseconds duration) = 0;
};

// The clock that extractors constructed from now on use; the steady clock unless replaced.
std::shared_ptr<ExtractorClock> CurrentExtractorClock();
// Replaces it (tests); null restores the steady clock. Extractors already built keep theirs.
void SetExtractorClock(std::shared_ptr<ExtractorClock> clock);

// The plug-in folder starts and camera queries hand the camera device: empty (the library's own
// folder) unless a test points it at its own plug-ins.
std::string ExtractorPluginFolder();
void SetExtractorPluginFolder(std::string folder);

}  // namespace vmo
