// TrackingKeyPoint: a detected corner with its remaining life, last match and colour pattern.
#pragma once

#include <opencv2/core/types.hpp>

template <class PatternT>
struct TrackingKeyPoint {
  using Pattern = PatternT;

  cv::Point position;       // block centre where the point was found
  int score = 0;            // remaining life; dropped at 0 or less
  double confidence = 0.0;  // correlation of the last search
  cv::Point matchPosition;  // centre found by the last search
  Pattern pattern;
};
