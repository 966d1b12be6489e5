// AggressiveColorHistoryErf: learning masks from the alpha plane and the per-pixel rule.
#include "modules/AggressiveColorHistoryErf.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

#include "modules/FrameAccess.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gLog("AggressiveColorHistoryErf");

cv::Mat ErosionKernel(float size, const char* key) {
  if (!(size <= static_cast<float>(AggressiveColorHistoryErf::kMaxErosion))) {
    throw std::invalid_argument(std::string("AggressiveColorHistoryErf: \"") + key + "\" is too large");
  }
  const int k = size > 0.0f ? static_cast<int>(size) : 0;
  return k > 0 ? cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)) : cv::Mat();
}

}  // namespace

AggressiveColorHistoryErf::AggressiveColorHistoryErf(const std::string& name, const ParamMap& params,
                                                     ColorTransform transform)
    : ColorHistoryErf(name, params, transform),
      foregroundKernel_(ErosionKernel(fg_erode, "fg_erode")),
      backgroundKernel_(ErosionKernel(bg_erode, "bg_erode")) {}

void AggressiveColorHistoryErf::UpdateHistory(const vmo::Frame& frame) {
  const cv::Mat& alpha = frame_access::AlphaPlane(frame).Mat();
  const cv::Mat& colour = ColorInput(frame);
  if (!HistoryFits(alpha.size()) || colour.size() != alpha.size() || alpha.type() != CV_8UC1 ||
      colour.type() != CV_8UC3) {
    VMOLOG(gLog, 3, name << " learns nothing from a frame that does not fit its history");
    return;
  }
  // Copies, so the warp below never touches the frame's own alpha plane.
  if (fg_erode > 0.0f) {
    cv::erode(alpha, foregroundMask_, foregroundKernel_);
  } else {
    alpha.copyTo(foregroundMask_);
  }
  cv::bitwise_not(alpha, backgroundMask_);
  if (bg_erode > 0.0f) cv::erode(backgroundMask_, backgroundMask_, backgroundKernel_);
  if (StabilizerStatus() == kStatusAligned) {
    for (cv::Mat* mask : {&foregroundMask_, &backgroundMask_}) {
      cv::warpAffine(*mask, warpScratch_, StabilizerTransform(), mask->size(), cv::INTER_NEAREST,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
      cv::swap(*mask, warpScratch_);
    }
  }

  for (int y = 0; y < count_.rows; ++y) {
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const uint8_t* fg = foregroundMask_.ptr<uint8_t>(y);
    const uint8_t* bg = backgroundMask_.ptr<uint8_t>(y);
    cv::Vec3f* mu = mean_.ptr<cv::Vec3f>(y);
    cv::Vec3f* var = variance_.ptr<cv::Vec3f>(y);
    uint32_t* n = Counts(count_, y);
    for (int x = 0; x < count_.cols; ++x) {
      if (bg[x]) {
        LearnBackground(transform(PackBgr(c + 3 * x)), mu[x], var[x], n[x]);
      } else if (fg[x] && n[x] != 0 && MatchesHistory(transform(PackBgr(c + 3 * x)), mu[x], var[x])) {
        n[x] = static_cast<uint32_t>((3ull * n[x]) >> 2);
      }
    }
  }
}
