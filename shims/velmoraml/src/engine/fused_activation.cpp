// Fused activations over channel planes, through the vectorised kernels.
#include "engine/fused_activation.h"

namespace vmo::ml {

// Reduces fused activations and stand-alone activation operations to one kind, which then runs in
// one of two ways: apply works in place on finished planes, while tileForm translates it for
// kernels that activate as they go. Sigmoid has no tile form, so it is left to apply.
FusedActivation FusedActivation::Of(Activation a) {
  switch (a) {
    case Activation::None: return FusedActivation(Kind::None);
    case Activation::Relu: return FusedActivation(Kind::Relu);
    case Activation::Relu6: return FusedActivation(Kind::Relu6);
  }
  return FusedActivation(Kind::None);
}

bool FusedActivation::FromOp(OpKind kind, FusedActivation& out) {
  // `out` is left untouched when the operation is not one of these.
  switch (kind) {
    case OpKind::Relu: out = FusedActivation(Kind::Relu); return true;
    case OpKind::HardSwish: out = FusedActivation(Kind::HardSwish); return true;
    case OpKind::Logistic: out = FusedActivation(Kind::Sigmoid); return true;
    default: return false;
  }
}

// `data` points at plane c0, not plane 0, and n may be less than planeSize: with planeSize = 1000,
// n = 200, c0 = 2, c1 = 4, floats 0-199 and 1000-1199 from `data` are changed.
void FusedActivation::apply(float* data, size_t n, size_t planeSize, int c0, int c1) const {
  switch (kind_) {
    case Kind::None: return;
    case Kind::Relu:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::ReluInPlace(data, n);
      return;
    case Kind::Relu6:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::Relu6InPlace(data, n);
      return;
    case Kind::HardSwish:
      for (int c = c0; c < c1; ++c, data += planeSize) kernels::HardSwishInPlace(data, n);
      return;
    case Kind::Sigmoid:
      if (kernels::V3ClonesRun() && kernels::Avx512Runs()) {
        for (int c = c0; c < c1; ++c, data += planeSize) kernels::SigmoidInPlaceAvx512(data, n);
      } else {
        for (int c = c0; c < c1; ++c, data += planeSize) kernels::SigmoidInPlace(data, n);
      }
      return;
  }
}

bool FusedActivation::tileForm(kernels::TileActivation& act) const {
  switch (kind_) {
    case Kind::None: act = kernels::TileActivation::None; return true;
    case Kind::Relu: act = kernels::TileActivation::Relu; return true;
    case Kind::Relu6: act = kernels::TileActivation::Relu6; return true;
    case Kind::HardSwish: act = kernels::TileActivation::HardSwish; return true;
    case Kind::Sigmoid: return false;
  }
  return false;
}

}  // namespace vmo::ml
