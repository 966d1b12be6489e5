// UserAutoGE: steers the camera's exposure and gain from the brightness of the extracted user.
#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "CameraPropertyAccess.h"
#include "PidController.h"

namespace vmo {

struct userInfo;

class UserAutoGE {
public:
  // With a non-zero max exposure the camera is configured at once (result ignored).
  UserAutoGE(std::shared_ptr<CameraPropertyAccess> camera, int maxExposure);
  // Hands metering back to the camera.
  ~UserAutoGE();
  UserAutoGE(const UserAutoGE&) = delete;
  UserAutoGE& operator=(const UserAutoGE&) = delete;

  // Reads the camera's target and ranges and configures camera and controller; false when the
  // camera refuses (its own metering is then switched back on where a range read failed).
  bool SetTarget(int maxExposure);
  // Whether the camera answers the desired value and the exposure and gain ranges.
  bool ReadCameraProps();
  // One frame: copies the low-light flag into `lowLightOut` (may be null) and meters every 10th
  // call. `color` is BGR, `alpha` one channel of the same size.
  void AutoGainExposureStep(const cv::Mat& color, const cv::Mat& alpha, const std::vector<vmo::userInfo>& users,
                            uint8_t* lowLightOut);
  void BuildGammaLut(float gamma);

  // State for the extractor and tests.
  int state() const { return state_; }
  bool configured() const { return pid_ != nullptr; }
  float target() const { return target_; }
  int exposure() const { return exposure_; }
  int exposureMin() const { return exposureMin_; }
  int exposureMax() const { return exposureMax_; }
  int gain() const { return gain_; }
  int gainMiddle() const { return gainMiddle_; }
  int lowLightGain() const { return lowLightGain_; }
  bool lowLight() const { return lowLight_; }
  // The metered brightness of the last metering (gamma-mapped mean).
  float lastMean() const { return lastMean_; }

private:
  // Mean gamma-mapped brightness: head-weighted foreground, else the whole picture.
  float Meter(const cv::Mat& color, const cv::Mat& alpha, const std::vector<vmo::userInfo>& users);

  float target_ = 0.0f;
  std::shared_ptr<CameraPropertyAccess> camera_;
  cv::Mat grey_;
  int exposure_ = 0;
  int exposureMin_ = 0;
  int exposureMax_ = 0;
  int gain_ = 0;
  int gainMin_ = 0;
  int gainMax_ = 0;
  int gainMiddle_ = 0;
  int lowLightGain_ = 0;
  bool lowLight_ = false;
  int frameCounter_ = 0;
  int state_ = 0;
  std::unique_ptr<PidController> pid_;
  std::array<float, 256> gammaLut_{};
  float lastMean_ = 0.0f;
};

}  // namespace vmo
