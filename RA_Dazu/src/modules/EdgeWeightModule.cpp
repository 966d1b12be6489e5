// EdgeWeightModule: naming and the default accelerated and preparation entries.
#include "modules/EdgeWeightModule.h"

EdgeWeightModule::EdgeWeightModule(const std::string& name, const ParamMap& params)
    : Module(name + "Edge", params) {}

void EdgeWeightModule::AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                                 vmo::HetMem& vertical) {
  AddEdgeWeightsSimple(frame, horizontal, vertical);
  ClearAccelerated();
}

void EdgeWeightModule::PreUpdate(const vmo::Frame& /*frame*/) {}
