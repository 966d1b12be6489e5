// ExternalWeightNode: replaces the node-weight plane with the weight matrix the frame carries.
#pragma once

#include "modules/NodeWeightModule.h"

class ExternalWeightNode : public NodeWeightModule {
public:
  // Named "ExternalWeightNode"; reads no key.
  explicit ExternalWeightNode(const ParamMap& params);

  // Copies the frame's external node-weight matrix over `weights`, discarding what modules before
  // it added. An empty matrix, or one that is not 32-bit float of the plane's size, leaves the
  // plane as it is. Throws std::invalid_argument for a plane that is not 32-bit float of the
  // frame's working size.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // The same copy; the accelerated bit stays set.
  void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) override;
};
