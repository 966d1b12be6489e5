// EdgeWeightParallelModule: the row loops of the edge family.
#include "modules/EdgeWeightParallelModule.h"

#include "modules/RowLoop.h"
#include "modules/WeightPlanes.h"
#include "utils/het_mem.h"

// Computes an edge module's weights row range by row range. Both public entries end in RunRows,
// which checks the two planes, calls SetupParallel and only then hands out the rows, so an
// override of SetupParallel is the place for per-frame state that the row methods share. Rows are
// counted on the horizontal plane, and the same range serves both planes.
EdgeWeightParallelModule::EdgeWeightParallelModule(const std::string& name, const ParamMap& params)
    : EdgeWeightModule(name, params) {
  serial = false;
}

template <typename RowFn>
void EdgeWeightParallelModule::RunRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical,
                                       RowFn rowFn) {
  CheckEdgeWeightPlanes(frame, horizontal, vertical);
  SetupParallel(frame);
  // The row method is called through a member pointer, which still dispatches virtually, so a
  // derived class's override runs.
  RunWeightRows(serial, horizontal.height(),
                [&](const Rows& rows) { (this->*rowFn)(frame, horizontal, vertical, rows); });
}

void EdgeWeightParallelModule::AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                         vmo::HetMem& vertical) {
  RunRows(frame, horizontal, vertical, &EdgeWeightParallelModule::AddEdgeWeightsAcceleratedRows);
}

void EdgeWeightParallelModule::AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                    vmo::HetMem& vertical) {
  RunRows(frame, horizontal, vertical, &EdgeWeightParallelModule::AddEdgeWeightsSimpleRows);
}

void EdgeWeightParallelModule::SetupParallel(const vmo::Frame& /*frame*/) {}

void EdgeWeightParallelModule::AddEdgeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                             vmo::HetMem& vertical, const Rows& rows) {
  AddEdgeWeightsSimpleRows(frame, horizontal, vertical, rows);
  ClearAccelerated();
}
