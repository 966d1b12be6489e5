// ConstantEdge: one constant added to every neighbour capacity.
#pragma once

#include "modules/EdgeWeightModule.h"

class ConstantEdge : public EdgeWeightModule {
public:
  // Named "ConstantEdge"; reads "constant" (default 0). Malformed text throws
  // boost::bad_lexical_cast.
  explicit ConstantEdge(const ParamMap& params);

  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;

  float Constant() const { return constant_; }

private:
  float constant_ = 0.0f;
};
