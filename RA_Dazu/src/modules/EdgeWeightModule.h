// EdgeWeightModule: a module that adds neighbour costs to the horizontal and vertical edge planes.
#pragma once

#include "modules/Module.h"

namespace vmo {
class HetMem;
}

// Entry (r, c) of the horizontal plane weighs the pair (r, c)-(r, c - 1), of the vertical plane
// the pair (r, c)-(r - 1, c).
class EdgeWeightModule : public Module {
public:
  // The module is named `name` + "Edge".
  EdgeWeightModule(const std::string& name, const ParamMap& params);

  // Default: the simple entry, then bit 0 is cleared.
  virtual void AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                         vmo::HetMem& vertical);
  virtual void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                    vmo::HetMem& vertical) = 0;
  virtual void PreUpdate(const vmo::Frame& frame);
};
