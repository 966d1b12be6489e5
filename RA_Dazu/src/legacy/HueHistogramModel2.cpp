// HueHistogramModel2: the hue follower tuned by the depth parameters; only a box that starts inside the picture is reported.
#include "legacy/HueHistogramModel2.h"

#include <algorithm>
#include <climits>

#include "ue/ParamReaders.h"

void HueHistogramModel2::Init(int width, int height) {
  planes_.Create(width, height);
  width_ = width;
  height_ = height;
  area_ = width * height;
  range_[0] = 0.0f;
  range_[1] = 180.0f;
  bins_ = 25;
  channel_ = 0;
  hasImage_ = false;
}

void HueHistogramModel2::ReadParams(const ParamMap& params) {
  channel_ = 0;
  range_[0] = RequireFloatParam(params, "hue_low_range");
  range_[1] = RequireFloatParam(params, "hue_high_range");
  bins_ = RequireIntParam(params, "bin_number");
  // Reached only when all three keys were read, so after a throw an earlier reference picture
  // stays in use.
  hasImage_ = false;
}

int HueHistogramModel2::SetImage(std::span<const uint8_t> bgr) {
  planes_.CheckPicture(bgr.size(), "HueHistogramModel2::SetImage");
  planes_.SetReference(bgr.data());
  hasImage_ = true;
  return 0;
}

bool HueHistogramModel2::Update(std::span<const uint8_t> bgr, const ExtremityBox* region, ExtremityBox& result,
                                bool& resultValid) {
  planes_.CheckPicture(bgr.size(), "HueHistogramModel2::Update");
  resultValid = false;
  // Region must not point at result: this reset would turn its box into an empty one before it is
  // read. Width, height and centre of result are not touched.
  result.top = INT_MAX;
  result.left = INT_MAX;
  result.bottom = 0;
  result.right = 0;
  if (!region) return false;
  // 64-bit differences keep extreme edges from overflowing. An empty box with left INT_MAX and
  // right 0 gives -2147483647 and is refused, and the upper bounds make the casts to int lossless.
  const int64_t w = int64_t(region->right) - region->left, h = int64_t(region->bottom) - region->top;
  if (w <= 0 || h <= 0 || w > width_ || h > height_) return false;
  window_ = cv::Rect(region->left, region->top, int(w), int(h));
  if (!hasImage_ || !planes_.Inside(window_)) return false;
  const cv::Rect m = FollowHue(planes_, bgr.data(), window_, bins_, range_[0], range_[1]);
  // Right and bottom are exclusive ends: a box at x 600, 50 wide, in a picture of 640 columns ends
  // at 640.
  const int right = std::min(m.x + m.width, width_), bottom = std::min(m.y + m.height, height_);
  if (!(m.x < right && m.x >= 0 && m.x < width_ && m.y < bottom && m.y >= 0 && m.y < height_)) return false;
  result.top = m.y;
  result.bottom = bottom;
  result.right = right;
  result.left = m.x;
  resultValid = true;
  return true;
}
