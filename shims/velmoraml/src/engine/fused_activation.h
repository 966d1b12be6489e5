// The activation a layer applies to its own results before storing them: ReLU, ReLU6, hard swish
// and the logistic function in our own vectorised loops.
#pragma once

#include <cstddef>

#include "engine/conv_kernels.h"
#include "engine/seg_graph.h"

namespace vmo::ml {

class FusedActivation {
public:
  enum class Kind { None, Relu, Relu6, HardSwish, Sigmoid };

  FusedActivation() = default;
  explicit FusedActivation(Kind kind) : kind_(kind) {}
  // The activation an operation carries in its own options.
  static FusedActivation Of(Activation a);
  // The activation a stand-alone operation of `kind` computes; false for any other operation.
  static bool FromOp(OpKind kind, FusedActivation& out);

  Kind kind() const { return kind_; }
  bool none() const { return kind_ == Kind::None; }
  // Applies it in place to channels c0..c1-1 of `n` values each, `planeSize` apart.
  void apply(float* data, size_t n, size_t planeSize, int c0, int c1) const;
  // The activation as a register-tile kernel applies it; false for one it cannot.
  bool tileForm(kernels::TileActivation& act) const;

private:
  Kind kind_ = Kind::None;
};

}  // namespace vmo::ml
