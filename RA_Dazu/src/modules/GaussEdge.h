// GaussEdge: colour-contrast edge weights of a Gaussian-smoothed copy of the picture, optionally
// damped by a background edge history; one thread, with a four-lane path.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

#include "modules/EdgeHistory2.h"
#include "modules/EdgeWeightModule.h"

class GaussEdge : public EdgeWeightModule {
public:
  // Named "GaussEdge". Reads "gamma", "height", "width", "sigma_gauss", "sigma_edge", "win_size",
  // "use_adaptive_sigma", "use_l1_norm", "use_edge_history" (and, with the history, its keys).
  // Malformed text throws boost::bad_lexical_cast; a negative size, a "sigma_edge" of 0 or a
  // "win_size" the smoothing cannot take (even or negative; 0 only with a positive "sigma_gauss")
  // throws std::invalid_argument.
  explicit GaussEdge(const ParamMap& params);
  ~GaussEdge() override;

  // With the history: teaches it the smoothed picture of the last weight computation.
  void update(const vmo::Frame& frame) override;
  // Both entries throw std::invalid_argument for weight planes or a colour plane that do not fit
  // the frame's working size.
  void AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;

  // Smoothing, distances, adaptive scale and (with the history) dividers of an 8-bit BGR picture.
  // The planes and the history follow its size: another size re-creates them (the history
  // starts over).
  void ComputeDistances(const cv::Mat& colour);

  float Beta() const { return beta_; }
  bool UsesEdgeHistory() const { return history_ != nullptr; }
  const EdgeHistory2* History() const { return history_.get(); }
  const cv::Mat& Smoothed() const { return smoothed_; }
  const cv::Mat& HorizontalDistance() const { return horizontalDistance_; }
  const cv::Mat& VerticalDistance() const { return verticalDistance_; }
  const cv::Mat& HorizontalDivider() const { return history_ ? history_->leftDivider : unitDivider_; }
  const cv::Mat& VerticalDivider() const { return history_ ? history_->upDivider : unitDivider_; }

private:
  void Resize(int width, int height);
  void AddWeights(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical, bool fourLanes);

  std::unique_ptr<EdgeHistory2> history_;
  int32_t winSize_ = 5;
  int32_t height_ = 540;
  int32_t width_ = 960;
  int32_t pixelCount_ = 0;
  cv::Mat smoothed_;
  cv::Mat horizontalDistance_;
  cv::Mat verticalDistance_;
  cv::Mat unitDivider_;
  float beta_ = -1000.0f;
  float sigmaGauss_ = 3.0f;
  float sigmaEdge_ = 0.001f;
  bool useAdaptiveSigma_ = false;
  bool useL1Norm_ = false;
  bool useEdgeHistory_ = false;
};
