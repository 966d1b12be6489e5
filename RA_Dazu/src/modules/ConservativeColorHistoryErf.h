// ConservativeColorHistoryErf: learns only where region processing is sure (signed region beyond
// the erosion thresholds), and stops or forgets learning while the camera shakes.
#pragma once

#include "modules/CameraShakingDetection.h"
#include "modules/ColorHistoryErf.h"

class ConservativeColorHistoryErf : public ColorHistoryErf {
public:
  // The base's parameters, the shake detector's, then "enable_camera_shaking_detection" and
  // "shaking_confidence_to_disable_update_weight".
  ConservativeColorHistoryErf(const std::string& name, const ParamMap& params, ColorTransform transform);

  // Forgets all counts.
  void Reset() override;
  // A frame whose inputs differ in size from the history learns nothing.
  void UpdateHistory(const vmo::Frame& frame) override;

  const CameraShakingDetection& ShakeDetector() const { return detector_; }

  bool enable_camera_shaking_detection;
  double shaking_confidence_to_disable_update_weight;

private:
  // True when learning must skip this frame: the camera shakes (all counts forgotten) or it may
  // (all counts halved).
  bool CheckCameraShaking(const cv::Mat& signedRegion);

  CameraShakingDetection detector_;
};
