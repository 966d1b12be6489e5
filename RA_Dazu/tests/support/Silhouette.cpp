/*
 * Paints one blob into a label plane and derives depth, x, y and infrared planes and blob
 * statistics from it. Painting calls return the object so that they chain, and they all mark
 * pixels through the same label value. Planes and Stats read the labels at the time of the call,
 * so painting has to come first. Depth patches alter Planes but not the labels or Stats. The spans
 * handed out point into the object's own matrices and must not outlive it.
 */
#include "Silhouette.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace shape_test {

Silhouette::Silhouette(int width, int height, int16_t depthMm, float focal, int32_t value, int16_t backgroundMm)
    : value_(value), depthMm_(depthMm), backgroundMm_(backgroundMm), focal_(focal),
      labels_(height, width, CV_32SC1, cv::Scalar(0)) {}

// Clips to the plane, so callers may pass rows and columns outside it; x1 <= x0 paints nothing.
Silhouette& Silhouette::Run(int y, int x0, int x1) {
  if (y < 0 || y >= labels_.rows) return *this;
  for (int x = std::max(x0, 0); x < std::min(x1, labels_.cols); ++x) labels_.at<int32_t>(y, x) = value_;
  return *this;
}

Silhouette& Silhouette::Fill(const cv::Rect& rect) {
  for (int y = rect.y; y < rect.y + rect.height; ++y) Run(y, rect.x, rect.x + rect.width);
  return *this;
}

// The last row is 439, not 438, because rows 0 to 219 become rows 0 to 439 at twice the size.
PersonShape LargePerson() {
  return {.centerX = 320, .headTop = 80, .headWidth = 80, .headHeight = 100, .neckWidth = 52, .neckHeight = 30,
          .shoulderHeight = 28, .torsoWidth = 200, .bottom = 439};
}

Silhouette& Silhouette::Person(const PersonShape& s) {
  cv::ellipse(labels_, {s.centerX, s.headTop + s.headHeight / 2}, {s.headWidth / 2, s.headHeight / 2}, 0, 0, 360,
              cv::Scalar(value_), cv::FILLED);
  // The neck starts at the head's centre row so that no gap opens below the ellipse. By default it
  // covers rows 65 to 104, the shoulders 105 to 118 and the torso 119 to 219.
  const int neckTop = s.headTop + s.headHeight / 2;
  const int shoulderTop = s.headTop + s.headHeight + s.neckHeight;
  for (int y = neckTop; y < shoulderTop; ++y) Run(y, s.centerX - s.neckWidth / 2, s.centerX + s.neckWidth / 2);
  for (int k = 0; k < s.shoulderHeight; ++k) {
    // The + 1 terms keep the slope strictly between both widths: by default it runs from 30 to 95,
    // between neck 26 and torso 100.
    const int width = s.neckWidth + (s.torsoWidth - s.neckWidth) * (k + 1) / (s.shoulderHeight + 1);
    Run(shoulderTop + k, s.centerX - width / 2, s.centerX + width / 2);
  }
  for (int y = shoulderTop + s.shoulderHeight; y <= s.bottom; ++y)
    Run(y, s.centerX - s.torsoWidth / 2, s.centerX + s.torsoWidth / 2);
  if (s.arms) {
    const int leftArm = s.centerX - s.torsoWidth / 2 - s.armGap - s.armWidth;
    const int rightArm = s.centerX + s.torsoWidth / 2 + s.armGap;
    // armBottom is inclusive, hence the + 1: rows 30 to 100 are 71 rows.
    Fill({leftArm, s.armTop, s.armWidth, s.armBottom - s.armTop + 1});
    Fill({rightArm, s.armTop, s.armWidth, s.armBottom - s.armTop + 1});
  }
  return *this;
}

Silhouette& Silhouette::Patch(const cv::Rect& rect, int16_t depthMm) {
  patches_.emplace_back(rect & cv::Rect(0, 0, labels_.cols, labels_.rows), depthMm);
  return *this;
}

std::span<const int32_t> Silhouette::Labels() const {
  return {labels_.ptr<int32_t>(), labels_.total()};
}

DepthPlanes Silhouette::Planes() {
  const int rows = labels_.rows, cols = labels_.cols;
  depth_.create(rows, cols, CV_16SC1);
  x_.create(rows, cols, CV_16SC1);
  y_.create(rows, cols, CV_16SC1);
  // Infrared gets a new buffer on each call while the other planes are reused, so spans from an
  // earlier call should not be kept.
  infrared_ = cv::Mat(rows, cols, CV_16SC1, cv::Scalar(0));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int16_t z = labels_.at<int32_t>(r, c) == value_ ? depthMm_ : backgroundMm_;
      // Patches apply in the order added, to blob and background alike, so the last one covering a
      // pixel wins.
      for (const auto& [rect, mm] : patches_)
        if (rect.contains({c, r})) z = mm;
      depth_.at<int16_t>(r, c) = z;
      // Pinhole projection backwards, truncated to whole millimetres: 100 columns right of centre
      // at 1500 mm with focal 285 gives 526. Depth 0 gives 0.
      x_.at<int16_t>(r, c) = int16_t(float(c - cols / 2) * z / focal_);
      y_.at<int16_t>(r, c) = int16_t(float(r - rows / 2) * z / focal_);
    }
  auto plane = [](const cv::Mat& m) { return std::span<const int16_t>(m.ptr<int16_t>(), m.total()); };
  return {plane(x_), plane(y_), plane(depth_), plane(infrared_)};
}

blob Silhouette::Stats() const {
  blob b;
  b.top = b.left = INT32_MAX;
  b.bottom = b.right = -1;
  for (int r = 0; r < labels_.rows; ++r)
    for (int c = 0; c < labels_.cols; ++c) {
      if (labels_.at<int32_t>(r, c) != value_) continue;
      ++b.pixelCount;
      b.top = std::min(b.top, r);
      b.bottom = std::max(b.bottom, r);
      b.left = std::min(b.left, c);
      b.right = std::max(b.right, c);
      b.sum0 += c;
      b.sum1 += r;
      b.sumDepth += depthMm_;
    }
  // Without blob pixels a default record is returned, so the starting bounds never reach the
  // caller.
  if (b.pixelCount == 0) return blob();
  b.minDepth = b.maxDepth = depthMm_;
  b.UpdateDerived();
  return b;
}

}  // namespace shape_test
