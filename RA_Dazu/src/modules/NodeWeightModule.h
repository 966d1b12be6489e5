// NodeWeightModule: a module that adds a per-pixel score to the graph cut's node-weight plane.
#pragma once

#include "modules/Module.h"

namespace vmo {
class HetMem;
}

class NodeWeightModule : public Module {
public:
  // The module is named `name` + "Node".
  NodeWeightModule(const std::string& name, const ParamMap& params);

  // Adds this module's contribution (positive: person, negative: background) to `weights`.
  virtual void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) = 0;
  // The same by a faster path. Default: the simple entry, then bit 0 is cleared so the list loop
  // calls the simple entry directly from the next frame on.
  virtual void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights);
  // Per-frame preparation before any node weights of the frame.
  virtual void PreUpdate(const vmo::Frame& frame);
};
