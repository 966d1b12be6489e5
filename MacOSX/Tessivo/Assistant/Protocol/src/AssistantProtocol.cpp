// Port names of the assistant protocol.
#include "AssistantProtocol.h"

namespace Zorvid {

// Builds and recognises port names by prefix; app name "Cam" with number 7 adds "_Cam_7" to the
// client prefix, an empty app name just "7".
std::string clientPortName(const std::string& appName, uint64_t number) {
  std::string name = kClientPortPrefix;
  if (!appName.empty()) name += "_" + appName + "_";
  return name + std::to_string(number);
}

std::string serverPortName(uint64_t number) { return kServerPortPrefix + std::to_string(number); }

bool isClientPortName(std::string_view portName) { return portName.find(kClientPortPrefix) != std::string_view::npos; }

}  // namespace Zorvid
