// HandColorHistogramNode: learns the hue and saturation of hand pixels and pushes pixels of the
// hand area whose colour the model finds rare towards the background.
#pragma once

#include <vector>

#include "modules/HueSaturationHistogram.h"
#include "modules/NodeWeightParallelModule.h"

namespace vmo {
class HetMem;
}

class HandColorHistogramNode : public NodeWeightParallelModule {
public:
  // Named "HandColorHistogramNode". Reads "gamma", "update_rate", "fg_prob" in that order;
  // malformed text throws the reader's boost::bad_lexical_cast.
  explicit HandColorHistogramNode(const ParamMap& params);

  // Every call: samples the hand area inside definite foreground and blends them into the model.
  // Reset keeps the module default, so the hand model survives a module reset.
  void update(const vmo::Frame& frame) override;
  // Checks the planes the rows index.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // The 4,096 bins of the hand model in bin order.
  std::vector<float> GetHistogram() const;
  const HueSaturationHistogram& HandModel() const { return handModel_; }

  float update_rate = 0.9f;
  float log_gamma = 0.1f;
  float fg_prob = 0.008f;

private:
  void ReadParams(const ParamMap& params);

  HueSaturationHistogram handModel_;
  HueSaturationHistogram handSample_;
  bool rowsFit_ = false;  // set by SetupParallel for the rows of one pass
};
