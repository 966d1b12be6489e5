// FeatureDetectionBase: geometry, proportion keys and the torso, neck, head and body tests.
#include "head/FeatureDetectionBase.h"

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"
#include "users/UserInformation.h"

namespace {

// num / den below `limit`. A ratio over no area fails as well: 0 / 0 is NaN, which no "below"
// comparison would catch.
bool Below(int64_t num, int64_t den, float limit) {
  // The count must be strictly under the limit to fail, so a ratio exactly at it passes.
  return den <= 0 || static_cast<float>(num) / static_cast<float>(den) < limit;
}

// The upper-limit twin of Below: true again means that the test failed, and having no area to
// divide by counts as a failure here too.
bool Above(int64_t num, int64_t den, float limit) {
  return den <= 0 || static_cast<float>(num) / static_cast<float>(den) > limit;
}

// Pixels of rows [top, bottom) and columns [left, right) whose label is (or, with `match` false,
// is not) `user`; the range is held to the map.
int64_t CountLabel(const cv::Mat& labels, int32_t user, int top, int bottom, int left, int right, bool match = true) {
  // Callers may pass a range that is inverted or partly off the map. After clipping, the loops
  // simply do not run for an empty range and the count is 0.
  top = std::max(top, 0), bottom = std::min(bottom, labels.rows);
  left = std::max(left, 0), right = std::min(right, labels.cols);
  int64_t count = 0;
  for (int y = top; y < bottom; ++y) {
    const int32_t* row = labels.ptr<int32_t>(y);
    // The comparison adds 0 or 1. With `match` false it counts background and other users' labels
    // alike.
    for (int x = left; x < right; ++x) count += (row[x] == user) == match;
  }
  return count;
}

}  // namespace

FeatureDetectionBase::FeatureDetectionBase(const vmo::SetupInfo& setup, const ParamMap& params)
    : width_(setup.depthWidth),
      height_(setup.depthHeight),
      pixelCount_(setup.depthWidth * setup.depthHeight),
      fx_(setup.colorFx),
      fy_(setup.colorFy) {
  // The steps are stored as given. ScanTorsoAndNeck raises values below 1 to 1 before looping with
  // them.
  torsoStep_ = RequireIntParam(params, "features_torso_step");
  minSegmentWidth_ = RequireIntParam(params, "features_min_segment_width");
  torso_ = RequireFloatParam(params, "features_torso");
  neck_ = RequireFloatParam(params, "features_neck");
  neckStep_ = RequireIntParam(params, "features_neck_step");
  // FeatureDetection reads the same key into its own rowMaxGap_, so changing this parameter also
  // changes how row runs are split.
  maxGap_ = RequireIntParam(params, "features_max_gap");
  minHeadWidth_ = RequireIntParam(params, "features_min_head_width");
  minHeadHeight_ = RequireIntParam(params, "features_min_head_height");
  maxHeadWidth_ = RequireIntParam(params, "features_max_head_width");
  maxHeadHeight_ = RequireIntParam(params, "features_max_head_height");
  torsoWidthHeight_ = RequireFloatParam(params, "features_torso_width_height");
  neckWidthHeight_ = RequireFloatParam(params, "features_neck_width_height");
  headWidthHeight_ = RequireFloatParam(params, "features_head_width_height");
  neckTorsoHeight_ = RequireFloatParam(params, "features_neck_torso_height");
  torsoUser_ = RequireFloatParam(params, "features_torso_user");
  neckUser_ = RequireFloatParam(params, "features_neck_user");
  neckNonUser_ = RequireFloatParam(params, "features_neck_nonuser");
  headUser_ = RequireFloatParam(params, "features_head_user");
  headNonUser_ = RequireFloatParam(params, "features_head_nonuser");
  headSize_ = RequireFloatParam(params, "features_head_size");
  userSize_ = RequireFloatParam(params, "features_user_size");
  headBox_ = RequireIntParam(params, "features_head_box");
  headTorsoWidth_ = RequireFloatParam(params, "features_head_torso_width");
  neckWidth_ = RequireFloatParam(params, "features_neck_width");
  headTextureThreshold_ = RequireIntParam(params, "features_head_texture_threshold");
  headTexturePercentageThreshold_ = RequireIntParam(params, "features_head_texture_percentage_threshold");
}

// Pinhole relation: real size is pixels times depth over focal length. With a focal length of 500,
// 100 pixels at 2000 mm give 400 mm. The product is formed in 64 bits so that a large depth cannot
// overflow it.
int16_t FeatureDetectionBase::MillimetreSize(int pixels, int32_t depth, float focal) {
  const float mm = static_cast<float>(static_cast<int64_t>(pixels) * depth) / focal;
  // Held to the 16-bit range: a wrapped value could put a huge region inside the size limits.
  return static_cast<int16_t>(std::clamp(TruncateToInt(mm), -32768, 32767));
}

// Torso.

bool FeatureDetectionBase::TorsoShapeFails(const BodyGeometry& b) const {
  // The difference over the sum is 0 for a square and nears 1 for a sliver: 120 wide by 180 high
  // gives 60 / 300 = 0.2. It does not tell wide from tall.
  const int w = b.torsoBoxRight - b.torsoBoxLeft, h = b.torsoBottom - b.torsoTop;
  return Above(std::abs(w - h), w + h, torsoWidthHeight_);
}

bool FeatureDetectionBase::TorsoUserFails(int64_t userCount, const BodyGeometry& b) const {
  // The area uses the same half-open box as the pixel count, so a torso filled with user pixels
  // reaches a ratio of 1.
  return Below(userCount, int64_t{b.torsoBoxRight - b.torsoBoxLeft} * (b.torsoBottom - b.torsoTop), torsoUser_);
}

// ScanTorsoAndNeck calls this for each narrowing row it tries and goes on upwards until it gets
// kPass. The result is the number of the first test that failed, so the order of the tests decides
// what is reported.
int FeatureDetectionBase::CheckTorso(const cv::Mat& labels, int32_t user, const BodyGeometry& b) const {
  // The bounds come first because the later ratios need a positive width and height. Right and
  // bottom are exclusive ends, so they may equal the image size.
  if (!(0 <= b.torsoBoxLeft && b.torsoBoxLeft < b.torsoBoxRight && b.torsoBoxRight <= width_ && 0 <= b.torsoTop &&
        b.torsoTop < b.torsoBottom && b.torsoBottom <= height_))
    return kTorsoOutside;
  if (TorsoShapeFails(b)) return kTorsoShape;
  if (TorsoUserFails(CountLabel(labels, user, b.torsoTop, b.torsoBottom, b.torsoBoxLeft, b.torsoBoxRight), b))
    return kTorsoUser;
  return kPass;
}

// Neck.

bool FeatureDetectionBase::NeckHeightWidthFails(const BodyGeometry& b) const {
  // torsoRow, torsoLeft and torsoRight are the copies of the torso top and box sides that the scan
  // makes when it tries a neck row. They must be set before any neck test.
  return Above(b.torsoRow - b.neckRow, b.torsoRight - b.torsoLeft, neckWidthHeight_);
}

bool FeatureDetectionBase::NeckTorsoHeightFails(const BodyGeometry& b) const {
  // A neck of 40 rows over a torso of 200 rows gives 0.2.
  return Above(b.torsoRow - b.neckRow, b.torsoBottom - b.torsoTop, neckTorsoHeight_);
}

bool FeatureDetectionBase::NeckWidthFails(const BodyGeometry& b) const {
  return Above(b.neckRight - b.neckLeft, b.torsoRight - b.torsoLeft, neckWidth_);
}

// The neck segment may share an edge column with the torso span but may not stick out on either
// side.
bool FeatureDetectionBase::NeckInsideTorsoFails(const BodyGeometry& b) const {
  return !(b.neckRight <= b.torsoRight && b.torsoLeft <= b.neckLeft);
}

FeatureDetectionBase::NeckCounts FeatureDetectionBase::CountNeck(const cv::Mat& labels, int32_t user,
                                                                 const BodyGeometry& b) const {
  NeckCounts counts;
  // This also keeps the slopes below from dividing by zero rows. With equal rows the neck area is
  // zero too, so the zero counts fail the share tests.
  if (b.neckRow >= b.torsoRow) return counts;
  // The trapezoid's sides run from the neck segment's ends to the torso span's ends.
  const float rows = static_cast<float>(b.neckRow - b.torsoRow);
  // Slopes are in columns per row. With neck row 100, torso row 140, left ends 150 and 110, this
  // is 40 / -40 = -1: the left side moves out one column per row downwards.
  const float sl = static_cast<float>(b.neckLeft - b.torsoLeft) / rows;
  const float sr = static_cast<float>(b.neckRight - b.torsoRight) / rows;
  // The side's column at row 0, 150 + 100 = 250 in the same example, so row 100 gives column 150
  // and row 139 gives 111. Both this offset and the later column are truncated, so a sloping side
  // can be slightly off the exact line.
  const int offsetLeft = TruncateToInt(static_cast<float>(b.neckLeft) - static_cast<float>(b.neckRow) * sl);
  const int offsetRight = TruncateToInt(static_cast<float>(b.neckRight) - static_cast<float>(b.neckRow) * sr);
  const int top = std::max(b.neckRow, 0), bottom = std::min(b.torsoRow, labels.rows);
  for (int j = top; j < bottom; ++j) {
    const int left = TruncateToInt(sl * static_cast<float>(j) + static_cast<float>(offsetLeft));
    const int right = TruncateToInt(sr * static_cast<float>(j) + static_cast<float>(offsetRight));
    counts.user += CountLabel(labels, user, j, j + 1, left, right);
    // Only the parts of the torso span beside the trapezoid are searched for non-user pixels. The
    // min and max keep a side that lies beyond the span from adding columns outside it. User
    // pixels beside the trapezoid and non-user pixels within it enter neither count.
    counts.nonUser += CountLabel(labels, user, j, j + 1, b.torsoLeft, std::min(left, b.torsoRight), false);
    counts.nonUser += CountLabel(labels, user, j, j + 1, std::max(right, b.torsoLeft), b.torsoRight, false);
  }
  return counts;
}

namespace {

// ((neck width + torso width) x neck height) / 2, the trapezoid's area.
int64_t NeckArea(const BodyGeometry& b) {
  // A neck 40 wide over a torso 120 wide and 40 rows high gives 160 * 40 / 2 = 3200. The sum is
  // widened before multiplying.
  return (int64_t{b.neckRight - b.neckLeft + b.torsoRight - b.torsoLeft} * (b.torsoRow - b.neckRow)) / 2;
}

}  // namespace

bool FeatureDetectionBase::NeckUserFails(const NeckCounts& counts, const BodyGeometry& b) const {
  return Below(counts.user, NeckArea(b), neckUser_);
}

bool FeatureDetectionBase::NeckNonUserFails(const NeckCounts& counts, const BodyGeometry& b) const {
  // The rectangle over the torso span minus the trapezoid leaves the area beside the neck: 4800 -
  // 3200 = 1600 in the example above. A neck as wide as the torso leaves nothing there, and Below
  // then reports a failure.
  const int64_t span = int64_t{b.torsoRight - b.torsoLeft} * (b.torsoRow - b.neckRow);
  return Below(counts.nonUser, span - NeckArea(b), neckNonUser_);
}

// Bounds and plain proportions are settled before CountNeck, the one step here that visits pixels.
// Its counts serve both share tests.
int FeatureDetectionBase::CheckNeck(const cv::Mat& labels, int32_t user, const BodyGeometry& b) const {
  if (!(0 <= b.neckLeft && b.neckLeft < b.neckRight && b.neckRight <= width_ && 0 <= b.torsoLeft &&
        b.torsoLeft < b.torsoRight && b.torsoRight <= width_ && 0 <= b.neckRow && b.neckRow < b.torsoRow &&
        b.torsoRow <= height_))
    return kNeckOutside;
  if (NeckHeightWidthFails(b)) return kNeckHeightWidth;
  if (NeckTorsoHeightFails(b)) return kNeckTorsoHeight;
  if (NeckWidthFails(b)) return kNeckWidth;
  if (NeckInsideTorsoFails(b)) return kNeckInsideTorso;
  const NeckCounts counts = CountNeck(labels, user, b);
  if (NeckUserFails(counts, b)) return kNeckUser;
  if (NeckNonUserFails(counts, b)) return kNeckNonUser;
  return kPass;
}

// Head.

bool FeatureDetectionBase::HeadWidthMmFails(const blob& userBlob, const FeatureBox& box, bool upperLimit) const {
  // The depth is the mean of the whole user blob, not of the head alone. The minimum itself
  // passes, while the maximum itself already fails when `upperLimit` is set.
  const int16_t mm = MillimetreSize(box.right - box.left, userBlob.meanDepth, fx_);
  return mm < minHeadWidth_ || (upperLimit && mm >= maxHeadWidth_);
}

bool FeatureDetectionBase::HeadHeightMmFails(const blob& userBlob, const FeatureBox& box, bool upperLimit) const {
  const int16_t mm = MillimetreSize(box.bottom - box.top, userBlob.meanDepth, fy_);
  return mm < minHeadHeight_ || (upperLimit && mm >= maxHeadHeight_);
}

bool FeatureDetectionBase::HeadShapeFails(const FeatureBox& box) const {
  const int w = box.right - box.left, h = box.bottom - box.top;
  return Above(std::abs(w - h), h + w, headWidthHeight_);
}

bool FeatureDetectionBase::HeadTorsoWidthFails(const FeatureBox& box, const BodyGeometry& b) const {
  return Above(box.right - box.left, b.torsoBoxRight - b.torsoBoxLeft, headTorsoWidth_);
}

FeatureDetectionBase::HeadCounts FeatureDetectionBase::CountHead(const cv::Mat& labels, int32_t user,
                                                                 const FeatureBox& box) const {
  const int m = headBox_;
  // The margin is clipped to the image before any counting, so a head near the edge is judged on
  // the part of the ring that is visible.
  const int top = std::max(box.top - m, 0), left = std::max(box.left - m, 0), right = std::min(box.right + m, width_);
  HeadCounts counts;
  counts.user = CountLabel(labels, user, box.top, box.bottom, box.left, box.right);
  // The ring lies above and beside the box, never below it.
  counts.nonUser = CountLabel(labels, user, top, box.top, left, right, false) +
                   CountLabel(labels, user, box.top, box.bottom, left, box.left, false) +
                   CountLabel(labels, user, box.top, box.bottom, box.right, right, false);
  // The outer rectangle minus the box. For a box 60 wide and 80 high with a margin of 10, that is
  // 90 * 80 - 4800 = 2400, matching the strip of 800 above and 800 on each side.
  counts.ringArea = int64_t{box.bottom - top} * (right - left) - int64_t{box.right - box.left} * (box.bottom - box.top);
  return counts;
}

bool FeatureDetectionBase::HeadUserFails(const HeadCounts& counts, const FeatureBox& box) const {
  return Below(counts.user, int64_t{box.right - box.left} * (box.bottom - box.top), headUser_);
}

bool FeatureDetectionBase::HeadNonUserFails(const HeadCounts& counts) const {
  // With a margin of 0, or a ring clipped away entirely, the area is zero and the test fails.
  return Below(counts.nonUser, counts.ringArea, headNonUser_);
}

// FindHeadBox runs this on each merged candidate and then on the union of those that passed, so
// boxes that are good singly can still fail together.
int FeatureDetectionBase::CheckHeadBox(const cv::Mat& labels, int32_t user, const blob& userBlob, const FeatureBox& box,
                                       const BodyGeometry& b) const {
  // When no candidate passed, the union still has its inverted starting values, with left beyond
  // right, and is turned down here.
  if (!(0 <= box.left && box.left < box.right && box.right <= width_ && 0 <= box.top && box.top < box.bottom &&
        box.bottom <= height_ && box.near >= 0 && box.far >= 0))
    return kHeadOutside;
  if (HeadWidthMmFails(userBlob, box, true)) return kHeadWidthMm;
  if (HeadHeightMmFails(userBlob, box, true)) return kHeadHeightMm;
  if (HeadShapeFails(box)) return kHeadShape;
  if (HeadTorsoWidthFails(box, b)) return kHeadTorsoWidth;
  const HeadCounts counts = CountHead(labels, user, box);
  if (HeadUserFails(counts, box)) return kHeadUser;
  if (HeadNonUserFails(counts)) return kHeadNonUser;
  return kPass;
}

// The whole body.

int FeatureDetectionBase::CheckBody(const cv::Mat& labels, int32_t user, const blob& userBlob,
                                    const BodyGeometry& b) const {
  // There are no bounds tests here: FindHead calls this only after the torso, neck and head steps
  // have passed and placed every part inside the image. What it adds is the comparison of the
  // parts with each other and with the whole blob.
  const FeatureBox& head = b.head;
  if (HeadWidthMmFails(userBlob, head, false)) return kHeadWidthMm;
  if (HeadHeightMmFails(userBlob, head, false)) return kHeadHeightMm;
  if (TorsoShapeFails(b)) return kTorsoShape;
  if (NeckHeightWidthFails(b)) return kNeckHeightWidth;
  if (HeadShapeFails(head)) return kHeadShape;
  if (NeckTorsoHeightFails(b)) return kNeckTorsoHeight;
  if (HeadTorsoWidthFails(head, b)) return kHeadTorsoWidth;
  if (NeckWidthFails(b)) return kNeckWidth;
  if (NeckInsideTorsoFails(b)) return kNeckInsideTorso;
  // Kept in a variable because the head size and user coverage tests below need it again.
  const int64_t torsoUser = CountLabel(labels, user, b.torsoTop, b.torsoBottom, b.torsoBoxLeft, b.torsoBoxRight);
  if (TorsoUserFails(torsoUser, b)) return kTorsoUser;
  const NeckCounts neck = CountNeck(labels, user, b);
  if (NeckUserFails(neck, b)) return kNeckUser;
  if (NeckNonUserFails(neck, b)) return kNeckNonUser;
  const HeadCounts headCounts = CountHead(labels, user, head);
  if (HeadUserFails(headCounts, head)) return kHeadUser;
  if (HeadNonUserFails(headCounts)) return kHeadNonUser;
  // A head of 4000 user pixels over a torso of 16000 gives 0.25.
  if (Below(headCounts.user, torsoUser, headSize_)) return kHeadSize;
  // The three parts must cover enough of the blob: 16000 + 2500 + 4000 of 30000 gives 0.75. A head
  // box reaching below the neck row shares pixels with the trapezoid, and those count twice.
  if (Below(torsoUser + neck.user + headCounts.user, userBlob.pixelCount, userSize_)) return kUserSize;
  return kPass;
}

int FeatureDetectionBase::CheckHeadTexture(const cv::Mat& texture, const BodyGeometry& b) const {
  const cv::Rect box(b.head.left, b.head.top, b.head.right - b.head.left, b.head.bottom - b.head.top);
  // A texture that does not hold the head box cannot show the head's texture.
  if (texture.type() != CV_8UC1 || box.width <= 0 || box.height <= 0 ||
      (box & cv::Rect(0, 0, texture.cols, texture.rows)) != box)
    return kHeadTexture;
  cv::Mat edges;
  // The mixed derivative answers to corners and slanted detail and is zero on flat areas and on
  // straight horizontal or vertical edges. Negative responses saturate to 0 in the 8-bit result,
  // so only positive ones can be counted.
  cv::Sobel(texture(box), edges, CV_8U, 1, 1, 3, 1, 0, cv::BORDER_DEFAULT);
  const int64_t counted = cv::countNonZero(edges >= headTextureThreshold_);
  // Whole percent, rounded down: 130 of 4800 pixels gives 2, which fails a threshold of 3. The
  // size check above keeps the divisor from being zero.
  if (counted * 100 / box.area() < headTexturePercentageThreshold_) return kHeadTexture;
  return kPass;
}
