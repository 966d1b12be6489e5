// HairDetection: the per-user hair detector's interface; this stand-in finds no hair.
#pragma once

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class HairDetection {
 public:
  HairDetection(const vmo::SetupInfo& setup, float factor) : setup_(setup), factor_(factor) {}
  void ReadParams(const ParamMap&) {}
  void Reset() { hairImage_.release(); }
  bool HasHairImage() const { return !hairImage_.empty(); }
  const cv::Mat& HairImage() const { return hairImage_; }
  float Factor() const { return factor_; }
  // Marks where the given result mask departs from the stored hair mask; there is none here.
  void MarkHairChange(const cv::Mat& /*mask*/) {}

 private:
  vmo::SetupInfo setup_;
  float factor_;
  cv::Mat hairImage_;
};
