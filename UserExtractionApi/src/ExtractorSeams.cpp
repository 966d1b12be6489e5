// ExtractorSeams: the steady clock and the process-wide choices of clock and plug-in folder.
#include "ExtractorSeams.h"

#include <mutex>
#include <thread>

namespace vmo {
namespace {

// Holds two process-wide settings, the clock and the plug-in folder, behind one mutex, so threads
// can read and replace them concurrently.
class SteadyClock final : public ExtractorClock {
public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::mutex gSeamMutex;
std::shared_ptr<ExtractorClock> gClock;
std::string gPluginFolder;

}  // namespace

std::shared_ptr<ExtractorClock> CurrentExtractorClock() {
  std::lock_guard lock(gSeamMutex);
  // Created on first use, which is also how a null passed to the setter brings the steady clock
  // back.
  if (!gClock) gClock = std::make_shared<SteadyClock>();
  return gClock;
}

void SetExtractorClock(std::shared_ptr<ExtractorClock> clock) {
  std::lock_guard lock(gSeamMutex);
  gClock = std::move(clock);
}

std::string ExtractorPluginFolder() {
  std::lock_guard lock(gSeamMutex);
  // Returns a copy made under the lock, so a later replacement cannot change the caller's string.
  return gPluginFolder;
}

void SetExtractorPluginFolder(std::string folder) {
  std::lock_guard lock(gSeamMutex);
  gPluginFolder = std::move(folder);
}

}  // namespace vmo
