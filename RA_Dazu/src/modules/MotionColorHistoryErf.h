// MotionColorHistoryErf: learns like the conservative module and adds a background term for
// things that move or change colour (screens, swaying objects), recognised by the hue and
// saturation of background pixels whose colour left a stable history. Never stabilises.
#pragma once

#include <opencv2/core/mat.hpp>

#include "modules/ColorChangeModel.h"
#include "modules/ColorHistoryErf.h"

class MotionColorHistoryErf : public ColorHistoryErf {
public:
  // Module name "MotionColorHistoryErf"; the base's parameters, the colour-change model's, then
  // "bg_motion_prob". enable_video_stabilization is cleared whatever the parameter says.
  MotionColorHistoryErf(const ParamMap& params, ColorTransform transform);

  // The base set-up; then, once the colour-change model holds enough votes, the pixels the motion
  // term scores. Throws std::invalid_argument for an HSV plane that does not match.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // The motion term, then the base rows.
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;
  // The same rows (the motion term once), then bit 0 of flags is cleared.
  void AddNodeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;
  // Feeds the colour-change model, then the conservative rule on the frame's own planes. A frame
  // that differs in size from the history learns nothing.
  void UpdateHistory(const vmo::Frame& frame) override;

  const ColorChangeModel& ChangeModel() const { return changeModel_; }
  const cv::Mat& MotionProbability() const { return motionProbability_; }

  float bg_motion_prob;

protected:
  // No person weight where the motion term found a moving background colour.
  bool AcceptForegroundWeight(int row, int column, uint32_t colour) const override;

private:
  void AddMotionWeights(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows);

  ColorChangeModel changeModel_;
  cv::Mat motionMask_;
  cv::Mat motionProbability_;
  bool motionActive_ = false;  // the model held more than min_histogram_sum votes at set-up
  cv::Mat positive_;
  cv::Mat backgroundMask_;
};
