// ApiBoundary: the one log line of an exception caught at the C interface.
#include "ApiBoundary.h"

#include "vmolog.h"

namespace {
vmo::logapi::Logger gApiBoundaryLog("velmora_api");
}

namespace vmo::api {

void LogUnexpected(const char* function, const char* message) noexcept {
  try {
    if (message != nullptr && *message != '\0') {
      VMOLOG(gApiBoundaryLog, 4, "Unexpected  exception in " << function << ": " << message);
    } else {
      VMOLOG(gApiBoundaryLog, 4, "Unexpected  exception in " << function << ": UK ");
    }
  } catch (...) {
    // Nothing is left to report with when logging itself fails.
  }
}

}  // namespace vmo::api
