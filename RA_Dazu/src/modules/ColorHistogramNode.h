// ColorHistogramNode: learns 64 x 64 x 64 colour models of the person and of the background from
// finished frames and weights every open pixel by which model explains its colour better.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/BgrHistogram.h"
#include "modules/NodeWeightParallelModule.h"

namespace vmo {
class HetMem;
}

class ColorHistogramNode : public NodeWeightParallelModule {
public:
  // Named "ColorHistogramNode". Reads "gamma", "fg_erode", "bg_erode", "update_rate",
  // "update_interval", "use_log", "use_gauss_color", "log_likelihood_thres" in that order.
  // Malformed text throws the reader's boost::bad_lexical_cast; an update_interval below 1
  // throws std::invalid_argument naming the key.
  explicit ColorHistogramNode(const ParamMap& params);

  // Every update_interval-th call: samples where the signed region is beyond the margins and the
  // alpha agrees, then blends them into the models.
  void update(const vmo::Frame& frame) override;
  // Empties the four histograms; the update counter keeps running.
  void Reset() override;
  // Makes sure the frame's Gaussian colour plane exists before the rows read it concurrently,
  // and checks the planes the rows index.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // The 262,144 bins of a model in bin order.
  std::vector<float> GetForegroundHistogram() const;
  std::vector<float> GetBackgroundHistogram() const;

  const BgrHistogram& ForegroundModel() const { return foregroundModel_; }
  const BgrHistogram& BackgroundModel() const { return backgroundModel_; }
  int64_t UpdateCount() const { return updateCount_; }

  bool use_log = false;
  bool use_gauss_color = true;
  int update_interval = 1;
  float update_rate = 0.9f;
  float fg_erode = 20.0f;
  float bg_erode = 0.0f;
  float log_likelihood_thres = 4.0f;  // kept for the set-up tables; no weight uses it
  float log_gamma = 0.1f;

protected:
  // For the subclasses: the module is named `name` + "Node".
  ColorHistogramNode(const std::string& name, const ParamMap& params);

  void ReadParams(const ParamMap& params);
  const vmo::HetMem& ColorSource(const vmo::Frame& frame) const;
  // True when the colour source and the planes a learning pass reads share one size and their
  // formats; otherwise logs one line and the frame teaches nothing.
  bool CanLearnFrom(const vmo::Frame& frame, bool readsAlpha, bool readsSignedRegion) const;
  // Takes the pure black and pure white cells out of a sample, leaving their neighbour votes.
  static void RemoveSaturated(BgrHistogram& sample);
  // Zeroes the per-cell sample counts the learning passes fill.
  void ClearCounts();
  // Samples = the neighbour votes of the counts.
  void BuildSamples();
  // model = keep x model + scale x sample; the total is left to the caller.
  static void BlendBins(BgrHistogram& model, const BgrHistogram& sample, float keep, float scale);

  BgrHistogram foregroundModel_;
  BgrHistogram backgroundModel_;
  BgrHistogram foregroundSample_;
  BgrHistogram backgroundSample_;
  // Samples per colour cell of one learning pass; one increment per pixel is much cheaper than
  // the seven votes of a sample.
  std::vector<uint32_t> foregroundCounts_;
  std::vector<uint32_t> backgroundCounts_;

private:
  int64_t updateCount_ = 0;  // 64-bit: a long session never wraps it
  bool rowsFit_ = false;     // set by SetupParallel for the rows of one pass
};
