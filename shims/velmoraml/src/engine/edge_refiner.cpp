// Fast guided filter (He and Sun): linear coefficients from box statistics at a reduced size,
// scaled back up and applied to the full-size guide.
#include "engine/edge_refiner.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace vmo::ml {

namespace {
// Window radius at the work size and regularisation: small enough to follow hair, large enough
// that flat picture regions keep the network's matte.
constexpr int kRadius = 5;
constexpr double kEps = 1e-3;
}  // namespace

void EdgeRefiner::Refine(const cv::Mat& bgr, cv::Mat& alpha) {
  CV_Assert(bgr.type() == CV_8UC3 && alpha.type() == CV_8UC1 && bgr.size() == alpha.size());
  const cv::Size full = bgr.size();
  const double scale = std::min(1.0, static_cast<double>(kWorkWidth) / full.width);
  const cv::Size work(std::max(1, cvRound(full.width * scale)), std::max(1, cvRound(full.height * scale)));

  cv::cvtColor(bgr, gray_, cv::COLOR_BGR2GRAY);
  gray_.convertTo(guide_, CV_32F, 1.0 / 255);
  if (work == full) {
    small_ = guide_;
    alpha.convertTo(p_, CV_32F, 1.0 / 255);
  } else {
    cv::resize(guide_, small_, work, 0, 0, cv::INTER_AREA);
    cv::resize(alpha, smallAlpha_, work, 0, 0, cv::INTER_AREA);
    smallAlpha_.convertTo(p_, CV_32F, 1.0 / 255);
  }

  const cv::Size box(2 * kRadius + 1, 2 * kRadius + 1);
  cv::boxFilter(small_, meanI_, CV_32F, box);
  cv::boxFilter(p_, meanP_, CV_32F, box);
  cv::multiply(small_, p_, corrIp_);
  cv::boxFilter(corrIp_, corrIp_, CV_32F, box);
  cv::multiply(small_, small_, varI_);
  cv::boxFilter(varI_, varI_, CV_32F, box);
  // a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I)
  cv::multiply(meanI_, meanP_, a_);
  cv::subtract(corrIp_, a_, a_);
  cv::multiply(meanI_, meanI_, b_);
  cv::subtract(varI_, b_, varI_);
  cv::add(varI_, kEps, varI_);
  cv::divide(a_, varI_, a_);
  cv::multiply(a_, meanI_, b_);
  cv::subtract(meanP_, b_, b_);
  cv::boxFilter(a_, a_, CV_32F, box);
  cv::boxFilter(b_, b_, CV_32F, box);

  if (work == full) {
    fullA_ = a_;
    fullB_ = b_;
  } else {
    cv::resize(a_, fullA_, full, 0, 0, cv::INTER_LINEAR);
    cv::resize(b_, fullB_, full, 0, 0, cv::INTER_LINEAR);
  }
  cv::multiply(fullA_, guide_, q_);
  cv::add(q_, fullB_, q_);
  q_.convertTo(alpha, CV_8U, 255.0);  // saturates to 0..255
}

}  // namespace vmo::ml
