// UserHistory2: per-pixel remembered depth of one tracked user, with a confidence per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"

class UserHistory2 {
 public:
  UserHistory2(int width, int height);
  UserHistory2(int width, int height, const ParamMap& params);
  // Seeded from one segmented frame: every pixel labelled `id` starts with its depth.
  UserHistory2(int width, int height, const cv::Mat& depth, const cv::Mat& labels, int id);
  UserHistory2(int width, int height, const cv::Mat& depth, const cv::Mat& labels, int id, const ParamMap& params);

  void Allocate(int width, int height);
  // Reads the four keys (missing: std::out_of_range, malformed: boost::bad_lexical_cast), then
  // zeroes the planes.
  void ReadParams(const ParamMap& params);
  void Reset();

  // `depth` CV_16S and `labels` CV_32S of the history's size; other planes throw
  // std::invalid_argument.
  void Update(const cv::Mat& depth, const cv::Mat& labels, int id);
  // Rows top..bottom-1, columns left..right-1, clipped to the image.
  void ClearNearUser(const cv::Mat& depth, const cv::Mat& labels, int label, int top, int bottom, int left,
                     int right);

  const int16_t* UserDepth() const { return userDepth_.data(); }
  const uint8_t* UserValid() const { return userValid_.data(); }
  const float* UserConfidence() const { return userConfidence_.data(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int PixelCount() const { return pixelCount_; }

  float BaseConfidence() const { return baseConfidence_; }
  int UserDifference() const { return userDifference_; }
  float ConfidenceStep() const { return confidenceStep_; }
  int ClearWindow() const { return clearWindow_; }

 private:
  void CheckPlanes(const cv::Mat& depth, const cv::Mat& labels) const;
  void Seed(const cv::Mat& depth, const cv::Mat& labels, int id);
  void Forget(int i);

  int width_ = 0;
  int height_ = 0;
  int pixelCount_ = 0;
  std::vector<int16_t> userDepth_;
  std::vector<uint8_t> userValid_;
  std::vector<float> userConfidence_;
  float baseConfidence_ = 0.25f;
  int userDifference_ = 100;
  float confidenceStep_ = 0.25f;
  int clearWindow_ = 5;
};
