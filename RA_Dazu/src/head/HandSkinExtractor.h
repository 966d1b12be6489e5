// HandSkinExtractor: the hand-skin map of the finger detector. This stand-in marks the mask
// pixels whose HSV colour lies in the skin range; the face-colour and learnt-histogram models
// come with the hue and depth head tracker.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

class HandSkinExtractor {
 public:
  // mode 1: learnt-histogram extraction (reads "hand_skin_ext_histogram_update_rate" when
  // present, 0.9 otherwise); any other mode: depth and infrared. Both read the six range keys.
  HandSkinExtractor(const ParamMap& params, int mode);

  // skinMap becomes an 8-bit map of the colour size: 255 at mask pixels of skin colour, 0
  // elsewhere. Colour CV_8UC3 and mask CV_8UC1 of one size (std::invalid_argument otherwise).
  // Always true.
  bool Extract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
               const std::vector<vmo::userInfo>& users, cv::Mat& skinMap);

  // (H >= hueLower or H <= hueUpper), satLower <= S <= satUpper, V >= valLower: the hue range
  // wraps past 179.
  bool IsSkin(uint8_t h, uint8_t s, uint8_t v) const {
    return (h >= hueLower_ || h <= hueUpper_) && s >= satLower_ && s <= satUpper_ && v >= valLower_;
  }
  bool UsesDepthIR() const { return useDepthIR_; }
  float UpdateRate() const { return updateRate_; }

 private:
  bool useDepthIR_;
  float updateRate_ = 0.9f;
  int hueLower_, hueUpper_, satLower_, satUpper_, valLower_, valUpper_;
  cv::Mat hsv_;
};
