// ExternalWeightEdge: replaces both edge planes with the edge weights the frame carries.
#pragma once

#include "modules/EdgeWeightModule.h"

class ExternalWeightEdge : public EdgeWeightModule {
public:
  // Named "ExternalWeightEdge"; reads no key.
  explicit ExternalWeightEdge(const ParamMap& params);

  // Copies the frame's external horizontal and vertical edge weights over the planes, discarding
  // what modules before it added. Unless both matrices are 32-bit float of their plane's size,
  // both planes stay as they are.
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;
};
