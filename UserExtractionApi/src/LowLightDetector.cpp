// LowLightDetector: noise of the grey picture against its 5x5 blur over pixels away from edges.
#include "LowLightDetector.h"

#include <opencv2/imgproc.hpp>

namespace vmo {

float LowLightDetector::Noise(const cv::Mat& bgr) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return 0.0f;
  cv::Mat grey, blur, diff, mark;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey, blur, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
  cv::absdiff(grey, blur, diff);
  // Calm pixels: the blur barely changes them, so the difference there is noise, not detail.
  cv::compare(diff, 10, mark, cv::CMP_LT);
  // Clipped pixels carry no noise.
  diff.setTo(0, grey == 0);
  diff.setTo(0, grey == 255);
  cv::erode(mark, mark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)), cv::Point(-1, -1), 1,
            cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  const int marked = cv::countNonZero(mark);
  const int64_t percent = int64_t(marked) * 100 / int64_t(grey.total());
  if (percent <= 10) return 0.0f;
  return static_cast<float>(cv::mean(diff, mark)[0]);
}

bool LowLightDetector::Check(const cv::Mat& bgr) {
  if (calls_ % kEvery == 0) flag_ = Noise(bgr) > kNoiseLimit;
  ++calls_;
  if (calls_ >= 1000000000) calls_ -= 1000000000;
  return flag_;
}

}  // namespace vmo
