// CameraShakingDetection: judges from the background pixels of a stable colour history whether
// the camera shakes (many confident background pixels suddenly vary a lot), cell by cell.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

#include "ue/ParamMap.h"

class CameraShakingDetection {
public:
  // Reads "shaking_statistical_cell_size", "shaking_count_confidence_threshold",
  // "shaking_variance_threshold", "percentage_shaking_pixels_count_threshold",
  // "percentage_shaking_cells_count_threshold" in that order. Malformed text throws
  // boost::bad_lexical_cast; a cell size below 1 throws std::invalid_argument naming the key.
  explicit CameraShakingDetection(const ParamMap& params);

  // signedRegion CV_32FC1; variance CV_32FC3 and count CV_32SC1 of its size (else
  // std::invalid_argument). True when the camera is judged to shake; `confidence` in [0, 1] is
  // the share of decided cells that shake. The first calls only warm up. A signed region of a
  // new size rebuilds the cells and the bit history.
  bool DetectCameraShaking(const cv::Mat& signedRegion, const cv::Mat& variance, const cv::Mat& count,
                           double& confidence);
  // Starts the warm-up again with an empty bit history.
  void Restart();

  int CallCount() const { return callCount_; }
  const cv::Mat& BitHistory() const { return bits_; }
  const std::vector<cv::Rect>& Cells() const { return cells_; }

  int cell_size;
  uint32_t count_confidence_threshold;
  float variance_threshold;
  double pixel_percentage_threshold;
  double cell_percentage_threshold;

private:
  void BuildCells(cv::Size size);
  uint8_t JudgeCell(const cv::Rect& cell, const cv::Mat& signedRegion, const cv::Mat& variance,
                    const cv::Mat& count);

  int callCount_ = 0;
  cv::Mat bits_;  // CV_8UC1; bit i: the pixel was not on the background side i calls ago
  std::vector<cv::Rect> cells_;
  std::vector<uint8_t> flags_;  // per cell: 0 undecided, 1 shaking, 255 steady
};
