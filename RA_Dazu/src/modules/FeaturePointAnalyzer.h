// FeaturePointAnalyzer: corner detection, key points with colour patterns, and their search in
// later pictures by correlation, directly or after undoing a known rotation and scale.
#pragma once

#include <atomic>
#include <vector>

#include <opencv2/core.hpp>

#include "modules/CorrelationPattern.h"
#include "modules/FeaturePointsSet.h"
#include "modules/TrackingKeyPoint.h"

// Pictures are 8-bit BGR of at least one pattern in size; masks are empty or 8-bit single-channel
// of the picture's size, non-zero where points may lie. Other input is refused (logged once).
template <class KeyPoint>
class FeaturePointAnalyzer {
 public:
  using Pattern = typename KeyPoint::Pattern;
  static constexpr int kHalfWidth = Pattern::kWidth / 2;
  static constexpr int kHalfHeight = Pattern::kHeight / 2;

  struct Parameters {
    int maxFeaturePoints = 50;
    int maxKeyPointScore = 15;
    double detectionQualityLevel = 0.05;
    double detectionMinDistance = 10.0;
    int detectionBlockSize = 3;
    int detectionBlurKernelSize = 5;
    bool useHarrisCorners = false;
  };

  FeaturePointAnalyzer();
  FeaturePointAnalyzer(const FeaturePointAnalyzer&) = delete;
  FeaturePointAnalyzer& operator=(const FeaturePointAnalyzer&) = delete;
  virtual ~FeaturePointAnalyzer();

  virtual void SetDefaultParameters();
  // Corners, strongest first, in picture coordinates; maxCount 0 (or beyond the maximum) means
  // the parameters' maximum.
  virtual std::vector<cv::Point> DetectFeaturePoints(const cv::Mat& image, const cv::Mat& mask,
                                                     int maxCount);
  // Appends a key point for `point`; false (nothing appended) when the mask does not hold its
  // whole block or the input is refused.
  virtual bool AddKeyPoint(const cv::Mat& image, const cv::Point& point,
                           std::vector<KeyPoint>& keyPoints, const cv::Mat& mask);
  virtual void AddKeyPoints(const cv::Mat& image, const std::vector<cv::Point>& points,
                            std::vector<KeyPoint>& keyPoints, const cv::Mat& mask);
  virtual void AddKeyPoints(const cv::Mat& image, const std::vector<cv::Point>& points,
                            std::vector<KeyPoint>& keyPoints);
  // Searches `keyPoint` within `radius` of its position + offset; writes the found centre into
  // matchPosition and returns its correlation, or -1 (matchPosition untouched) when no position
  // could be searched. `angle` in degrees.
  virtual double FindKeyPoint(const cv::Mat& image, const KeyPoint& keyPoint,
                              cv::Point& matchPosition, int radius, cv::Point offset,
                              double angle, double scale) const;
  virtual void TrackFeaturePoints(const cv::Mat& image, FeaturePointsSet& set, bool parallel);

  virtual void DrawKeyPoint(cv::Mat& canvas, const KeyPoint& keyPoint, int halfSize,
                            const cv::Scalar& colour, cv::Point offset, bool useMatch) const;
  virtual void DrawKeyPoints(cv::Mat& canvas, const std::vector<KeyPoint>& keyPoints,
                             const cv::Scalar& colour, cv::Point offset, bool useMatch) const;
  virtual void DrawSelectedKeyPoints(cv::Mat& canvas, const std::vector<KeyPoint>& keyPoints,
                                     const std::vector<uint32_t>& indices,
                                     const cv::Scalar& colour, cv::Point offset,
                                     bool useMatch) const;
  virtual void DrawMatches(cv::Mat& canvas, const std::vector<KeyPoint>& keyPoints,
                           const std::vector<uint32_t>& indices, const cv::Scalar& colour,
                           cv::Point offsetFrom, cv::Point offsetTo) const;

  const Parameters& GetParameters() const { return params_; }
  Parameters& GetParameters() { return params_; }

  // Correlation search over block top-left positions x0..x1, y0..y1: every third position on a
  // grid laid through `through` (taken into the range), then the 5 x 5 neighbourhood of the best.
  // Returns the best correlation (-1 when the range is empty) and its block centre in `centre`.
  static double SearchPositions(const cv::Mat& image, const Pattern& pattern, int x0, int x1,
                                int y0, int y1, cv::Point through, cv::Point& centre);
  double DirectSearch(const cv::Mat& image, const KeyPoint& keyPoint, cv::Point& matchPosition,
                      int radius, cv::Point offset) const;
  double WarpedSearch(const cv::Mat& image, const KeyPoint& keyPoint, cv::Point& matchPosition,
                      int radius, cv::Point offset, double angle, double scale) const;

 protected:
  // True for a usable picture and mask; otherwise logs the first refusal and returns false.
  bool AcceptInput(const cv::Mat& image, const cv::Mat& mask) const;

  Parameters params_;

 private:
  mutable std::atomic<bool> refusalLogged_{false};
};

extern template class FeaturePointAnalyzer<TrackingKeyPoint<CorrelationPattern<11, 11>>>;
