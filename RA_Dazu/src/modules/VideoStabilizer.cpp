// VideoStabilizer: reference key points, their parallel search and the similarity fit.
#include "modules/VideoStabilizer.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "utils/race_handover.h"
#include "ue/ParamReaders.h"

namespace {

// Degrees as this system has always turned them, with 3.14 for pi.
double ToDegrees(double radians) { return radians * 180.0 / 3.14; }

// 11 x 11 * 0.8, truncated: the mask pixels a matched window needs.
constexpr int kMinMaskedWindowPixels = int(11 * 0.8 * 11);

}  // namespace

// SetDefaultParameters runs before the reads so that it cannot overwrite a value taken from
// params. The search starts at full radius because no alignment has narrowed it yet; transform_
// stays empty until Reset accepts a reference.
VideoStabilizer::VideoStabilizer(const ParamMap& params, const std::string& name) : name_(name) {
  SetDefaultParameters();
  params_.maxFeaturePoints = GetIntParam(params, "max_feature_points_count", 50);
  minKeyPoints_ = GetIntParam(params, "min_key_points_count", 6);
  params_.maxKeyPointScore = GetIntParam(params, "max_key_point_score", 30);
  minMatchedKeyPoints_ = GetIntParam(params, "min_matched_key_points_count", 4);
  maxAlignmentFails_ = GetIntParam(params, "max_alignment_fails_count", 5);
  minMatchedConfidence_ = GetDoubleParam(params, "min_matched_confidence", 0.9);
  maxNoisyMatchingError_ = GetDoubleParam(params, "max_noisy_matching_error", 3.0);
  maxSearchRadius_ = GetIntParam(params, "max_key_point_search_radius", 15);
  maxRotationAngle_ = GetDoubleParam(params, "max_rotation_angle", 45.0);
  maxScaleFactor_ = GetDoubleParam(params, "max_scale_factor", 2.0);
  minScaleFactor_ = GetDoubleParam(params, "min_scale_factor", 0.5);
  verifySpread_ = GetBoolParam(params, "enable_verify_spread_of_matched_points", true);
  params_.detectionQualityLevel = GetDoubleParam(params, "feature_point_detection_quality_level", 0.05);
  params_.detectionMinDistance = GetDoubleParam(params, "feature_point_detection_min_distance", 10.0);
  params_.detectionBlockSize = GetIntParam(params, "feature_point_detection_block_size", 3);
  params_.detectionBlurKernelSize = GetIntParam(params, "feature_point_detection_blur_kernel_size", 5);
  params_.useHarrisCorners = GetBoolParam(params, "feature_point_detection_use_harris_corner", false);
  searchRadius_ = maxSearchRadius_;
  reference_.clear();
}

VideoStabilizer::~VideoStabilizer() = default;

// Exact opposite of the test in Process: while this is false, the next accepted frame goes to
// Reset instead of Align.
bool VideoStabilizer::IsTracking() const {
  return int(reference_.size()) >= minKeyPoints_ && alignmentFails_ <= maxAlignmentFails_;
}

// Returns the motion state to identity and full search radius. The reference points are left
// alone; Reset replaces them itself.
void VideoStabilizer::ResetAlignment() {
  searchRadius_ = maxSearchRadius_;
  alignmentFails_ = 0;
  angle_ = 0.0;
  offset_ = cv::Point(0, 0);
  scale_ = 1.0;
  instability_ = 0;
  transform_ = cv::Mat::eye(2, 3, CV_32F);
}

int VideoStabilizer::Process(const cv::Mat& image, const cv::Mat& mask) {
  if (!AcceptInput(image, mask)) return kNoReference;
  frameWidth_ = image.cols;
  frameHeight_ = image.rows;
  // With the default limit of 5, the sixth failure in a row still answers kNotAligned, and the
  // frame after it tries a new reference. If that Reset finds too few points, the failure count
  // stays, so the following frame tries again.
  if (int(reference_.size()) < minKeyPoints_ || alignmentFails_ > maxAlignmentFails_) {
    return Reset(image, mask);
  }
  if (Align(image, mask)) {
    alignmentFails_ = 0;
    // With the defaults the limit is max(1.0, 0.5) = 1.0, so a scale more than a third away from
    // 1, or an angle beyond 15 degrees, counts as strain.
    const double scaleLimit = std::max(maxScaleFactor_ - 1.0, 1.0 - minScaleFactor_);
    const int d = (std::abs(ToDegrees(angle_)) > maxRotationAngle_ / 3 ? 1 : 0) +
                  (std::abs(scale_ - 1.0) > scaleLimit / 3 ? 1 : 0);
    // Strain adds 1 or 2, a calm frame halves the value: 6 becomes 8 when both limits are passed,
    // 3 when neither is.
    instability_ = d > 0 ? instability_ + d : instability_ / 2;
    return kAligned;
  }
  alignmentFails_ += 1;
  // The last estimate may be far off after a failure, so the next search covers the full radius
  // again.
  searchRadius_ = maxSearchRadius_;
  instability_ += 2;
  return kNotAligned;
}

// The old reference and motion state are replaced only after the last point count check; an early
// return leaves both as they were.
int VideoStabilizer::Reset(const cv::Mat& image, const cv::Mat& mask) {
  if (!AcceptInput(image, mask)) return kNoReference;
  const std::vector<cv::Point> corners = DetectFeaturePoints(image, mask, 0);
  if (int(corners.size()) < minKeyPoints_) return kNoReference;
  std::vector<KeyPoint> points;
  AddKeyPoints(image, corners, points);
  if (!mask.empty()) {
    std::erase_if(points, [&](const KeyPoint& kp) {
      const cv::Rect block(kp.position.x - kHalfWidth, kp.position.y - kHalfHeight,
                           Pattern::kWidth, Pattern::kHeight);
      // An 11 x 11 block has 121 pixels, so 120 or fewer drops a point unless its whole block is
      // masked in. The block must lie inside the mask, or cv::Mat's region operator throws.
      return cv::countNonZero(mask(block)) <= 120;
    });
  }
  if (int(points.size()) < minKeyPoints_) return kNoReference;
  ResetAlignment();
  reference_ = std::move(points);
  return kNewReference;
}

// Searches each reference point around the last known motion, updates the points' lives, filters
// the matches and fits a transform to what remains. Returns false when too few or too clustered
// pairs remain, or when the fitted scale or angle is out of range.
bool VideoStabilizer::Align(const cv::Mat& image, const cv::Mat& mask) {
  if (!AcceptInput(image, mask)) return false;
  const double angleDegrees = ToDegrees(angle_);
  const cv::Rect picture(0, 0, image.cols, image.rows);
  const auto search = [&](size_t i) {
    KeyPoint& kp = reference_[i];
    double confidence = FindKeyPoint(image, kp, kp.matchPosition, searchRadius_, offset_,
                                     angleDegrees, scale_);
    if (!mask.empty() && confidence > minMatchedConfidence_) {
      // A warped match can sit near the edge: only the window's part inside the picture counts.
      const cv::Rect window = cv::Rect(kp.matchPosition.x - kHalfWidth,
                                       kp.matchPosition.y - kHalfHeight, Pattern::kWidth,
                                       Pattern::kHeight) & picture;
      const int inside = window.empty() ? 0 : cv::countNonZero(mask(window));
      // The window needs 96 of its 121 pixels masked in (96.8 truncated). Zero confidence makes
      // the point count as a miss below, so it loses life too.
      if (inside < kMinMaskedWindowPixels) confidence = 0.0;
    }
    kp.confidence = confidence;
  };
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  // The search lambda writes only to its own reference_[i], and parallel_for returns after all
  // ranges are done, so the loops below read settled confidences.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, reference_.size(), 1),
                    [&](const tbb::blocked_range<size_t>& r) {
                      HANDOVER_ACQUIRE(&handOver);
                      for (size_t i = r.begin(); i != r.end(); ++i) search(i);
                      HANDOVER_RELEASE(&handOver);
                    },
                    tbb::auto_partitioner());
  HANDOVER_ACQUIRE(&handOver);

  for (KeyPoint& kp : reference_) {
    // With the default 0.9, a match above 0.9 restores full life, one below 0.81 costs a point of
    // life, and one in between changes nothing.
    if (kp.confidence > minMatchedConfidence_) {
      kp.score = params_.maxKeyPointScore;
    } else if (kp.confidence < 0.9 * minMatchedConfidence_) {
      kp.score -= 1;
    }
  }
  // Lost points are not replaced here. Once fewer than minKeyPoints_ remain, the next Process call
  // takes a new reference.
  std::erase_if(reference_, [](const KeyPoint& kp) { return kp.score <= 0; });

  PointPairs pairs;
  for (const KeyPoint& kp : reference_) {
    if (kp.confidence > minMatchedConfidence_) {
      pairs.emplace_back(cv::Point2f(kp.matchPosition), cv::Point2f(kp.position));
    }
  }
  // The empty test matters when the configured minimum is 0 or less: the means below divide by the
  // pair count.
  if (pairs.empty() || int(pairs.size()) < minMatchedKeyPoints_) return false;

  cv::Point2f meanMatch(0, 0), meanRef(0, 0);
  for (const auto& [p, q] : pairs) {
    meanMatch += p;
    meanRef += q;
  }
  meanMatch *= 1.0f / float(pairs.size());
  meanRef *= 1.0f / float(pairs.size());
  // Subtracting the means removes a common shift, but rotation and zoom still leave a residue, so
  // the tolerance grows with the last scale: 3.0 becomes 4.5 at scale 1.5.
  const double limit = std::max(scale_, 1.0) * maxNoisyMatchingError_;
  std::erase_if(pairs, [&](const auto& pair) {
    const cv::Point2f d = (pair.first - meanMatch) - (pair.second - meanRef);
    return std::hypot(double(d.x), double(d.y)) > limit;
  });
  if (pairs.empty() || int(pairs.size()) < minMatchedKeyPoints_) return false;
  if (verifySpread_ && !SpreadEnough(pairs)) return false;

  EstimateTransform(pairs);
  RefineTransform(pairs, 10);

  // Take these pointers only after both fits, because EstimateTransform gives transform_ new
  // storage.
  const float* t0 = transform_.ptr<float>(0);
  const float* t1 = transform_.ptr<float>(1);
  // Offset, angle and scale describe the opposite direction to transform_, from reference to
  // current frame. A translation of (3.7, -2.2) gives the offset (-3, 2).
  offset_ = cv::Point(-int(std::trunc(t0[2])), -int(std::trunc(t1[2])));
  angle_ = std::atan2(t0[1], t0[0]);  // single precision, as the transform is stored
  const double column0 = std::hypot(double(t0[0]), double(t1[0]));
  const double column1 = std::hypot(double(t0[1]), double(t1[1]));
  // Each column's length is the transform's scale. The small term prevents division by zero; a
  // transform scale of 0.5 gives about 1.9996.
  scale_ = 1.0 / ((column0 + column1) / 2.0 + 0.0001);
  if (scale_ < minScaleFactor_ || scale_ > maxScaleFactor_ ||
      std::abs(ToDegrees(angle_)) > maxRotationAngle_) {
    return false;
  }
  // The next search starts from a fresh estimate, so half the radius is enough: 7 for the default
  // 15.
  searchRadius_ = maxSearchRadius_ / 2;
  return true;
}

// Measures the bounding box of the reference positions, which must span a third of the frame in
// both directions: 213 by 160 pixels at 640 x 480. Needs at least one pair.
bool VideoStabilizer::SpreadEnough(const PointPairs& pairs) const {
  float minX = pairs[0].second.x, maxX = minX, minY = pairs[0].second.y, maxY = minY;
  for (const auto& pair : pairs) {
    minX = std::min(minX, pair.second.x);
    maxX = std::max(maxX, pair.second.x);
    minY = std::min(minY, pair.second.y);
    maxY = std::max(maxY, pair.second.y);
  }
  return maxX - minX >= float(frameWidth_ / 3) && maxY - minY >= float(frameHeight_ / 3);
}

// Least-squares fit of a, b, tx and ty. Each pair gives two equations, a*x - b*y + tx = q.x and
// b*x + a*y + ty = q.y, so two pairs are the minimum; with fewer, transform_ stays unchanged.
void VideoStabilizer::EstimateTransform(const PointPairs& pairs) {
  const int n = int(pairs.size());
  if (n < 2) return;
  cv::Mat a(2 * n, 4, CV_64F), b(2 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const cv::Point2f& p = pairs[i].first;
    const cv::Point2f& q = pairs[i].second;
    double* r0 = a.ptr<double>(2 * i);
    double* r1 = a.ptr<double>(2 * i + 1);
    r0[0] = p.x, r0[1] = -p.y, r0[2] = 1.0, r0[3] = 0.0;
    r1[0] = p.y, r1[1] = p.x, r1[2] = 0.0, r1[3] = 1.0;
    b.at<double>(2 * i) = q.x;
    b.at<double>(2 * i + 1) = q.y;
  }
  // For a non-square matrix the SVD inverse is the pseudo-inverse, so this product is the
  // least-squares solution.
  const cv::Mat x = cv::Mat(a.inv(cv::DECOMP_SVD) * b);
  const double ca = x.at<double>(0), cb = x.at<double>(1);
  const double tx = x.at<double>(2), ty = x.at<double>(3);
  transform_ = (cv::Mat_<float>(2, 3) << float(ca), float(-cb), float(tx), float(cb), float(ca),
                float(ty));
}

// Fits again using only the pairs that agree best with the first fit, so EstimateTransform must
// have run on the same pairs. With k pairs or fewer the first fit stands.
void VideoStabilizer::RefineTransform(const PointPairs& pairs, size_t k) {
  if (pairs.size() <= k || transform_.empty()) return;
  const float* t0 = transform_.ptr<float>(0);
  const float* t1 = transform_.ptr<float>(1);
  std::vector<std::pair<double, size_t>> distances;
  distances.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const cv::Point2f& p = pairs[i].first;
    const cv::Point2f& q = pairs[i].second;
    const double mx = double(t0[0]) * p.x + double(t0[1]) * p.y + t0[2];
    const double my = double(t1[0]) * p.x + double(t1[1]) * p.y + t1[2];
    distances.emplace_back(std::hypot(mx - q.x, my - q.y), i);
  }
  std::stable_sort(distances.begin(), distances.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });
  // At least k pairs survive. A tenth-best distance of 0.4 keeps everything up to 0.7; one of 1.5
  // keeps everything up to 1.5.
  const double threshold = std::max(distances[k - 1].first, 0.7);
  PointPairs kept;
  for (const auto& [d, i] : distances) {
    if (d <= threshold) kept.push_back(pairs[i]);
  }
  // A tight cluster would fix rotation and scale poorly, so the first fit is kept instead.
  if (verifySpread_ && !SpreadEnough(kept)) return;
  EstimateTransform(kept);
}
