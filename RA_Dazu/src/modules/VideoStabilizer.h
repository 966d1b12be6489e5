// VideoStabilizer: follows reference feature points from frame to frame and fits the similarity
// transform that maps the current frame onto the reference frame.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "modules/CorrelationPattern.h"
#include "modules/FeaturePointAnalyzer.h"
#include "modules/TrackingKeyPoint.h"
#include "ue/ParamMap.h"

class VideoStabilizer : public FeaturePointAnalyzer<TrackingKeyPoint<CorrelationPattern<11, 11>>> {
 public:
  using KeyPoint = TrackingKeyPoint<CorrelationPattern<11, 11>>;

  // Results of Process and Reset.
  enum Status : int {
    kNewReference = 1,  // reference set on this frame, transform = identity
    kNoReference = 2,   // too few points for a reference (or the input was refused)
    kAligned = 4,       // transform, angle, scale and offset are current
    kNotAligned = 8,
  };

  // Reads the parameters (absent keys take their defaults); a malformed value throws
  // boost::bad_lexical_cast.
  VideoStabilizer(const ParamMap& params, const std::string& name);
  ~VideoStabilizer() override;

  // `image` 8-bit BGR of at least 11 x 11; `mask` empty or 8-bit of the image's size, non-zero
  // where points may lie and match. A refused input answers kNoReference and changes nothing.
  int Process(const cv::Mat& image, const cv::Mat& mask);
  int Reset(const cv::Mat& image, const cv::Mat& mask);
  bool Align(const cv::Mat& image, const cv::Mat& mask);
  void ResetAlignment();
  bool IsTracking() const;

  // 2 x 3 CV_32F [[a, -b, tx], [b, a, ty]] mapping current-frame positions onto the reference;
  // use with cv::warpAffine without WARP_INVERSE_MAP. Empty before the first reference.
  const cv::Mat& Transform() const { return transform_; }
  int Instability() const { return instability_; }
  double Angle() const { return angle_; }  // radians
  double Scale() const { return scale_; }
  cv::Point Offset() const { return offset_; }
  int SearchRadius() const { return searchRadius_; }
  int AlignmentFailures() const { return alignmentFails_; }
  const std::vector<KeyPoint>& Reference() const { return reference_; }
  const std::string& Name() const { return name_; }

 private:
  using PointPairs = std::vector<std::pair<cv::Point2f, cv::Point2f>>;  // (current, reference)

  bool SpreadEnough(const PointPairs& pairs) const;
  void EstimateTransform(const PointPairs& pairs);
  void RefineTransform(const PointPairs& pairs, size_t k);

  std::string name_;
  int minKeyPoints_ = 6;
  int minMatchedKeyPoints_ = 4;
  int maxAlignmentFails_ = 5;
  double minMatchedConfidence_ = 0.9;
  double maxNoisyMatchingError_ = 3.0;
  int maxSearchRadius_ = 15;
  double maxRotationAngle_ = 45.0;
  double minScaleFactor_ = 0.5;
  double maxScaleFactor_ = 2.0;
  bool verifySpread_ = true;

  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int searchRadius_ = 15;
  int alignmentFails_ = 0;
  std::vector<KeyPoint> reference_;
  cv::Point offset_;
  double angle_ = 0.0;
  double scale_ = 1.0;
  cv::Mat transform_;
  int instability_ = 0;
};
