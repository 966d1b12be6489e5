// MotionEdge: colour-contrast weights of the current picture minus half the previous picture's
// contrast at the same place, so an edge present in both frames costs more to cut than a new one.
#pragma once

#include <opencv2/core/mat.hpp>

#include "modules/EdgeWeightModule.h"

class MotionEdge : public EdgeWeightModule {
public:
  // Named "MotionEdge"; "gamma" and "sigma_inv" are required (absent: std::out_of_range;
  // malformed: boost::bad_lexical_cast).
  explicit MotionEdge(const ParamMap& params);

  // Keeps a copy of the frame's colour plane: the frame goes back to the pool and is refilled.
  void update(const vmo::Frame& frame) override;
  // Throws std::invalid_argument for weight planes or a colour plane that do not fit the frame's
  // working size. A previous picture of another size counts as none.
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;

  float SigmaInv() const { return sigmaInv_; }
  const cv::Mat& Previous() const { return previous_; }

private:
  float sigmaInv_ = 0.0f;
  cv::Mat previous_;
};
