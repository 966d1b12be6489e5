// FeaturePointAnalyzer: corner detection, key-point patterns and their correlation search.
#include "modules/FeaturePointAnalyzer.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "utils/race_handover.h"
#include "vmolog.h"

namespace {
// Detects corners in a BGR picture, stores an image block around each as a key point, and finds
// those blocks again in later pictures by correlation. Every search ends in the same
// coarse-to-fine scan, run either on the picture itself or on a patch whose rotation and scale
// were undone first. Tracking keeps its state in the caller's set: each frame searches around the
// shift stored by an earlier frame, then replaces that shift only when enough points match. The
// analyzer itself holds just its parameters and a flag that limits logging.
vmo::logapi::Logger gFeaturePointLog("FeaturePointAnalyzer");

// The upper bounds are exclusive, so x == image.cols is already outside. DirectSearch tests the
// corners of its search square with this.
bool InPicture(const cv::Mat& image, int x, int y) {
  return x >= 0 && y >= 0 && x < image.cols && y < image.rows;
}
}  // namespace

template <class KeyPoint>
FeaturePointAnalyzer<KeyPoint>::FeaturePointAnalyzer() {
  // Not the virtual call: a derived class's override is not there yet.
  FeaturePointAnalyzer::SetDefaultParameters();
}

template <class KeyPoint>
FeaturePointAnalyzer<KeyPoint>::~FeaturePointAnalyzer() = default;

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::SetDefaultParameters() {
  // Overwrites every parameter, including those changed through GetParameters(). The logging flag
  // is not reset, so a refusal that was already logged stays silent.
  params_ = Parameters{};
}

template <class KeyPoint>
bool FeaturePointAnalyzer<KeyPoint>::AcceptInput(const cv::Mat& image, const cv::Mat& mask) const {
  // The minimum size keeps the upper limits cols - kWidth and rows - kHeight from going negative,
  // which std::clamp needs in AddKeyPoint and DirectSearch.
  const bool pictureOk = image.type() == CV_8UC3 && image.dims == 2 &&
                         image.cols >= Pattern::kWidth && image.rows >= Pattern::kHeight;
  const bool maskOk = mask.empty() || (mask.type() == CV_8UC1 && mask.size() == image.size());
  if (pictureOk && maskOk) return true;
  // exchange returns the previous value, so just one caller logs even when several parallel
  // searches are refused at the same moment. An atomic is needed because FindKeyPoint runs this
  // check on worker threads.
  if (!refusalLogged_.exchange(true)) {
    VMOLOG(gFeaturePointLog, 3, "Refusing a picture of " << image.cols << "x" << image.rows << " type "
                                             << image.type() << " with a mask of " << mask.cols
                                             << "x" << mask.rows << " type " << mask.type()
                                             << ": needs 8-bit BGR of at least "
                                             << Pattern::kWidth << "x" << Pattern::kHeight
                                             << " and an 8-bit mask of its size");
  }
  return false;
}

template <class KeyPoint>
std::vector<cv::Point> FeaturePointAnalyzer<KeyPoint>::DetectFeaturePoints(const cv::Mat& image,
                                                                           const cv::Mat& mask,
                                                                           int maxCount) {
  std::vector<cv::Point> corners;
  if (!AcceptInput(image, mask)) return corners;

  cv::Rect area(0, 0, image.cols, image.rows);
  cv::Mat detectionMask;
  if (!mask.empty()) {
    // A negative block size would shrink the area instead of padding it.
    const int b = std::max(0, params_.detectionBlockSize);
    // Only the mask's bounding box plus a margin is processed. With box.x = 2, width 10 and b = 3,
    // area.x is clamped to 0 and the width is 16, so columns 0 to 15 are used. The width is not
    // reduced for the part cut off on the left, but the min keeps it inside the picture. An
    // all-zero mask gives an empty box, and the margin can still leave a small area, where the
    // mask then admits no corner.
    const cv::Rect box = cv::boundingRect(mask);
    area.x = std::max(0, box.x - b);
    area.y = std::max(0, box.y - b);
    area.width = std::min(box.width + 2 * b, image.cols - area.x);
    area.height = std::min(box.height + 2 * b, image.rows - area.y);
    if (area.width <= 0 || area.height <= 0) return corners;
    detectionMask = mask(area);
  }
  cv::Mat grey;
  cv::cvtColor(image(area), grey, cv::COLOR_BGR2GRAY);
  const int k = params_.detectionBlurKernelSize;
  // Sizes under 3 switch the blur off. Setting the lowest bit makes an even size odd, for example
  // 4 becomes 5, so that the kernel has a centre pixel.
  if (k >= 3) {
    cv::boxFilter(grey, grey, -1, cv::Size(k | 1, k | 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
  }
  const int count =
      (maxCount > 0 && maxCount < params_.maxFeaturePoints) ? maxCount : params_.maxFeaturePoints;
  // goodFeaturesToTrack takes a count of zero or less as "no limit", so a maximum of 0 has to be
  // handled before the call.
  if (count <= 0) return corners;
  // Integer output: OpenCV rounds the corners to whole pixels.
  cv::goodFeaturesToTrack(grey, corners, count, params_.detectionQualityLevel,
                          params_.detectionMinDistance, detectionMask, params_.detectionBlockSize,
                          params_.useHarrisCorners, 0.04);
  // The corners are relative to the cropped area and are moved back to picture coordinates.
  for (cv::Point& p : corners) p += area.tl();
  return corners;
}

template <class KeyPoint>
bool FeaturePointAnalyzer<KeyPoint>::AddKeyPoint(const cv::Mat& image, const cv::Point& point,
                                                 std::vector<KeyPoint>& keyPoints,
                                                 const cv::Mat& mask) {
  if (!AcceptInput(image, mask)) return false;
  // The block is moved inwards where it would leave the picture.
  const int x = std::clamp(point.x - kHalfWidth, 0, image.cols - Pattern::kWidth);
  const int y = std::clamp(point.y - kHalfHeight, 0, image.rows - Pattern::kHeight);
  const cv::Rect block(x, y, Pattern::kWidth, Pattern::kHeight);
  // Every pixel of the block must be non-zero in the mask, 121 of them for an 11 x 11 pattern. The
  // test uses the block after it was moved inwards.
  if (!mask.empty() && cv::countNonZero(mask(block)) < block.area()) return false;

  KeyPoint kp;
  // A new point starts at a third of the maximum, 15 / 3 = 5 by default. TrackFeaturePoints lifts
  // it to 15 on a match and takes off 1 for a clear miss, so an unproven point reaches 0 after
  // five misses instead of fifteen.
  kp.score = params_.maxKeyPointScore / 3;
  kp.confidence = 0.0;
  kp.matchPosition = cv::Point(0, 0);
  // This is the centre of the block actually stored, which can differ from the requested point:
  // with a half width of 5, point.x = 2 gives x = 0 and position.x = 5.
  kp.position = cv::Point(x + kHalfWidth, y + kHalfHeight);
  kp.pattern.Set(image, x, y);
  keyPoints.push_back(kp);
  return true;
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::AddKeyPoints(const cv::Mat& image,
                                                  const std::vector<cv::Point>& points,
                                                  std::vector<KeyPoint>& keyPoints,
                                                  const cv::Mat& mask) {
  // Rejected points are skipped without notice, so keyPoints can grow by fewer entries than points
  // holds, and indices of the two lists need not correspond.
  for (const cv::Point& p : points) AddKeyPoint(image, p, keyPoints, mask);
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::AddKeyPoints(const cv::Mat& image,
                                                  const std::vector<cv::Point>& points,
                                                  std::vector<KeyPoint>& keyPoints) {
  AddKeyPoints(image, points, keyPoints, cv::Mat());
}

template <class KeyPoint>
double FeaturePointAnalyzer<KeyPoint>::SearchPositions(const cv::Mat& image,
                                                       const Pattern& pattern, int x0, int x1,
                                                       int y0, int y1, cv::Point through,
                                                       cv::Point& centre) {
  double best = -1.0;
  cv::Point bestPos(x0, y0);
  // `centre` is not written for an empty range, so callers have to repeat the range test before
  // they use it.
  if (x1 < x0 || y1 < y0) return best;
  // The first grid position at or after x0 (y0) in step with `through`.
  const int gx0 = x0 + (std::clamp(through.x, x0, x1) - x0) % 3;
  // With y0 = 10, y1 = 24 and through.y = 17 the remainder is 7 % 3 = 1, so the rows are 11, 14,
  // 17 and so on, and row 17 is hit exactly. The start never passes the clamped `through`, so a
  // non-empty range has at least one grid position.
  const int gy0 = y0 + (std::clamp(through.y, y0, y1) - y0) % 3;
  for (int y = gy0; y <= y1; y += 3) {
    for (int x = gx0; x <= x1; x += 3) {
      const double c = pattern.Correlate(image, x, y);
      // The strict comparison keeps the first position in row order when correlations are equal.
      if (c > best) {
        best = c;
        bestPos = cv::Point(x, y);
      }
    }
  }
  // Two positions to each side cover the gaps that a step of 3 leaves around the coarse winner,
  // cut to the permitted range.
  const int fx0 = std::max(x0, bestPos.x - 2), fx1 = std::min(x1, bestPos.x + 2);
  const int fy0 = std::max(y0, bestPos.y - 2), fy1 = std::min(y1, bestPos.y + 2);
  // bestPos can move during the fine pass, so the coarse winner is kept apart for the skip test.
  const cv::Point coarse = bestPos;
  for (int y = fy0; y <= fy1; ++y) {
    for (int x = fx0; x <= fx1; ++x) {
      if (x == coarse.x && y == coarse.y) continue;  // already scored
      const double c = pattern.Correlate(image, x, y);
      if (c > best) {
        best = c;
        bestPos = cv::Point(x, y);
      }
    }
  }
  centre = bestPos + cv::Point(kHalfWidth, kHalfHeight);
  return best;
}

template <class KeyPoint>
double FeaturePointAnalyzer<KeyPoint>::DirectSearch(const cv::Mat& image,
                                                    const KeyPoint& keyPoint,
                                                    cv::Point& matchPosition, int radius,
                                                    cv::Point offset) const {
  const cv::Point c = keyPoint.position + offset;
  const int r = radius;
  // One corner of the search square inside the picture is enough to go on; otherwise matchPosition
  // is left as it was.
  if (!InPicture(image, c.x - r, c.y - r) && !InPicture(image, c.x + r, c.y - r) &&
      !InPicture(image, c.x - r, c.y + r) && !InPicture(image, c.x + r, c.y + r)) {
    return -1.0;
  }
  // The limits apply to the block's top-left position. In a picture 100 wide with c.x = 97, r = 7
  // and an 11-wide pattern, maxX is 89 and the range 85 to 99 becomes 85 to 89. A range wholly
  // outside collapses to one edge position, so it is empty only for a negative radius. The picture
  // must hold at least one pattern, which FindKeyPoint checks beforehand.
  const int maxX = image.cols - Pattern::kWidth, maxY = image.rows - Pattern::kHeight;
  const int x0 = std::clamp(c.x - r - kHalfWidth, 0, maxX);
  const int x1 = std::clamp(c.x + r - kHalfWidth, 0, maxX);
  const int y0 = std::clamp(c.y - r - kHalfHeight, 0, maxY);
  const int y1 = std::clamp(c.y + r - kHalfHeight, 0, maxY);
  // The coarse grid goes through the predicted block: a window's corner is a multiple of 3 away
  // from it only for some radii (not the halved 7, nor where the window is cut at the edge), and
  // on fine-lined texture the grid's nearest neighbours of an exact match can lose to a far one.
  const cv::Point predicted(c.x - kHalfWidth, c.y - kHalfHeight);
  cv::Point centre;
  const double best = SearchPositions(image, keyPoint.pattern, x0, x1, y0, y1, predicted, centre);
  if (x1 >= x0 && y1 >= y0) matchPosition = centre;
  return best;
}

template <class KeyPoint>
double FeaturePointAnalyzer<KeyPoint>::WarpedSearch(const cv::Mat& image,
                                                    const KeyPoint& keyPoint,
                                                    cv::Point& matchPosition, int radius,
                                                    cv::Point offset, double angle,
                                                    double scale) const {
  // The side of the upright square that holds every block within the radius: radius 7 and an
  // 11-wide pattern give 25.
  const int s = 2 * radius + Pattern::kWidth;
  // Written as a negated comparison so that a NaN scale is refused too.
  if (s <= 0 || !(scale > 0.0) || !std::isfinite(angle)) return -1.0;
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(s / 2), float(s / 2)), angle, 1.0);
  const cv::Rect bounds =
      cv::RotatedRect(cv::Point2f(float(s / 2), float(s / 2)), cv::Size2f(float(s), float(s)),
                      float(angle))
          .boundingRect();
  const int bw = bounds.width, bh = bounds.height;
  // Moves the rotation centre from the middle of the s x s square to the middle of its larger
  // bounding box, so that m maps square coordinates to region coordinates.
  m.at<double>(0, 2) += bw / 2 - s / 2;
  m.at<double>(1, 2) += bh / 2 - s / 2;

  const cv::Point c = keyPoint.position + offset;
  const cv::Rect region(c.x - bw / 2, c.y - bh / 2, bw, bh);
  // The whole bounding box must lie in the picture, since cropping beyond it would throw. The -1
  // makes FindKeyPoint fall back to the direct search.
  if (region.x < 0 || region.y < 0 || region.x + bw > image.cols || region.y + bh > image.rows) {
    return -1.0;
  }
  cv::Mat warped;
  // WARP_INVERSE_MAP makes OpenCV use m as the map from output to source. The same matrix
  // therefore takes the match back to the region below, without being inverted.
  cv::warpAffine(image(region), warped, m, cv::Size(s, s), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  // Resizing by the reciprocal brings the patch to the key point's own scale: at scale 2 a
  // 25-pixel patch shrinks to 12. The small addend keeps the divisor away from zero.
  const double f = 1.0 / (scale + 0.0001);
  cv::Mat resized;
  cv::resize(warped, resized, cv::Size(), f, f, cv::INTER_LINEAR);
  cv::Point centre;
  const double best = SearchPositions(resized, keyPoint.pattern, 0, resized.cols - 12, 0,
                                      resized.rows - 12, cv::Point(0, 0), centre);
  // The limits must agree with those given to SearchPositions, because after an empty search
  // `centre` holds no result to map back.
  if (resized.cols - 12 < 0 || resized.rows - 12 < 0) return best;  // nothing searched
  // Undoes the steps in reverse order: scale back to the square, rotate into the region by m, then
  // add the region's origin. The product is cut to whole pixels, so centre.x = 9 at scale 1.5
  // gives 13.
  const double px = int(centre.x * scale), py = int(centre.y * scale);
  const double* r0 = m.ptr<double>(0);
  const double* r1 = m.ptr<double>(1);
  matchPosition = cv::Point(cvRound(r0[0] * px + r0[1] * py + r0[2]) + region.x,
                            cvRound(r1[0] * px + r1[1] * py + r1[2]) + region.y);
  return best;
}

template <class KeyPoint>
double FeaturePointAnalyzer<KeyPoint>::FindKeyPoint(const cv::Mat& image, const KeyPoint& keyPoint,
                                                    cv::Point& matchPosition, int radius,
                                                    cv::Point offset, double angle,
                                                    double scale) const {
  if (!AcceptInput(image, cv::Mat())) return -1.0;
  // Angles up to 0.001 degrees and scales within about 0.001 of 1 skip the warp and its
  // interpolation.
  if (std::abs(angle) > 0.001 || std::abs(scale - 1.0) > 0.001) {
    const double warped = WarpedSearch(image, keyPoint, matchPosition, radius, offset, angle, scale);
    // A negative result means either that the warped search was impossible or that its best
    // correlation was below zero. In both cases the direct search runs instead, ignoring angle and
    // scale.
    if (warped >= 0.0) return warped;
  }
  return DirectSearch(image, keyPoint, matchPosition, radius, offset);
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::TrackFeaturePoints(const cv::Mat& image,
                                                        FeaturePointsSet& set, bool parallel) {
  set.frameCount += 1;
  set.framesSinceShiftUpdate += 1;
  // The matches describe the current frame only, even when the function returns early and keeps
  // the old shift.
  set.matched.clear();
  auto& points = set.keyPoints;
  // Each call writes only to its own element and just reads the set's radius and shift, so the
  // calls can run in parallel without a lock. When nothing could be searched, matchPosition keeps
  // its value from an earlier frame and the confidence is -1.
  const auto search = [&](size_t i) {
    points[i].confidence = FindKeyPoint(image, points[i], points[i].matchPosition,
                                        set.searchRadius, set.shift, 0.0, 1.0);
  };
  if (parallel) {
    int handOver = 0;
    HANDOVER_RELEASE(&handOver);
    // parallel_for returns only after all ranges are done, so the serial scoring below sees every
    // confidence.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, points.size(), 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        HANDOVER_ACQUIRE(&handOver);
                        for (size_t i = r.begin(); i != r.end(); ++i) search(i);
                        HANDOVER_RELEASE(&handOver);
                      },
                      tbb::auto_partitioner());
    HANDOVER_ACQUIRE(&handOver);
  } else {
    for (size_t i = 0; i < points.size(); ++i) search(i);
  }

  for (size_t i = 0; i < points.size(); ++i) {
    // Three bands, for example with a minimum of 0.8: above 0.8 the point matches and regains the
    // full score, below 0.72 it loses 1, and in between it is unmatched but keeps its score.
    // Running serially keeps the matched indices in ascending order.
    if (points[i].confidence > set.minMatchedConfidence) {
      set.matched.push_back(uint32_t(i));
      points[i].score = params_.maxKeyPointScore;
    } else if (points[i].confidence < 0.9 * set.minMatchedConfidence) {
      points[i].score -= 1;
    }
  }
  // The separate test for an empty list matters when minMatchedPoints is 0, because meanShift
  // divides by the number of matches.
  if (set.matched.empty() || int(set.matched.size()) < set.minMatchedPoints) return;

  const auto meanShift = [&]() {
    int64_t sx = 0, sy = 0;
    for (uint32_t i : set.matched) {
      sx += points[i].matchPosition.x - points[i].position.x;
      sy += points[i].matchPosition.y - points[i].position.y;
    }
    // The count is made signed, since dividing a negative sum by an unsigned size would give a
    // huge value. The division cuts towards zero: a sum of -7 over 2 points gives -3.
    const int64_t n = int64_t(set.matched.size());
    return cv::Point(int(sx / n), int(sy / n));
  };
  if (set.filterNoisyMatches) {
    const cv::Point mean = meanShift();
    std::vector<uint32_t> kept;
    for (uint32_t i : set.matched) {
      // The distance between where the mean shift puts the point and where it was found. Position
      // (10, 10), mean (3, 0) and match (20, 10) give (-7, 0), so the point is dropped if the
      // permitted error is below 7.
      const cv::Point d = points[i].position + mean - points[i].matchPosition;
      if (std::hypot(double(d.x), double(d.y)) <= set.maxNoisyMatchingError) kept.push_back(i);
    }
    set.matched.swap(kept);
    // Filtering can leave too few points, so the minimum is tested again. The old shift then
    // stays, while `matched` already holds the reduced list.
    if (set.matched.empty() || int(set.matched.size()) < set.minMatchedPoints) return;
  }
  // Computed anew from the remaining points, so dropped outliers no longer pull the mean. The
  // shift is measured from the stored positions, not from the previous frame.
  set.shift = meanShift();
  set.framesSinceShiftUpdate = 0;
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::DrawKeyPoint(cv::Mat& canvas, const KeyPoint& keyPoint,
                                                  int halfSize, const cv::Scalar& colour,
                                                  cv::Point offset, bool useMatch) const {
  const cv::Point p = (useMatch ? keyPoint.matchPosition : keyPoint.position) + offset;
  cv::circle(canvas, p, 1, colour, 1, cv::LINE_8);
  // The odd side length puts p on the middle pixel; a halfSize of 5 draws an 11 x 11 square, the
  // size of the pattern instantiated below.
  cv::rectangle(canvas, cv::Rect(p.x - halfSize, p.y - halfSize, 2 * halfSize + 1, 2 * halfSize + 1),
                colour, 1, cv::LINE_8);
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::DrawKeyPoints(cv::Mat& canvas,
                                                   const std::vector<KeyPoint>& keyPoints,
                                                   const cv::Scalar& colour, cv::Point offset,
                                                   bool useMatch) const {
  for (const KeyPoint& kp : keyPoints) DrawKeyPoint(canvas, kp, 5, colour, offset, useMatch);
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::DrawSelectedKeyPoints(
    cv::Mat& canvas, const std::vector<KeyPoint>& keyPoints, const std::vector<uint32_t>& indices,
    const cv::Scalar& colour, cv::Point offset, bool useMatch) const {
  for (uint32_t i : indices) {
    // Indices beyond the list are skipped, so an index list made for a longer key-point list does
    // no out-of-range read.
    if (i < keyPoints.size()) DrawKeyPoint(canvas, keyPoints[i], 5, colour, offset, useMatch);
  }
}

template <class KeyPoint>
void FeaturePointAnalyzer<KeyPoint>::DrawMatches(cv::Mat& canvas,
                                                 const std::vector<KeyPoint>& keyPoints,
                                                 const std::vector<uint32_t>& indices,
                                                 const cv::Scalar& colour, cv::Point offsetFrom,
                                                 cv::Point offsetTo) const {
  for (uint32_t i : indices) {
    if (i >= keyPoints.size()) continue;
    // Separate offsets for the two ends allow the two pictures to be drawn at different places on
    // one canvas, such as side by side.
    cv::line(canvas, keyPoints[i].position + offsetFrom, keyPoints[i].matchPosition + offsetTo,
             colour, 1, cv::LINE_8);
  }
}

// The member bodies are in this source file, so another key-point type needs its own instantiation
// here, or its users will not link. The header declares this one extern.
template class FeaturePointAnalyzer<TrackingKeyPoint<CorrelationPattern<11, 11>>>;
