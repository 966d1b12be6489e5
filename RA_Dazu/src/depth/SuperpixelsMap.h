// SuperpixelsMap: one superpixel clustering of a small colour patch (patch, labels, confidence,
// boundaries and one record per superpixel), filled by SuperpixelClustering.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/SuperpixelRecord.h"

class SuperpixelsMap {
 public:
  SuperpixelsMap(int width, int height);
  // Not virtual: maps are held by value and destroyed as their concrete type.
  ~SuperpixelsMap() = default;

  // Empties the count and the records (keeping their storage) and re-creates a plane only when
  // its size or type differs; planes of the right shape keep their old contents.
  virtual void Init(int width, int height);

  cv::Mat colorPatch;  // CV_8UC3, B, G, R, rows back to back
  cv::Mat labels;      // CV_32S: superpixel index of every pixel
  cv::Mat confidence;  // CV_32F: membership confidence of every pixel
  cv::Mat boundary;    // CV_8U: 255 next to a label change, 1 on the outer ring, else 0
  int32_t superpixelCount = 0;
  std::vector<SuperpixelRecord> records;

 protected:
  // Creates `m` at rows x cols of `type` unless it is already that and holds data.
  static void EnsurePlane(cv::Mat& m, int rows, int cols, int type);
  static void RequireSize(int width, int height, const char* who);
};
