// DisparityNode: terminal weights of depth cameras from the signed region plane alone, in an
// exponential or a quadratic form.
#pragma once

#include <array>

#include "modules/NodeWeightModule.h"

class DisparityNode : public NodeWeightModule {
public:
  static constexpr int kTableSize = 512;

  // Required floats, in this order: "gamma", "hair_gamma", "sigma_inv_hair", "sigma_inv_fg",
  // "offset_fg", "sigma_inv_bg", "offset_bg"; then "use_exp" (bool, default true). Tables are
  // built only for the exponential form.
  explicit DisparityNode(const ParamMap& params);

  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // Table lookups on the truncated value (exponential form); keeps bit 0 of flags.
  void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) override;

  const std::array<float, kTableSize>& BackgroundTable() const { return bgTable_; }
  const std::array<float, kTableSize>& HairTable() const { return hairTable_; }

  float hair_gamma;
  float sigma_inv_hair;
  float sigma_inv_fg;
  float offset_fg;
  float sigma_inv_bg;
  float offset_bg;
  bool use_exp;

private:
  void AddQuadratic(const float* x, float* w, int count) const;

  std::array<float, kTableSize> bgTable_{};
  std::array<float, kTableSize> hairTable_{};
};
