// ConservativeColorHistory: per pixel, a running mean of the background colour and a sample
// count; pixels with an established history whose colour matches it lean to the background.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include "modules/NeighbourhoodCount.h"
#include "modules/NodeWeightParallelModule.h"

namespace vmo {
class HetMem;
}

class ConservativeColorHistory : public NodeWeightParallelModule {
public:
  // Samples a pixel needs before it is weighted: at least this many.
  static constexpr uint32_t kMinCount = 11;

  // Named "ConservativeColorHistoryNode". Reads "gamma", "bg_erode", "update_rate",
  // "beta_history", "user_clear_window" in that order; malformed text throws the reader's
  // boost::bad_lexical_cast.
  explicit ConservativeColorHistory(const ParamMap& params);

  // Learns where the signed region is beyond -bg_erode; then, once per changed user of the
  // frame's user list, halves the counts near the person's side. Creates the planes first when
  // they do not fit the frame.
  void update(const vmo::Frame& frame) override;
  // Zeroes the mean and count planes; the parameters stay.
  void Reset() override;
  // Sizes the planes to the frame's Gaussian colour plane and checks the planes the rows index.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // Also halves the count of an established pixel on the person's side (own rows only).
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // (Re)creates the planes at the plane's size when it differs from theirs, counts zeroed.
  void AllocatePlanes(const vmo::HetMem& gaussColor);
  // Halves each count once for every pixel on the person's side within user_clear_window of it.
  void ForgetAroundForeground(const vmo::HetMem& signedRegion) { ForgetAroundForeground(signedRegion, 1); }

  // Header copies of the planes (no pixel copy); counts read as unsigned.
  const cv::Mat& Mean() const { return mean_; }
  const cv::Mat& Count() const { return count_; }

  float bg_erode = 10.0f;
  float update_rate = 0.9f;
  float beta_history = 30.0f;
  int user_clear_window = 5;

private:
  // `times` passes of the halving in one sweep.
  void ForgetAroundForeground(const vmo::HetMem& signedRegion, int64_t times);

  cv::Mat mean_;   // CV_32FC3, normalised B, G, R
  cv::Mat count_;  // CV_32SC1, read as unsigned
  NeighbourhoodCount window_;
  bool rowsFit_ = false;  // set by SetupParallel for the rows of one pass
};
