// ColorHistoryPlanes: frame checks and plane clearing of the colour histories.
#include "modules/ColorHistoryPlanes.h"

#include <cstring>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "vmolog.h"

// Tests whether a frame's colour and signed region planes suit a history of the given size,
// logging a mismatch, and clears history planes in place.
bool HistoryPlanesFit(const vmo::Frame& frame, cv::Size size, vmo::logapi::Logger& log, const std::string& module,
                      const char* what) {
  const bool fits = PlaneMatches(frame_access::GaussColor(frame), size, vmo::HetMem::FMT_8UC3) &&
                    PlaneMatches(frame_access::SignedRegionPlane(frame), size, vmo::HetMem::FMT_32FC1);
  if (!fits) {
    VMOLOG(log, 3, module << " " << what << " a frame whose colour and signed region planes are not " << size.width
                          << "x" << size.height);
  }
  return fits;
}

void ZeroPlane(cv::Mat& plane) {
  // One memset spans the whole plane, so a view with gaps between rows must not be passed.
  if (!plane.empty()) std::memset(plane.data, 0, plane.total() * plane.elemSize());
}
