// FeaturePointsSet: the state FeaturePointAnalyzer::TrackFeaturePoints carries from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "modules/CorrelationPattern.h"
#include "modules/TrackingKeyPoint.h"

struct FeaturePointsSet {
  int minMatchedPoints = 0;
  double minMatchedConfidence = 0.0;
  bool filterNoisyMatches = false;
  double maxNoisyMatchingError = 0.0;  // pixels
  int searchRadius = 0;                // pixels
  int framesSinceShiftUpdate = 0;
  int frameCount = 0;
  std::vector<TrackingKeyPoint<CorrelationPattern<11, 11>>> keyPoints;
  std::vector<uint32_t> matched;  // indices into keyPoints
  cv::Point shift;                // mean displacement of the last successful update
};
