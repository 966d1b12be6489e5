// NodeWeightModule: naming and the default accelerated and preparation entries.
#include "modules/NodeWeightModule.h"

NodeWeightModule::NodeWeightModule(const std::string& name, const ParamMap& params)
    : Module(name + "Node", params) {}

void NodeWeightModule::AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) {
  AddNodeWeightsSimple(frame, weights);
  ClearAccelerated();
}

void NodeWeightModule::PreUpdate(const vmo::Frame& /*frame*/) {}
