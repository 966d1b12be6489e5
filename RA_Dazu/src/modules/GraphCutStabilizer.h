// GraphCutStabilizer: every edge costs gamma more to cut, except where the previous frame's person
// boundary lies on a strong edge of the current picture, which draws the cut onto the old outline.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include "modules/EdgeWeightModule.h"

class GraphCutStabilizer : public EdgeWeightModule {
public:
  // Named "GraphCutStabilizerEdge"; reads "gamma" (default 50) and "sobel_thres" (default 20).
  // Malformed text throws boost::bad_lexical_cast.
  explicit GraphCutStabilizer(const ParamMap& params);

  // Builds the boundary band (one pixel either side of the person's outline) from the frame's
  // alpha plane; an alpha plane that is not 8-bit one channel leaves no band.
  void update(const vmo::Frame& frame) override;
  // Nothing before the first update, and nothing for a frame whose colour or weight planes differ
  // in size from the band.
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;

  bool Ready() const { return ready_; }
  float Gamma() const { return gamma_; }
  int32_t SobelThres() const { return sobelThres_; }
  const cv::Mat& BoundaryBand() const { return boundaryBand_; }
  const cv::Mat& StrongEdges() const { return strongEdges_; }

private:
  cv::Mat boundaryBand_;
  cv::Mat strongEdges_;
  cv::Mat addMask_;
  int32_t sobelThres_ = 20;
  float gamma_ = 50.0f;
  bool ready_ = false;
  // Scratch of the weight entry, kept to spare allocations per frame.
  cv::Mat grey_, gx_, gy_, ax_, ay_, magnitude_;
  cv::Mat dilated_, eroded_;
};
