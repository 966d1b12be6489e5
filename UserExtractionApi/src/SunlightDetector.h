// SunlightDetector: flags frames whose infrared is flooded (bright infrared without usable depth).
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace vmo {

struct userInfo;

class SunlightDetector {
public:
  SunlightDetector() = default;

  // Measures on every 20th call and otherwise repeats the held flag, which it also writes to
  // `flagOut` (may be null). Planes are 16-bit signed except the one-channel 8-bit `alphaWork`;
  // `depthProc` and `infraredProc` are read at the row-major indices of `alphaWork`.
  bool Update(const cv::Mat& alphaWork, const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& depthProc,
              const cv::Mat& infraredProc, const std::vector<vmo::userInfo>& users, uint8_t* flagOut);

  bool flag() const { return flag_; }
  int calls() const { return calls_; }

  static constexpr int kEvery = 20;

private:
  bool Measure(const cv::Mat& alphaWork, const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& depthProc,
               const cv::Mat& infraredProc, bool withUsers) const;

  bool flag_ = false;
  int16_t depthLimit_ = 480;
  int16_t infraredLimit_ = 450;
  float wholeRatio_ = 0.2f;
  float userRatio_ = 0.01f;
  int32_t calls_ = 0;
};

}  // namespace vmo
