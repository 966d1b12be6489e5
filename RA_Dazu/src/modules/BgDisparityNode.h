// BgDisparityNode: terminal weights of depth cameras from the signed region plane, with the
// region plane's definite decisions weighted by a fixed large gamma.
#pragma once

#include <array>

#include "modules/NodeWeightModule.h"

class BgDisparityNode : public NodeWeightModule {
public:
  static constexpr int kTableSize = 1024;
  static constexpr float kDecisionGamma = 10000.0f;

  // Required floats, read in this order: "bg_gamma", "hair_gamma", "sigma_inv_hair",
  // "sigma_inv_bg". Throws std::out_of_range for a missing key, boost::bad_lexical_cast for text.
  explicit BgDisparityNode(const ParamMap& params);

  // Exact exponentials; the region decision comes first for every pixel.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // Table lookups on the truncated magnitude; a region decision only where the sign agrees.
  // Keeps bit 0 of flags.
  void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) override;

  const std::array<float, kTableSize>& BackgroundTable() const { return bgTable_; }
  const std::array<float, kTableSize>& HairTable() const { return hairTable_; }

  float bg_gamma;
  float hair_gamma;
  float sigma_inv_hair;
  float sigma_inv_bg;

private:
  std::array<float, kTableSize> bgTable_{};
  std::array<float, kTableSize> hairTable_{};
};
