// VendorCam opening: supported sizes, the camera found by its USB ids.
#include "VendorCam.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "vmolog.h"

namespace {
vmo::logapi::Logger gVendorCamLog("VendorCam");
// Searches cover indices 0 to 99. An index that fails to open is skipped, so a gap in the
// numbering does not end the search.
constexpr int kMaxCaptureIndex = 100;
constexpr auto kReleasePause = std::chrono::milliseconds(5);
}  // namespace

VendorCam::VendorCam() = default;
VendorCam::~VendorCam() = default;

bool VendorCam::isVendorCamera() {
  // A capture without USB ids is never the vendor camera.
  const char* vid = capture_.getUsbVid();
  const char* pid = capture_.getUsbPid();
  // The comparison is exact and case-sensitive; the null tests must come first because strcmp
  // cannot take a null pointer.
  return vid && pid && std::strcmp(vid, kVendorId) == 0 && std::strcmp(pid, kProductId) == 0;
}

// One non-positive side replaces both, so -1x480 becomes 1280x720. The size is settled before a
// capture is touched.
int VendorCam::open(int width, int height, int id) {
  if (width <= 0 || height <= 0) {
    width = 1280;
    height = 720;
  }
  if (!((width == 1280 && height == 720) || (width == 640 && height == 360) || (width == 640 && height == 480))) {
    VMOLOG(gVendorCamLog, 4, "Not supported resolution");
    return -1;
  }
  // Listing ends in -1 even when cameras were found, and the size and state fields keep their
  // values.
  if (id < 0) {
    for (int index = 0; index < kMaxCaptureIndex; ++index) {
      if (!capture_.open(index)) continue;
      if (isVendorCamera()) VMOLOG(gVendorCamLog, 2, "Available camera ID: " << index);
      std::this_thread::sleep_for(kReleasePause);
      capture_.release();
    }
    return -1;
  }
  if (id == 0) {
    bool found = false;
    // Setting found stops the loop before capture_ is reused for the next index, which leaves the
    // match open.
    for (int index = 0; index < kMaxCaptureIndex && !found; ++index) {
      if (!capture_.open(index, width, height)) continue;
      if (isVendorCamera()) {
        VMOLOG(gVendorCamLog, 2, "Using Camera ID: " << index);
        found = true;
      } else {
        std::this_thread::sleep_for(kReleasePause);
        capture_.release();
      }
    }
    if (!found) return -1;
  } else {
    if (!capture_.open(id, width, height)) return -1;
    // The ids are read from the open capture, so a mismatch has to release it again.
    if (!isVendorCamera()) {
      VMOLOG(gVendorCamLog, 2, "Camera ID " << id << " is not a Logitech C922 camera. Closing.");
      capture_.release();
      return -1;
    }
  }
  colorWidth_ = width;
  colorHeight_ = height;
  enabled_ = true;
  mirror_ = false;
  return 0;
}
