// HeadTracker: the hue and depth head tracker's interface; this stand-in learns no model, so
// tracking always reports the head lost.
#pragma once

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"

class HeadTracker {
 public:
  void ReadParams(const ParamMap&) {}
  void Reset() {}
  bool HasModel() const { return false; }
  void BuildModel(const cv::Mat& /*depth*/, const cv::Mat& /*colour*/, const cv::Mat& /*labels*/, int /*id*/,
                  int /*top*/, int /*bottom*/, int /*right*/, int /*left*/) {}
  bool Track(const cv::Mat& /*depth*/, const cv::Mat& /*colour*/, const cv::Mat& /*labels*/, int /*id*/,
             TrackBox& /*box*/) {
    return false;
  }
  // `hair` empty and `box` null stand for none.
  void UpdateHairBox(const cv::Mat& /*hair*/, const TrackBox* /*box*/) {}
};
