// NodeWeightParallelModule: the row loops of the node family.
#include "modules/NodeWeightParallelModule.h"

#include "modules/RowLoop.h"
#include "modules/WeightPlanes.h"
#include "utils/het_mem.h"

// Gives the simple and accelerated entries one shared sequence: check the plane, set up, run the
// rows, finish. Subclasses supply the row work and keep per-frame state in the set-up hook, which
// completes before any row starts.
NodeWeightParallelModule::NodeWeightParallelModule(const std::string& name, const ParamMap& params)
    : NodeWeightModule(name, params) {
  // A subclass constructor runs after this one and can still set it to true.
  serial = false;
}

template <typename RowFn>
void NodeWeightParallelModule::RunRows(const vmo::Frame& frame, vmo::HetMem& weights, RowFn rowFn) {
  CheckNodeWeightPlane(frame, weights);
  SetupParallel(frame, weights);
  // Calling through the member pointer still dispatches virtually, so the subclass's override
  // runs.
  RunWeightRows(serial, weights.height(), [&](const Rows& rows) { (this->*rowFn)(frame, weights, rows); });
  FinishParallel(frame, weights);
}

void NodeWeightParallelModule::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  RunRows(frame, weights, &NodeWeightParallelModule::AddNodeWeightsSimpleRows);
}

void NodeWeightParallelModule::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  RunRows(frame, weights, &NodeWeightParallelModule::AddNodeWeightsAcceleratedRows);
}

// Empty defaults, so a subclass overrides just the hooks it needs.
void NodeWeightParallelModule::SetupParallel(const vmo::Frame& /*frame*/, vmo::HetMem& /*weights*/) {}
void NodeWeightParallelModule::FinishParallel(const vmo::Frame& /*frame*/, vmo::HetMem& /*weights*/) {}

void NodeWeightParallelModule::AddNodeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& weights,
                                                             const Rows& rows) {
  AddNodeWeightsSimpleRows(frame, weights, rows);
  ClearAccelerated();
}
