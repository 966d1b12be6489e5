// ColorHistoryEdge: colour-contrast edge weights of the unsmoothed picture, with a scale of its
// own in the hand area and a background edge history that damps the contrast of known edges.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

#include "modules/EdgeHistory2.h"
#include "modules/EdgeWeightParallelModule.h"

class ColorHistoryEdge : public EdgeWeightParallelModule {
public:
  // Named "ColorHistoryEdge". Reads "height", "width", "gamma", "beta_edge", "finger_beta_edge",
  // "use_adaptive_sigma", "use_l1_norm", the edge history's keys and "update_interval".
  // Malformed text throws boost::bad_lexical_cast; a negative size or an "update_interval" below 1
  // throws std::invalid_argument.
  explicit ColorHistoryEdge(const ParamMap& params);
  ~ColorHistoryEdge() override;

  // Counts the call; every update_interval-th call teaches the history the frame's picture.
  void update(const vmo::Frame& frame) override;
  // Clears the history; the counter, the scale and the distances stay.
  void Reset() override;
  // Distances, adaptive scale and dividers of the frame. The planes and the history follow the
  // frame's size: another size re-creates them (the history starts over). Throws
  // std::invalid_argument when the colour or hand-area plane does not fit the working size.
  void SetupParallel(const vmo::Frame& frame) override;
  void AddEdgeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical,
                                const Rows& rows) override;
  void AddEdgeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                     vmo::HetMem& vertical, const Rows& rows) override;

  float BetaEdge() const { return betaEdge_; }
  float FingerBetaEdge() const { return fingerBetaEdge_; }
  int32_t UpdateCount() const { return updateCount_; }
  int32_t UpdateInterval() const { return updateInterval_; }
  const EdgeHistory2& History() const { return *history_; }
  const cv::Mat& HorizontalDistance() const { return horizontalDistance_; }
  const cv::Mat& VerticalDistance() const { return verticalDistance_; }

private:
  void Resize(int width, int height);
  template <bool kFourLanes>
  void AddRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical, const Rows& rows) const;

  std::unique_ptr<EdgeHistory2> history_;
  int32_t updateCount_ = 0;
  int32_t updateInterval_ = 1;
  cv::Mat horizontalDistance_;
  cv::Mat verticalDistance_;
  float betaEdge_ = -0.05f;
  float fingerBetaEdge_ = -0.05f;
  bool useAdaptiveSigma_ = false;
  bool useL1Norm_ = false;
  int32_t width_ = 960;
  int32_t height_ = 540;
  int32_t pixelCount_ = 0;
  cv::Mat rowSums_;
};
