// PantsDetectorNode: depth cameras see some trousers poorly. Below the first user's centroid the
// node learns the colours of definite-foreground pixels with low but non-zero infrared brightness
// and adds logarithmic person weights for pixels of those colours there.
#pragma once

#include <opencv2/core/mat.hpp>

#include "modules/BgrHistogram.h"
#include "modules/NodeWeightParallelModule.h"

class PantsDetectorNode : public NodeWeightParallelModule {
public:
  static constexpr int kMinHeight = 10;      // rows from the centroid to the box bottom
  static constexpr int kBottomStrip = 20;    // mask rows whose columns narrow the rectangle
  static constexpr int kBottomRows = 10;     // rows checked for mostly definite foreground
  static constexpr float kWidthShare = 0.7f;
  static constexpr float kFullShare = 0.6f;
  static constexpr int kMinInfrared = 1;
  static constexpr int kMaxInfrared = 199;

  // Floats "gamma" (1.0), "update_rate" (0.9), "pant_prob" (0.008); rows in parallel.
  explicit PantsDetectorNode(const ParamMap& params);

  // Decides skip, the pants rectangle and the mask for the frame.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;
  // Learns the pants colours of the frame the last SetupParallel saw.
  void update(const vmo::Frame& frame) override;

  bool Skip() const { return skip_; }
  const cv::Rect& PantsRect() const { return pantsRect_; }
  const cv::Mat& Mask() const { return mask_; }

  float update_rate;
  float pant_prob;
  BgrHistogram pantsModel;   // long-term colours, read by the rows
  BgrHistogram pantsSample;  // counts of one update

private:
  cv::Mat mask_;
  cv::Rect pantsRect_;
  bool skip_ = true;
};
