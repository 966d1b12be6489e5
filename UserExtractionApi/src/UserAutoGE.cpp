// UserAutoGE: metering of the extracted user through a gamma curve and the exposure/gain control law.
#include "UserAutoGE.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "users/UserInformation.h"
#include "vmolog.h"

namespace vmo {
namespace {
vmo::logapi::Logger gUserAutoGeLog("user_auto_ge");

constexpr float kProportional = 50.0f;
constexpr float kIntegral = 50.0f;
constexpr float kDerivative = 20.0f;
constexpr int kMeterEvery = 10;
// A gain step below this counts as settled, so the low-light flag is evaluated.
constexpr int kSettledStep = 5;
}  // namespace

UserAutoGE::UserAutoGE(std::shared_ptr<CameraPropertyAccess> camera, int maxExposure) : camera_(std::move(camera)) {
  if (maxExposure != 0) SetTarget(maxExposure);
}

UserAutoGE::~UserAutoGE() {
  if (camera_) camera_->SetCameraProp(CameraPropertyAccess::kAutoExposure, 1);
}

bool UserAutoGE::ReadCameraProps() {
  if (!camera_) return false;
  int value = 0, lo = 0, hi = 0;
  if (!camera_->GetCameraProp(CameraPropertyAccess::kDesiredValue, value)) {
    VMOLOG(gUserAutoGeLog, 2, "Can not get gamma property.");
    return false;
  }
  if (!camera_->GetRangeCameraProp(CameraPropertyAccess::kExposure, lo, hi)) {
    VMOLOG(gUserAutoGeLog, 2, "Can not get exposure property.");
    return false;
  }
  if (!camera_->GetRangeCameraProp(CameraPropertyAccess::kGain, lo, hi)) {
    VMOLOG(gUserAutoGeLog, 2, "Can not get gain property.");
    return false;
  }
  return true;
}

bool UserAutoGE::SetTarget(int maxExposure) {
  if (!camera_) {
    VMOLOG(gUserAutoGeLog, 4, "Camera is null.");
    return false;
  }
  if (!ReadCameraProps()) {
    VMOLOG(gUserAutoGeLog, 2, "Can not get camera properties.");
    return false;
  }
  exposure_ = 0;
  gain_ = 0;

  // The camera's own metering comes back whenever configuration fails past this point.
  auto refuse = [this] {
    camera_->SetCameraProp(CameraPropertyAccess::kAutoExposure, 1);
    return false;
  };
  int desired = 0;
  if (!camera_->GetCameraProp(CameraPropertyAccess::kDesiredValue, desired)) return refuse();
  // A non-positive value would make the curve flat or infinite at black.
  if (desired <= 0) {
    VMOLOG(gUserAutoGeLog, 3, "Desired value out of range: " << desired);
    return refuse();
  }
  const float gamma = static_cast<float>(desired) / 100.0f;
  BuildGammaLut(gamma);
  target_ = static_cast<float>(std::pow(2.0, -static_cast<double>(gamma)));
  VMOLOG(gUserAutoGeLog, 0, "Desired value: " << target_);

  frameCounter_ = -kMeterEvery;
  pid_ = std::make_unique<PidController>(target_, kProportional, kIntegral, kDerivative);

  if (!camera_->GetRangeCameraProp(CameraPropertyAccess::kExposure, exposureMin_, exposureMax_) ||
      !camera_->GetRangeCameraProp(CameraPropertyAccess::kGain, gainMin_, gainMax_))
    return refuse();
  if (exposureMin_ > exposureMax_ || gainMin_ > gainMax_) {
    VMOLOG(gUserAutoGeLog, 3,
           "Camera ranges are inverted: exposure " << exposureMin_ << ".." << exposureMax_ << " gain " << gainMin_
                                                   << ".." << gainMax_);
    return refuse();
  }

  if (exposureMax_ > maxExposure) exposureMax_ = maxExposure;
  // A ceiling below the camera's minimum would leave no valid exposure at all.
  if (exposureMax_ < exposureMin_) exposureMax_ = exposureMin_;
  exposure_ = exposureMax_;

  // Half the range, not the midpoint between the limits: the control law is tuned to this.
  gainMiddle_ = static_cast<int>((int64_t(gainMax_) - gainMin_) / 2);
  lowLightGain_ = static_cast<int>((static_cast<double>(gainMax_) - gainMin_) * 0.667);
  lowLight_ = false;
  gain_ = gainMiddle_;

  camera_->SetCameraProp(CameraPropertyAccess::kAutoExposure, 0);
  camera_->SetCameraProp(CameraPropertyAccess::kExposure, exposure_);
  camera_->SetCameraProp(CameraPropertyAccess::kGain, gain_);
  state_ = 1;
  return true;
}

void UserAutoGE::BuildGammaLut(float gamma) {
  VMOLOG(gUserAutoGeLog, 1, "Generating gamma LUT with: " << gamma);
  const float step = 1.0f / 255.0f;
  for (int i = 0; i < 256; ++i) gammaLut_[i] = std::pow(static_cast<float>(i) * step, gamma);
}

float UserAutoGE::Meter(const cv::Mat& color, const cv::Mat& alpha, const std::vector<vmo::userInfo>& users) {
  // Standard luma weights on blue, green and red as the picture holds them.
  cv::cvtColor(color, grey_, cv::COLOR_BGR2GRAY);
  const int rows = grey_.rows, cols = grey_.cols;

  float n = 0.0f, total = 0.0f, sum = 0.0f;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* g = grey_.ptr<uint8_t>(r);
    const uint8_t* a = alpha.ptr<uint8_t>(r);
    for (int c = 0; c < cols; ++c) {
      const float v = gammaLut_[g[c]];
      total += v;
      if (a[c] >= 128) {
        n += 1.0f;
        sum += v;
      }
    }
  }

  float nh = 0.0f, sh = 0.0f;
  for (const vmo::userInfo& u : users) {
    if (!u.head.valid) continue;
    const UserBox& b = u.head.box;
    if (!(b.top < b.bottom && b.left < b.right)) continue;
    // Boxes come from tracking and may reach past the picture.
    const int top = std::clamp(b.top, 0, rows), bottom = std::clamp(b.bottom, 0, rows);
    const int left = std::clamp(b.left, 0, cols), right = std::clamp(b.right, 0, cols);
    for (int r = top; r < bottom; ++r) {
      const uint8_t* g = grey_.ptr<uint8_t>(r);
      const uint8_t* a = alpha.ptr<uint8_t>(r);
      for (int c = left; c < right; ++c)
        if (a[c] >= 128) {
          nh += 1.0f;
          sh += gammaLut_[g[c]];
        }
    }
  }

  float m;
  if (n > 0.0f && nh > 0.0f) {
    // All foreground inside head boxes (or boxes overlapping): the outer term has no pixels,
    // so the head mean alone is the user's brightness.
    m = nh < n ? 0.7f * sh / nh + 0.3f * (sum - sh) / (n - nh) : sh / nh;
  } else if (n > 0.0f) {
    m = sum / n;
  } else {
    VMOLOG(gUserAutoGeLog, 0, "No foreground pixels (No user), using whole image for auto GE");
    m = total / static_cast<float>(int64_t(rows) * cols);
  }
  // Pixels counted twice by overlapping boxes can push the weighted mean outside the curve's range.
  m = std::clamp(m, 0.0f, 1.0f);
  VMOLOG(gUserAutoGeLog, 0, "Mean: " << m);
  return m;
}

void UserAutoGE::AutoGainExposureStep(const cv::Mat& color, const cv::Mat& alpha,
                                      const std::vector<vmo::userInfo>& users, uint8_t* lowLightOut) {
  if (!camera_) {
    VMOLOG(gUserAutoGeLog, 4, "Camera is null.");
    return;
  }
  if (!pid_) return;
  if (lowLightOut) *lowLightOut = lowLight_ ? 1 : 0;

  const int c = ++frameCounter_;
  // Keep the phase of the count while staying clear of overflow.
  if (frameCounter_ >= 1000000000) frameCounter_ -= 1000000000;
  if (c < 0 || c % kMeterEvery != 0) return;

  if (color.empty() || color.type() != CV_8UC3 || alpha.type() != CV_8UC1 || color.size() != alpha.size()) {
    VMOLOG(gUserAutoGeLog, 3,
           "Metering skipped: colour " << color.cols << "x" << color.rows << " and alpha " << alpha.cols << "x"
                                       << alpha.rows << " do not match");
    return;
  }
  const float m = Meter(color, alpha, users);
  lastMean_ = m;

  int e = 0, d = 0;
  if (state_ == 1) {
    if (m > target_)
      e = -1;
    else
      state_ = 2;
  } else if (state_ == 2) {
    d = pid_->Update(m);
    if (std::abs(d) < kSettledStep || gain_ >= gainMax_) {
      lowLight_ = gain_ > lowLightGain_;
      if (lowLight_)
        VMOLOG(gUserAutoGeLog, 2, "Low light, consider changing lighting condition, exposure: " << exposure_
                                                                                      << " gain: " << gain_);
      if (lowLightOut) *lowLightOut = lowLight_ ? 1 : 0;
    }
  }

  if (d != 0) {
    VMOLOG(gUserAutoGeLog, 0, "gain_change: " << d);
    gain_ += d;
    if (gain_ > gainMiddle_ && exposure_ < exposureMax_) {
      e = 1;
      pid_->Reset();
    } else if (gain_ < gainMin_) {
      pid_->Reset();
      if (exposure_ > exposureMin_) state_ = 1;
    }
    gain_ = std::clamp(gain_, gainMin_, gainMax_);
    camera_->SetCameraProp(CameraPropertyAccess::kGain, gain_);
    VMOLOG(gUserAutoGeLog, 0, "Gain: " << gain_);
  }
  if (e != 0) {
    VMOLOG(gUserAutoGeLog, 0, "exposure_change: " << e);
    exposure_ = std::clamp(exposure_ + e, exposureMin_, exposureMax_);
    camera_->SetCameraProp(CameraPropertyAccess::kExposure, exposure_);
    VMOLOG(gUserAutoGeLog, 0, "Exposure: " << exposure_);
  }
}

}  // namespace vmo
