// HueHistogramModel: learn in the reference picture's box, search in the current picture, report the moved box.
#include "legacy/HueHistogramModel.h"

#include <algorithm>

HueHistogramModel::HueHistogramModel(int width, int height) : width_(width), height_(height) {
  planes_.Create(width, height);
  area_ = width * height;
}

int HueHistogramModel::SetImage(std::span<const uint8_t> bgr) {
  planes_.CheckPicture(bgr.size(), "HueHistogramModel::SetImage");
  planes_.SetReference(bgr.data());
  hasImage_ = true;
  return 0;
}

bool HueHistogramModel::Update(std::span<const uint8_t> bgr, ExtremityBox& result, bool& resultValid,
                               ExtremityBox window) {
  planes_.CheckPicture(bgr.size(), "HueHistogramModel::Update");
  window_ = cv::Rect(window.left, window.top, window.width, window.height);
  // A window leaving the picture would make OpenCV throw on the reference's part.
  if (!hasImage_ || !planes_.Inside(window_)) return false;
  const cv::Rect m = FollowHue(planes_, bgr.data(), window_, kBins, kHueLow, kHueHigh);
  result.left = m.x;
  result.top = m.y;
  result.right = std::min(m.x + m.width, width_);
  result.bottom = std::min(m.y + m.height, height_);
  result.width = result.right - result.left;
  result.height = result.bottom - result.top;
  result.centerX = std::min(result.left + result.width / 2, width_);
  result.centerY = std::min(result.top + result.height / 2, height_);
  resultValid = true;
  return true;
}
