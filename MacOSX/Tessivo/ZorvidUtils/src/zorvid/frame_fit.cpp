// Received frames against their surfaces.
#include "zorvid/frame_fit.h"

#include <mutex>
#include <set>

#include "zorvid/logger.h"

namespace Zorvid {

std::string frameFitProblem(const VideoFormat& format, uint64_t allocSize) {
  const size_t size = format.size();
  // A size of 0 would pass the comparison with any surface, so it is ruled out first.
  if (size != 0 && size <= allocSize) return {};
  const std::string shape = VideoFormat::stringFromFourcc(format.fourcc()) + " " + std::to_string(format.width()) + "x" +
                            std::to_string(format.height()) + " on a surface of " + std::to_string(allocSize) + " bytes";
  return (size == 0 ? "unknown pixel format or size: " : "frame larger than its surface: ") + shape;
}

void logFrameRefusal(const std::string& device, const std::string& why) {
  static std::mutex lock;
  static std::set<std::string> logged;
  constexpr size_t kMaxKinds = 32;
  {
    std::lock_guard lk(lock);
    // The key is the reason without the device, so a second device refused for the same reason
    // stays silent; after 32 distinct reasons nothing more is logged.
    if (logged.size() >= kMaxKinds || !logged.insert(why).second) return;
  }
  // Runs outside the lock, since a logger callback that re-entered this function would otherwise
  // deadlock.
  Logger::log("ERROR: frame for ", device, " refused: ", why);
}

}  // namespace Zorvid
