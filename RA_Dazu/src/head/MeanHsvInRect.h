// MeanHsvInRect: the mean colour of a rectangle of a BGR image, as 8-bit HSV.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

// The per-channel mean of the rectangle's pixels (clipped to the image, truncated to 0..255)
// converted as OpenCV's 8-bit BGR-to-HSV conversion does: hue 0..179, saturation and value
// 0..255. Returns false, leaving hsv untouched, when nothing of the rectangle lies in the image.
// The image must be CV_8UC3 (std::invalid_argument otherwise).
bool MeanHsvInRect(const cv::Mat& bgr, const cv::Rect& rect, uint8_t hsv[3]);
