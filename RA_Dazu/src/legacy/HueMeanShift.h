// HueMeanShift: learns a window's hue histogram in the reference picture and follows it into the current one by mean shift.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>

// The planes both hue models keep, allocated at the picture size.
struct HuePlanes {
  cv::Mat reference;   // BGR of the last SetImage
  cv::Mat current;     // BGR given to the update
  cv::Mat hsv;         // current picture in HSV, hue 0..179
  cv::Mat hue;         // hue channel of hsv
  cv::Mat projection;  // back projection of the learnt histogram
  cv::Mat histogram;

  // (Re)creates the five planes for width x height; a plane of that size is kept. Throws
  // std::invalid_argument for a size below 1 or too large.
  void Create(int width, int height);
  // Throws std::invalid_argument unless bgr holds exactly the planes' width x height x 3 bytes.
  void CheckPicture(size_t bytes, const char* who) const;
  // True when the window has area and lies inside the picture.
  bool Inside(const cv::Rect& window) const;
  // Copies bgr into the reference picture (after CheckPicture).
  void SetReference(const uint8_t* bgr);
};

// Copies bgr (the planes' size, 3 bytes a pixel) into the current picture, learns the hue
// histogram of `window` in the reference picture (bins over [low, high)), normalised to 0..255,
// back-projects it onto the current hue and moves the window by mean shift (10 iterations or a
// step below 1). The window must lie inside the picture with a positive size.
cv::Rect FollowHue(HuePlanes& planes, const uint8_t* bgr, cv::Rect window, int bins, float low, float high);
