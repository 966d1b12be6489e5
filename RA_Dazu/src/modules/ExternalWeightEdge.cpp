// ExternalWeightEdge: the checked copy of the frame's external edge weights.
#include "modules/ExternalWeightEdge.h"

#include "modules/FrameAccess.h"
#include "modules/WeightPlanes.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gExternalWeightEdgeLog("ExternalWeightEdge");

}  // namespace

ExternalWeightEdge::ExternalWeightEdge(const ParamMap& params) : EdgeWeightModule("ExternalWeight", params) {}

void ExternalWeightEdge::AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                              vmo::HetMem& vertical) {
  const cv::Mat& externalH = frame_access::ExternalEdgeWeightsH(frame);
  const cv::Mat& externalV = frame_access::ExternalEdgeWeightsV(frame);
  if (externalH.empty() && externalV.empty()) {
    // Nothing fills the matrices in most set-ups: worth a trace, not a warning every frame.
    VMOLOG(gExternalWeightEdgeLog, 1, name << ": the frame carries no external edge weights; the planes are kept");
    return;
  }
  // Both or neither: half a replacement would mix two weightings.
  if (!FitsWeightPlane(externalH, horizontal) || !FitsWeightPlane(externalV, vertical)) {
    VMOLOG(gExternalWeightEdgeLog, 3,
           name << ": external edge weights of " << externalH.cols << "x" << externalH.rows << " type "
                << externalH.type() << " and " << externalV.cols << "x" << externalV.rows << " type "
                << externalV.type() << " do not fit the " << horizontal.width() << "x" << horizontal.height()
                << " planes; the planes are kept");
    return;
  }
  CopyWeightPlane(externalH, horizontal);
  CopyWeightPlane(externalV, vertical);
}
