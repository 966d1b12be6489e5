// FamilyBuffers: what the depth-engine families share to size and fill their frames.
#include "engines/FamilyBuffers.h"

#include <opencv2/imgproc.hpp>

#include "frames/VmoFrame3D.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

// Scales a frame's raw colour region of interest into its graph-size plane and from there into its
// processing-size plane. The two public functions choose the main or the slave colour planes and
// leave the checks, the logging and the scaling to Resize.
vmo::logapi::Logger gFamilyBuffersLog("UserExtraction");

bool Resize(const cv::Mat& roi, vmo::HetMem& graphPlane, vmo::HetMem& procPlane, int interpolation,
            const char* what) {
  cv::Mat graph = graphPlane.empty() ? cv::Mat() : graphPlane.Mat();
  cv::Mat proc = procPlane.empty() ? cv::Mat() : procPlane.Mat();
  // A mistyped destination would be reallocated by cv::resize and the frame's plane left stale.
  if (roi.empty() || graph.empty() || proc.empty() || roi.type() != graph.type() || proc.type() != graph.type()) {
    VMOLOG(gFamilyBuffersLog, 4, "resizeBuffers: " << what << " planes missing or mistyped, frame left untouched");
    return false;
  }
  cv::resize(roi, graph, graph.size(), 0, 0, interpolation);
  // The second pass starts from the plane just scaled, not from the raw region, so the order of
  // the two calls matters. With equal sizes it is skipped.
  if (proc.size() != graph.size()) cv::resize(graph, proc, proc.size(), 0, 0, interpolation);
  return true;
}

}  // namespace

bool ResizeColorBuffers(vmo::Frame& frame, int interpolation) {
  // The region is computed only when there is a colour picture; otherwise the empty matrix makes
  // Resize refuse the frame.
  const cv::Mat roi = frame.color.empty() ? cv::Mat() : frame.CalcRawRoi();
  return Resize(roi, frame.colorWork, frame.colorProc, interpolation, "colour");
}

bool ResizeSlaveColorBuffers(vmo::Frame3D& frame, int interpolation) {
  const cv::Mat roi = frame.colorSlave.empty() ? cv::Mat() : frame.CalcRawRoiSlave();
  return Resize(roi, frame.colorSlaveWork, frame.colorSlaveProc, interpolation, "slave colour");
}
