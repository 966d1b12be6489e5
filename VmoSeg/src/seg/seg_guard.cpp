// The library's log channel and the last-resort report of escaped exceptions.
#include "seg/seg_guard.h"

#include <cstdio>

namespace vmoseg {

namespace {
vmo::logapi::Logger gSegGuardLog("VmoSeg");
}

void LogEscaped(const char* function, const char* what) noexcept {
  try {
    VMOLOG(gSegGuardLog, 4, "ERROR: " << function << ": " << what);
  } catch (...) {
    // Logging itself failed (memory): the standard error stream is all that is left.
    std::fprintf(stderr, "VmoSeg: %s failed\n", function);
  }
}

}  // namespace vmoseg
