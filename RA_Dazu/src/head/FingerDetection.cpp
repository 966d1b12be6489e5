// FingerDetection: thin parts, webbing, candidate fitting, grouping and the finger map.
#include "head/FingerDetection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "head/FitRotatedRect.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"

namespace {

// Finds fingers in a foreground mask as thin, skin-coloured parts that lie close to others like
// them. What an opening removes from the mask is its thin part; DetectFingers limits this to skin,
// fits rotated rectangles to the outlines and draws those that group with at least one other into
// the finger map. The map is kept, and the next FindThinParts call can use it to drop pixels of
// low infrared confidence, so results depend on the order of calls. The opening kernel, finger map
// and candidates' skin mask are members that several methods overwrite, so one object cannot serve
// two calls at once.
constexpr const char* kWho = "FingerDetection";

// Reads a kernel side and rejects anything below 1 while the constructor runs. OpenCV replaces an
// empty element by its 3x3 default, so a side of 0 would filter with a size nobody configured.
int PositiveSide(const ParamMap& params, const char* key) {
  const int v = RequireIntParam(params, key);
  if (v < 1) throw std::invalid_argument(std::string("FingerDetection: ") + key + " must be at least 1");
  return v;
}

cv::Mat Ones(int rows, int cols) { return cv::Mat::ones(rows, cols, CV_8UC1); }

// A rotated rectangle resized to (trunc(width) + dw, trunc(height) + dh), filled as a convex
// polygon of rounded corners.
void FillRotatedRect(cv::Mat& map, const cv::RotatedRect& rect, int dw, int dh) {
  // The size is cut to whole pixels even when dw and dh are 0: a width of 7.8 with dw = 4 becomes
  // 11. Centre and angle stay, so growth is shared by opposite sides.
  const cv::RotatedRect grown(rect.center,
                              cv::Size2f(std::trunc(rect.size.width) + static_cast<float>(dw),
                                         std::trunc(rect.size.height) + static_cast<float>(dh)),
                              rect.angle);
  cv::Point2f corners[4];
  grown.points(corners);
  cv::Point polygon[4];
  for (int i = 0; i < 4; ++i) polygon[i] = cv::Point(cvRound(corners[i].x), cvRound(corners[i].y));
  // Corners may lie outside the map, as the fill clips to it.
  cv::fillConvexPoly(map, polygon, 4, cv::Scalar(255), cv::LINE_8);
}

}  // namespace

FingerDetection::FingerDetection(const vmo::SetupInfo& setup, const ParamMap& params)
    : rows_(setup.colorHeight),
      cols_(setup.colorWidth),
      useMm_(RequireBoolParam(params, "use_mm_for_finger")),
      skipPossibleFg_(RequireBoolParam(params, "finger_skip_possible_fg")),
      openingWidthMm_(RequireIntParam(params, "finger_opening_kernel_width_mm")),
      openingHeightMm_(RequireIntParam(params, "finger_opening_kernel_height_mm")),
      extendWidth_(RequireIntParam(params, "finger_extended_boundingbox_width")),
      extendHeight_(RequireIntParam(params, "finger_extended_boundingbox_height")),
      openingWidth_(PositiveSide(params, "finger_opening_kernel_width")),
      openingHeight_(PositiveSide(params, "finger_opening_kernel_height")),
      erosionWidth_(PositiveSide(params, "finger_erosion_kernel_width")),
      erosionHeight_(PositiveSide(params, "finger_erosion_kernel_height")),
      hueLower_(RequireIntParam(params, "hue_lower_thresh")),
      hueUpper_(RequireIntParam(params, "hue_upper_thresh")),
      satLower_(RequireIntParam(params, "sat_lower_thresh")),
      satUpper_(RequireIntParam(params, "sat_upper_thresh")),
      valLower_(RequireIntParam(params, "val_lower_thresh")),
      valUpper_(RequireIntParam(params, "val_upper_thresh")),
      fx_(setup.colorFx),
      fy_(setup.colorFy),
      skinThreshold_(RequireFloatParam(params, "skin_thresh_for_finger")),
      minContourArea_(RequireDoubleParam(params, "finger_min_contour_area")),
      npfgWidth_(PositiveSide(params, "finger_not_possiblefg_kernel_width")),
      npfgHeight_(PositiveSide(params, "finger_not_possiblefg_kernel_height")),
      angleThreshold_(RequireFloatParam(params, "finger_angle_dist_thresh")),
      depthThreshold_(RequireFloatParam(params, "finger_depth_dist_thresh")),
      colourThreshold_(RequireFloatParam(params, "finger_color_dist_thresh")),
      geoThreshold_(RequireFloatParam(params, "finger_geo_dist_thresh")),
      irFilter_(RequireBoolParam(params, "enable_finger_filter_using_ir")),
      initialConfidence_(static_cast<int16_t>(RequireIntParam(params, "finger_inital_confidence_val"))),
      unclearConfidence_(static_cast<int16_t>(RequireIntParam(params, "finger_unclear_confidence_val"))),
      possibleConfidence_(static_cast<int16_t>(RequireIntParam(params, "finger_possible_confidence_val"))) {
  // Checked before the maps below are allocated with these sides.
  if (rows_ < 1 || cols_ < 1) throw std::invalid_argument("FingerDetection: the colour size must be at least 1x1");
  skinExtractor_ =
      std::make_unique<HandSkinExtractor>(params, RequireBoolParam(params, "run_webbing_from_skin_histogram") ? 1 : 0);
  // This pixel-sized kernel stays in use unless useMm_ is set; then FindThinParts and
  // FindSkinFingers replace it on each run.
  openingKernel_ = Ones(openingHeight_, openingWidth_);
  erosionKernel_ = Ones(erosionHeight_, erosionWidth_);
  notPossibleFgKernel_ = Ones(npfgHeight_, npfgWidth_);
  // An all-zero previous map means the confidence filter in FindThinParts clears nothing before
  // the first DetectFingers call has finished.
  previousFingerMap_ = cv::Mat::zeros(rows_, cols_, CV_8UC1);
  fingerMap_ = cv::Mat::zeros(rows_, cols_, CV_8UC1);
  // Left unfilled on purpose of order: DetectFingers reads it in mode 1 alone, after the erosion
  // there has written it.
  allowedArea_.create(rows_, cols_, CV_8UC1);
}

FingerDetection::~FingerDetection() = default;

// Converts the opening size from millimetres to pixels at the given depth, so the same physical
// width counts as thin near and far. With 30 mm, a focal length of 500 and a depth of 1000 the
// side is 30 * 500 / 1000 = 15 pixels; at 2000 it is 7. Without a positive depth the pixel-sized
// sides from the parameters are used.
cv::Mat FingerDetection::MakeMmKernel(int distance) const {
  if (distance <= 0) return Ones(openingHeight_, openingWidth_);
  // A centred element wider than 2 x image + 1 reaches nothing more inside the image, so the cap
  // changes no result and keeps a near user from asking for a huge kernel.
  auto side = [&](int mm, float focal, int imageSide) {
    const double pixels = std::trunc(static_cast<float>(mm) * focal / static_cast<float>(distance));
    const double cap = 2.0 * imageSide + 1.0;
    // Written as a negation so that a NaN also ends up as side 1, along with zero and negative
    // sizes. The comparison and the cap are done in double, before the cast, so the value always
    // fits an int.
    if (!(pixels >= 1.0)) return 1;
    return static_cast<int>(std::min(pixels, cap));
  };
  return Ones(side(openingHeightMm_, fy_, rows_), side(openingWidthMm_, fx_, cols_));
}

// Subtracts the opened mask from the mask: the opening keeps regions the kernel fits into, so what
// is left is narrower than the kernel in some direction. The erosion then removes slivers such as
// ragged borders. The confidence plane is checked and read only when both irFilter_ and ir are
// set, so it may be empty otherwise.
void FingerDetection::FindThinParts(const cv::Mat& mask, const cv::Mat& confidence, int userDepth,
                                    cv::Mat& thinParts, bool ir) {
  RequirePlane(mask, Size(), CV_8UC1, kWho, "mask");
  const bool filter = irFilter_ && ir;
  if (filter) RequirePlane(confidence, Size(), CV_16SC1, kWho, "infrared confidence");
  if (useMm_) openingKernel_ = MakeMmKernel(userDepth);
  cv::Mat opened;
  cv::morphologyEx(mask, opened, cv::MORPH_OPEN, openingKernel_);
  cv::Mat thin = mask & ~opened;
  cv::erode(thin, thinParts, erosionKernel_);
  if (!filter) return;
  for (int y = 0; y < rows_; ++y) {
    const uint8_t* previous = previousFingerMap_.ptr<uint8_t>(y);
    const int16_t* c = confidence.ptr<int16_t>(y);
    uint8_t* out = thinParts.ptr<uint8_t>(y);
    for (int x = 0; x < cols_; ++x) {
      // Two conditions must meet: the pixel was finger in the last stored map and its infrared
      // confidence is now below the initial threshold. A thin pixel that was not finger before is
      // kept whatever its confidence.
      if (previous[x] != 0 && c[x] < initialConfidence_) out[x] = 0;
    }
  }
}

// Marks the webbing between fingers as unclear. Closing the skin fills gaps narrower than the
// opening kernel, and the XOR with the original skin leaves just those filled pixels. With any
// number of users other than one it returns false, leaving skin and unclear as they were.
bool FingerDetection::FindSkinFingers(const cv::Mat& colour, const cv::Mat& mask, const DepthBox& head,
                                      const std::vector<vmo::userInfo>& users, int userDepth, cv::Mat& skin,
                                      cv::Mat& unclear) {
  RequirePlane(mask, Size(), CV_8UC1, kWho, "mask");
  // Cleared before the early return, so no webbing from an earlier call remains when this one does
  // no work.
  webbingMap_ = cv::Mat::zeros(mask.size(), CV_8UC1);
  if (users.size() != 1) return false;
  RequirePlane(colour, Size(), CV_8UC3, kWho, "colour image");
  RequirePlane(unclear, Size(), CV_8UC1, kWho, "unclear map");
  if (useMm_) openingKernel_ = MakeMmKernel(userDepth);
  skinExtractor_->Extract(colour, mask, head, users, skin);
  cv::Mat closed;
  cv::morphologyEx(skin, closed, cv::MORPH_CLOSE, openingKernel_);
  cv::bitwise_xor(closed, skin, webbingMap_);
  cv::bitwise_or(unclear, webbingMap_, unclear);
  return true;
}

// Collects the users' second boxes as image rectangles. The first box acts as the gate: it must be
// found, non-empty, wholly inside the image and have non-negative near and far values, or the user
// adds nothing.
std::vector<cv::Rect> FingerDetection::UsableSecondBoxes(const std::vector<vmo::userInfo>& users) const {
  std::vector<cv::Rect> boxes;
  for (const vmo::userInfo& user : users) {
    const FeatureRecord record = ToFeatureRecord(user.head);
    const FeatureBox& b = record.box;
    const bool usable = record.found && 0 <= b.top && b.top < b.bottom && b.bottom <= rows_ && 0 <= b.left &&
                        b.left < b.right && b.right <= cols_ && b.near >= 0 && b.far >= 0;
    if (!usable) continue;
    // The second box is expected inside the image but is not checked upstream: clip it.
    const FeatureBox& s = record.secondBox;
    const int x0 = std::max(s.left, 0), x1 = std::min(s.right, cols_);
    const int y0 = std::max(s.top, 0), y1 = std::min(s.bottom, rows_);
    // Right and bottom are exclusive. In a 640-wide image, left = -5 and right = 20 give x0 = 0
    // and width 20. A box that is inverted or wholly outside fails this test, so callers can index
    // a map with each returned rectangle.
    if (x0 < x1 && y0 < y1) boxes.emplace_back(x0, y0, x1 - x0, y1 - y0);
  }
  return boxes;
}

// The upright box around a tilted rectangle can reach past the image; the intersection makes it
// usable for pixel access and is empty when nothing overlaps.
cv::Rect FingerDetection::ClippedBoundingRect(const cv::RotatedRect& rect) const {
  return rect.boundingRect() & cv::Rect(0, 0, cols_, rows_);
}

// Fills the candidate's mean colour and mean depth. It reads fingerMap_ and candidateSkinMask_,
// which GroupFingerCandidates must have drawn for the current candidates first. Both masks cover
// all candidates together, so where upright boxes overlap, a neighbour's pixels count too.
void FingerDetection::MeasureCandidate(const cv::Mat& colour, const cv::Mat& depth, ThinObjData& candidate) {
  const cv::Rect box = ClippedBoundingRect(candidate.rect);
  candidate.colourMeasured = candidate.depthMeasured = false;
  // Both flags are already false here, which makes the distances infinite and keeps the candidate
  // out of every group.
  if (box.empty()) return;

  // Colour: mean over the box's pixels in the candidates' skin.
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    const uint8_t* m = candidateSkinMask_.ptr<uint8_t>(y);
    const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
    for (int x = box.x; x < box.x + box.width; ++x) {
      if (m[x] == 0) continue;
      sum[0] += c[x][0], sum[1] += c[x][1], sum[2] += c[x][2];
      ++count;
    }
  }
  if (count > 0) {
    candidate.colour = cv::Vec3f(static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                                 static_cast<float>(sum[2] / count));
    candidate.colourMeasured = true;
  }

  // Depth: mean of the box's largest depth-continuous component inside the candidates' rectangles.
  depth(box).convertTo(depthValues_, CV_32S);
  int largest = 0;
  components_.RunWithCustomCompare(depthValues_, 0, 30, depthLabels_, largest, nullptr);
  double depthSum = 0;
  int depthCount = 0;
  for (int y = 0; y < box.height; ++y) {
    const int32_t* label = depthLabels_.ptr<int32_t>(y);
    const int32_t* value = depthValues_.ptr<int32_t>(y);
    // The labels and values start at the box's corner while fingerMap_ spans the image, hence the
    // added box.x and box.y.
    const uint8_t* inRect = fingerMap_.ptr<uint8_t>(box.y + y) + box.x;
    for (int x = 0; x < box.width; ++x) {
      // The largest component is chosen over the whole box and only then limited to the
      // rectangles. If it lies entirely outside them, the count stays 0 and the depth counts as
      // unmeasured.
      if (label[x] == largest && inRect[x] != 0) depthSum += value[x], ++depthCount;
    }
  }
  if (depthCount > 0) {
    candidate.depth = static_cast<float>(depthSum / depthCount);
    candidate.depthMeasured = true;
  }
}

// Euclidean distance of the mean colours; infinity for an unmeasured side, so that missing data
// cannot look like a match.
float FingerDetection::ColorDistance(const ThinObjData& a, const ThinObjData& b) const {
  if (!a.colourMeasured || !b.colourMeasured) return std::numeric_limits<float>::infinity();
  return static_cast<float>(cv::norm(a.colour - b.colour));
}

float FingerDetection::DepthDistance(const ThinObjData& a, const ThinObjData& b) const {
  if (!a.depthMeasured || !b.depthMeasured) return std::numeric_limits<float>::infinity();
  return std::fabs(a.depth - b.depth);
}

// Returns -100 for a match and 100 otherwise, to be compared with a threshold of 0. The centre
// distance in pixels is scaled to depth units at the nearer candidate and combined with the depth
// difference. Centres 50 pixels apart at depths 1000 and 1030 with fx_ = 500 give 50 * 1000 / 500
// = 100 sideways and 30 in depth, so about 104.4 against geoThreshold_.
int FingerDetection::MatchThinObjects(const ThinObjData& a, const ThinObjData& b) const {
  // The negated comparison rejects NaN as well as values over the threshold.
  if (!(ColorDistance(a, b) <= colourThreshold_)) return 100;
  if (!(DepthDistance(a, b) <= depthThreshold_)) return 100;
  const double p = std::trunc(cv::norm(a.rect.center - b.rect.center));
  const double lateral = p * std::min(a.depth, b.depth) / fx_;
  const double dz = static_cast<double>(a.depth) - b.depth;
  const double distance = std::sqrt(dz * dz + lateral * lateral);
  return distance > geoThreshold_ ? 100 : -100;
}

// Single-linkage grouping: two groups merge when any pair across them is below the threshold, so A
// and C can share a group through B without matching each other. The result holds indices into
// candidates, and groups of one are dropped.
FingerDetection::Groups FingerDetection::ClusterThinObjects(const std::vector<ThinObjData>& candidates,
                                                            const DistanceFunction& distance, float threshold) {
  const size_t n = candidates.size();
  std::vector<float> table(n * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) table[i * n + j] = table[j * n + i] = distance(candidates[i], candidates[j]);
  }
  Groups groups(n);
  for (size_t i = 0; i < n; ++i) groups[i] = {static_cast<int>(i)};
  auto link = [&](const std::vector<int>& a, const std::vector<int>& b) {
    float least = std::numeric_limits<float>::infinity();
    for (int i : a) {
      for (int j : b) least = std::min(least, table[static_cast<size_t>(i) * n + static_cast<size_t>(j)]);
    }
    return least;
  };
  for (size_t k = 0; k < groups.size();) {
    for (size_t j = k + 1; j < groups.size();) {
      if (link(groups[k], groups[j]) < threshold) {
        groups[k].insert(groups[k].end(), groups[j].begin(), groups[j].end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
        // Say 0 matches 2 and 1 matches 2, but 0 does not match 1. The scan passes 1, merges 2
        // into the group of 0, and finds 1 only because it starts over.
        j = k + 1;  // the grown group may now reach an earlier-scanned one
      } else {
        ++j;
      }
    }
    // After an erase the next group moves into position k, so k must not advance.
    if (groups[k].size() >= 2)
      ++k;
    else
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return groups;
}

// Draws every candidate at its own size before measuring any, since MeasureCandidate reads the
// combined masks. fingerMap_ is scratch space here and still holds ungrouped candidates on return.
FingerDetection::Groups FingerDetection::GroupFingerCandidates(const cv::Mat& colour, const cv::Mat& depth,
                                                               const cv::Mat& skin,
                                                               std::vector<ThinObjData>& candidates) {
  fingerMap_.setTo(0);
  for (const ThinObjData& c : candidates) FillRotatedRect(fingerMap_, c.rect, 0, 0);
  cv::bitwise_and(fingerMap_, skin, candidateSkinMask_);
  // Each candidate is measured once per call; the pair table then only compares.
  for (ThinObjData& c : candidates) MeasureCandidate(colour, depth, c);
  return ClusterThinObjects(
      candidates, [this](const ThinObjData& a, const ThinObjData& b) { return static_cast<float>(MatchThinObjects(a, b)); },
      0.0f);
}

// Here thin, unclear and possible are both input and output: thin is narrowed, while the other two
// gain marks and, in mode 1, lose those in the excluded area. As in FindThinParts, confidence
// matters only with the infrared filter on.
void FingerDetection::DetectFingers(const cv::Mat& mask, const cv::Mat& depth, const cv::Mat& confidence,
                                    const cv::Mat& colour, const DepthBox& head, const cv::Mat& possibleFg,
                                    cv::Mat& thin, cv::Mat& fingerOut, cv::Mat& skin, cv::Mat& unclear,
                                    cv::Mat& possible, const std::vector<vmo::userInfo>& users, bool ir, bool mode) {
  RequirePlane(mask, Size(), CV_8UC1, kWho, "mask");
  RequirePlane(depth, Size(), CV_16SC1, kWho, "depth");
  RequirePlane(colour, Size(), CV_8UC3, kWho, "colour image");
  RequirePlane(thin, Size(), CV_8UC1, kWho, "thin-part mask");
  RequirePlane(unclear, Size(), CV_8UC1, kWho, "unclear map");
  RequirePlane(possible, Size(), CV_8UC1, kWho, "possible map");
  if (mode) RequirePlane(possibleFg, Size(), CV_8UC1, kWho, "possible-foreground map");
  const bool filter = irFilter_ && ir;
  if (filter) RequirePlane(confidence, Size(), CV_16SC1, kWho, "infrared confidence");

  // 1. Keep clear of possible foreground (mode 1) or of the users' second boxes (mode 0).
  std::vector<cv::Rect> secondBoxes;
  if (mode) {
    // Eroding the free area widens the exclusion around possible foreground. A 5x5 kernel reaches
    // 2 pixels each way, so a pixel stays allowed if no possible foreground lies within 2 columns
    // and 2 rows. It is computed even when skipPossibleFg_ is off, because step 8 needs it.
    cv::erode(possibleFg == 0, allowedArea_, notPossibleFgKernel_);
    if (skipPossibleFg_) cv::bitwise_and(thin, allowedArea_, thin);
  } else {
    secondBoxes = UsableSecondBoxes(users);
    if (skipPossibleFg_) {
      for (const cv::Rect& r : secondBoxes) thin(r).setTo(0);
    }
  }

  // 2-4. Skin, contours of the thin parts, thin limited to skin.
  skinExtractor_->Extract(colour, mask, head, users, skin);
  std::vector<std::vector<cv::Point>> contours;
  // Outlines are taken before thin is limited to skin, so holes in the skin mask do not split a
  // finger into several contours. The clone protects thin, which is used again below, from OpenCV
  // releases that modify the input.
  cv::findContours(thin.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  cv::bitwise_and(thin, skin, thin);

  // 5. Candidates: large enough, a proper fit, enough thin skin around the centre.
  candidates_.clear();
  for (const std::vector<cv::Point>& contour : contours) {
    // The area is that of the polygon through the border pixels' centres: a 10x3 block measures 9
    // * 2 = 18, and a line one pixel wide measures 0.
    if (cv::contourArea(contour) < minContourArea_) continue;
    ThinObjData candidate;
    std::array<int32_t, 4> axis;
    if (FitRotatedRect(contour, cols_, rows_, axis, candidate.rect) != 0) continue;
    // The test window is a square of side 2 * half around the centre. Height 21 gives half = 10,
    // so a centre at (100, 50) gives a 20x20 window from (90, 40), and 100 thin skin pixels in it
    // make a share of 0.25.
    const int half = static_cast<int>(candidate.rect.size.height / 2.0f);
    const int x0 = std::clamp(static_cast<int>(candidate.rect.center.x - static_cast<float>(half)), 0, cols_);
    const int y0 = std::clamp(static_cast<int>(candidate.rect.center.y - static_cast<float>(half)), 0, rows_);
    // At the right and bottom the window is cut short. At the left and top its start is clamped
    // but its size is kept, so it shifts inwards; the share is taken over the actual w * h.
    const int w = std::max(0, std::min(cols_ - x0, 2 * half));
    const int h = std::max(0, std::min(rows_ - y0, 2 * half));
    if (w > 0 && h > 0) {
      const double share = static_cast<double>(cv::countNonZero(thin(cv::Rect(x0, y0, w, h)))) / (w * h);
      if (share < skinThreshold_) continue;
    }
    candidates_.push_back(candidate);
  }

  // 6-7. Groups of at least two become the finger map.
  fingerMap_.setTo(0);
  if (candidates_.size() >= 2) {
    const Groups groups = GroupFingerCandidates(colour, depth, skin, candidates_);
    // Grouping left the rectangles of all candidates in the map; without this reset the ungrouped
    // ones would count as fingers.
    fingerMap_.setTo(0);
    for (const std::vector<int>& group : groups) {
      for (int i : group) FillRotatedRect(fingerMap_, candidates_[static_cast<size_t>(i)].rect, extendWidth_, extendHeight_);
    }
    cv::bitwise_and(thin, fingerMap_, thin);
    if (filter) {
      for (int y = 0; y < rows_; ++y) {
        const uint8_t* f = fingerMap_.ptr<uint8_t>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y);
        const int16_t* c = confidence.ptr<int16_t>(y);
        uint8_t* u = unclear.ptr<uint8_t>(y);
        uint8_t* p = possible.ptr<uint8_t>(y);
        for (int x = 0; x < cols_; ++x) {
          if (f[x] == 0) continue;
          // Low confidence on a finger pixel marks it possible outside the mask and unclear inside
          // it. Each has its own threshold, and marks already present are kept.
          if (m[x] == 0 && c[x] < possibleConfidence_) p[x] = 255;
          if (m[x] != 0 && c[x] < unclearConfidence_) u[x] = 255;
        }
      }
    }
  }

  // 8. The same exclusion on the outputs.
  if (mode) {
    cv::bitwise_and(unclear, allowedArea_, unclear);
    cv::bitwise_and(possible, allowedArea_, possible);
    // Repeated on the finger map because the grown rectangles can reach back into the area cleared
    // from thin in step 1. This does not depend on skipPossibleFg_.
    cv::bitwise_and(fingerMap_, allowedArea_, fingerMap_);
  } else {
    for (const cv::Rect& r : secondBoxes) fingerMap_(r).setTo(0);
  }

  // 9.
  fingerMap_.copyTo(previousFingerMap_);
  // No scaling is applied, so the float map holds 0 or 255.
  fingerMap_.convertTo(fingerOut, CV_32F);
}
