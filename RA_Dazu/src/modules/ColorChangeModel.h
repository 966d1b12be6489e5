// ColorChangeModel: the hue-saturation histogram of background pixels whose colour moved away from
// a confident, stable history (screens, swaying things), and the probability it gives a pixel.
#pragma once

#include <tbb/blocked_range.h>

#include <cstddef>
#include <cstdint>

#include "modules/ChromaHistogram.h"
#include "modules/ColorTransform.h"
#include "ue/ParamMap.h"

class ColorChangeModel {
public:
  // Reads "count_confidence_threshold", "color_difference_threshold", "variance_threshold",
  // "total_variance_threshold", "min_histogram_sum", "max_histogram_sum" in that order;
  // malformed text throws boost::bad_lexical_cast. A null transform throws std::invalid_argument.
  ColorChangeModel(const ParamMap& params, ColorTransform transform);

  // colour and hsv: 8-bit three-channel; mask: 8-bit; mean, variance: CV_32FC3; count: CV_32SC1,
  // all of one size (std::invalid_argument otherwise, before anything changes).
  void Update(const cv::Mat& colour, const cv::Mat& hsv, const cv::Mat& mask, const cv::Mat& mean,
              const cv::Mat& variance, const cv::Mat& count);
  // Scales the histogram down to max_histogram_sum / 20 once its total passes max_histogram_sum.
  void Normalize();
  // For the rows' masked pixels whose bin holds more than bg_motion_prob of the total: the bin's
  // share into `probability` (CV_32FC1); other pixels keep their value. Safe for disjoint rows.
  void Score(const cv::Mat& hsv, const tbb::blocked_range<size_t>& rows, const cv::Mat& mask, float bgMotionProb,
             cv::Mat& probability) const;

  ColorTransform transform;
  ChromaHistogram histogram;
  float min_histogram_sum;
  float max_histogram_sum;
  int count_confidence_threshold;
  float color_difference_threshold;
  float variance_threshold;
  float total_variance_threshold;
};
