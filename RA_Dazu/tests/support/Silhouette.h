// Test support: a label plane with one blob painted from simple parts (a front-facing person or
// plain shapes), its depth planes and its blob statistics, for the shape classifier's tests and
// benchmark.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "legacy/DepthPlanes.h"
#include "users/UserInformation.h"

namespace shape_test {

// A person seen from the front, in pixels: a head ellipse on a neck on a torso whose shoulders
// slope linearly from the torso width to the neck width; optionally two raised arms beside the
// head, apart from the body.
struct PersonShape {
  int centerX = 160;
  int headTop = 40;
  int headWidth = 40;
  int headHeight = 50;
  int neckWidth = 26;
  int neckHeight = 15;  // from the head's lower half-way line down to the shoulders
  int shoulderHeight = 14;
  int torsoWidth = 100;
  int bottom = 219;  // last torso row
  bool arms = false;
  int armWidth = 12;
  int armGap = 40;     // columns between the torso's side and the arm
  int armTop = 30;
  int armBottom = 100;  // last arm row
};

// The default person drawn at twice the size, for 640 x 480 pictures.
PersonShape LargePerson();

class Silhouette {
public:
  // An empty plane; the blob's pixels get value, depthMm and the rest backgroundMm.
  Silhouette(int width, int height, int16_t depthMm = 1500, float focal = 285.0f, int32_t value = 7,
             int16_t backgroundMm = 3000);

  Silhouette& Person(const PersonShape& shape);
  Silhouette& Fill(const cv::Rect& rect);
  // Blob pixels on row y, columns [x0, x1).
  Silhouette& Run(int y, int x0, int x1);
  // A depth patch: Planes gives the rect's pixels depthMm; their labels stay.
  Silhouette& Patch(const cv::Rect& rect, int16_t depthMm);

  int32_t Value() const { return value_; }
  std::span<const int32_t> Labels() const;
  // x and y in mm from the image centre at each pixel's depth, depth, infrared 0.
  DepthPlanes Planes();
  // Pixel count, bounds, depth range, sums and means of the blob's pixels.
  blob Stats() const;

private:
  int32_t value_;
  int16_t depthMm_;
  int16_t backgroundMm_;
  float focal_;
  cv::Mat labels_;  // CV_32SC1
  cv::Mat x_, y_, depth_, infrared_;
  std::vector<std::pair<cv::Rect, int16_t>> patches_;
};

}  // namespace shape_test
