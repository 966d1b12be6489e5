// ExternalWeightNode: the checked copy of the frame's external node weights.
#include "modules/ExternalWeightNode.h"

#include "modules/FrameAccess.h"
#include "modules/WeightPlanes.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gExternalWeightNodeLog("ExternalWeightNode");

}  // namespace

ExternalWeightNode::ExternalWeightNode(const ParamMap& params) : NodeWeightModule("ExternalWeight", params) {}

void ExternalWeightNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  CheckNodeWeightPlane(frame, weights);
  const cv::Mat& external = frame_access::ExternalNodeWeights(frame);
  if (external.empty()) {
    // Nothing fills the matrix in most set-ups: worth a trace, not a warning every frame.
    VMOLOG(gExternalWeightNodeLog, 1, name << ": the frame carries no external node weights; the plane is kept");
    return;
  }
  if (!FitsWeightPlane(external, weights)) {
    VMOLOG(gExternalWeightNodeLog, 3,
           name << ": external node weights of " << external.cols << "x" << external.rows << " type " << external.type()
                << " do not fit the " << weights.width() << "x" << weights.height() << " plane; the plane is kept");
    return;
  }
  CopyWeightPlane(external, weights);
}

void ExternalWeightNode::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  AddNodeWeightsSimple(frame, weights);
}
