// Version text and termination flag.
#include "utils/version.h"

#include <atomic>

namespace vmo {
namespace {
std::atomic<bool> gTermination{false};
}

const char* version() { return "velmora-2.7.0-138-g59da252"; }
void SetTermination(bool terminate) { gTermination.store(terminate); }
bool GetTermination() { return gTermination.load(); }

}  // namespace vmo
