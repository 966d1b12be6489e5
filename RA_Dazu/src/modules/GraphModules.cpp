// GraphModules: list building and the per-frame loops over the node and edge modules.
#include "modules/GraphModules.h"

#include <stdexcept>

#include "modules/WeightPlanes.h"

// Runs two separate lists of weight modules over a frame, in the order they were added. The
// modules of a list all receive the same weight planes and add to them in turn, so the planes
// gather the sum of the contributions. The lists share ownership of the modules, and the node and
// edge loops touch different lists.
GraphModules::GraphModules() = default;

void GraphModules::AddNode(const std::shared_ptr<NodeWeightModule>& module) {
  if (!module) throw std::invalid_argument("GraphModules::AddNode: empty module");
  nodeModules_.push_back(module);
}

void GraphModules::AddEdge(const std::shared_ptr<EdgeWeightModule>& module) {
  if (!module) throw std::invalid_argument("GraphModules::AddEdge: empty module");
  edgeModules_.push_back(module);
}

void GraphModules::PreUpdateNodes(const vmo::Frame& frame) {
  for (const auto& module : nodeModules_) module->PreUpdate(frame);
}

void GraphModules::PreUpdateEdges(const vmo::Frame& frame) {
  for (const auto& module : edgeModules_) module->PreUpdate(frame);
}

void GraphModules::AddNodeWeights(const vmo::Frame& frame, vmo::HetMem& weights) {
  // Checked before the loop, so a bad plane throws before any module has written to it. An
  // exception from a module, by contrast, leaves the contributions of the earlier ones in the
  // plane.
  CheckNodeWeightPlane(frame, weights);
  for (const auto& module : nodeModules_) {
    // Asked again for each module on every pass, so one list can mix both kinds of entry.
    if (module->UsesAccelerated()) {
      module->AddNodeWeightsAccelerated(frame, weights);
    } else {
      module->AddNodeWeightsSimple(frame, weights);
    }
  }
}

void GraphModules::AddEdgeWeights(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) {
  CheckEdgeWeightPlanes(frame, horizontal, vertical);
  for (const auto& module : edgeModules_) {
    if (module->UsesAccelerated()) {
      module->AddEdgeWeightsAccelerated(frame, horizontal, vertical);
    } else {
      module->AddEdgeWeightsSimple(frame, horizontal, vertical);
    }
  }
}
