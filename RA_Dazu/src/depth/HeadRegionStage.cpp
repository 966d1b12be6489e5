// HeadRegionStage: HDR masks, the extended head box, the colour-change test, the long-range hair
// analysis with the "LR_HAIR_MASK" merge, and the stage factory of the depth process.
#include "depth/HeadRegionStage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/FaceTracker.h"
#include "head/HairDetection.h"
#include "head/LongRangeAnalysis.h"
#include "modules/PlaneCheck.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Derives the masks of an HDR frame from the reference frame's result mask and, in frames of mode
// 1, refreshes the users' hair models first. StoreReference must have run before that: it keeps
// the labels and colours the hair step compares with, and without them that step skips the users.
// A user's extended head box must show little colour change since the reference before the
// long-range analysis runs. The analysis result is one shared record, cleared for each user in
// turn, and it feeds the user's face tracker and hair detector.
constexpr const char* kHeadRegionWho = "HeadRegionStage";
const char* const kLongRangeHairMask = "LR_HAIR_MASK";

// The default border value makes pixels outside the image neutral, so a mask touching the image
// edge is not eaten away from that edge.
void ErodeOnce(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel) {
  cv::erode(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

}  // namespace

HeadRegionStage::HeadRegionStage(const vmo::SetupInfo& setup, const ParamMap& params)
    : width_(setup.colorWidth), height_(setup.colorHeight), fx_(setup.colorFx), fy_(setup.colorFy) {
  headWidthExtendedSize_ = RequireFloatParam(params, "head_width_extended_size");
  headHeightExtendedSize_ = RequireFloatParam(params, "head_height_extended_size");
  RequireFloatParam(params, "nohead_height_expand_ratio");  // required, not used here
  extendHeadToUserBottom_ = RequireBoolParam(params, "enable_extend_head_to_user_bottom");
  // The value is used as the full side of the square kernel: 5 removes 2 pixels along each edge of
  // a mask, and 1 leaves the mask as it is.
  const int side = RequireIntParam(params, "hdr_process_possible_erode_rad");
  if (side < 1) throw std::invalid_argument(std::string(kHeadRegionWho) + ": hdr_process_possible_erode_rad must be at least 1");
  longRange_ = std::make_unique<LongRangeAnalysis>(setup, params);
  result_ = LongRangeResult(width_, height_);
  erodeKernel_ = cv::Mat::ones(side, side, CV_8UC1);
}

// Defined here because the header only forward-declares LongRangeAnalysis, and the unique_ptr
// needs the complete type to delete it.
HeadRegionStage::~HeadRegionStage() = default;

void HeadRegionStage::StoreReference(const cv::Mat& referenceColour, const cv::Mat& labels) {
  labels.copyTo(storedLabels_);
  referenceColour.copyTo(storedColour_);
}

int HeadRegionStage::ProcessHdrFrame(const cv::Mat& colour, const cv::Mat& referenceMask, const vmo::FrameMode& mode,
                                     std::vector<vmo::userInfo>& users, cv::Mat& foregroundMask,
                                     cv::Mat& definiteBackgroundMask, cv::Mat& possibleForegroundMask,
                                     cv::Mat& backgroundMask, const cv::Mat& labels) {
  const cv::Size size(width_, height_);
  RequirePlane(referenceMask, size, CV_8UC1, kHeadRegionWho, "reference mask");
  RequirePlane(colour, size, CV_8UC3, kHeadRegionWho, "colour image");
  RequirePlane(foregroundMask, size, CV_8UC1, kHeadRegionWho, "foreground mask");
  RequirePlane(definiteBackgroundMask, size, CV_8UC1, kHeadRegionWho, "definite-background mask");
  RequirePlane(possibleForegroundMask, size, CV_8UC1, kHeadRegionWho, "possible-foreground mask");
  RequirePlane(backgroundMask, size, CV_8UC1, kHeadRegionWho, "background mask");
  cv::bitwise_not(referenceMask, invertedMask_);
  if (mode.mode == 1) UpdateHairModels(labels, colour, users);
  // Mask and inverse are both eroded, which leaves an undecided band along the outline that is 0
  // in both outputs. With a side of 5 and a straight edge it is 4 pixels wide, 2 on each side.
  ErodeOnce(referenceMask, possibleForegroundMask, erodeKernel_);
  ErodeOnce(invertedMask_, backgroundMask, erodeKernel_);
  possibleForegroundMask.copyTo(foregroundMask);
  definiteBackgroundMask.setTo(0);
  return 0;
}

// Converts the configured sizes to pixels as size * focal length / depth: size 100, fx 500 and
// depth 1000 give dx = 50. The depth test also prevents a division by zero.
cv::Rect HeadRegionStage::ExtendedHeadBox(const vmo::userInfo& user) const {
  const int32_t z = user.body.meanDepth;
  if (z <= 0) return {};
  const UserBox& head = user.head.box;
  const float depth = static_cast<float>(z);
  const int64_t dx = TruncateToInt(std::trunc(headWidthExtendedSize_) * fx_ / depth);
  const int64_t dy = TruncateToInt(std::trunc(headHeightExtendedSize_) * fy_ / depth);
  // The distance is negative when the blob ends above the head's bottom. With the setting on it is
  // raised to 0 and the box reaches the user's bottom; otherwise it is capped at 1.5 head heights,
  // so a head 100 high with 400 rows below it gets 150.
  int64_t below = int64_t(user.body.bottom) - head.bottom;
  if (extendHeadToUserBottom_) {
    below = std::max<int64_t>(below, 0);
  } else {
    below = std::min<int64_t>(below, TruncateToInt(static_cast<float>(int64_t(head.bottom) - head.top) * 1.5f));
  }
  const int64_t x0 = std::max<int64_t>(head.left - dx, 0), x1 = std::min<int64_t>(head.right + dx, width_);
  const int64_t y0 = std::max<int64_t>(head.top - dy, 0), y1 = std::min<int64_t>(head.bottom + below, height_);
  // A box without area (a blob ending above the head, a head outside the image) has no colour test.
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Returns true whenever no comparison is possible, including a box outside the image, which makes
// UpdateHairModels skip the analysis.
bool HeadRegionStage::HasColorChanged(const cv::Mat& colour, const cv::Rect& box) {
  if (storedColour_.size() != colour.size() || storedColour_.type() != colour.type()) return true;
  // The difference plane covers the whole image and is computed once, then reused for the other
  // users. It belongs to one colour image, so the flag must be cleared before another is tested,
  // as UpdateHairModels does.
  if (!colourDiffReady_) {
    colourDiff_.create(colour.size(), CV_32SC1);
    for (int y = 0; y < colour.rows; ++y) {
      const cv::Vec3b* now = colour.ptr<cv::Vec3b>(y);
      const cv::Vec3b* then = storedColour_.ptr<cv::Vec3b>(y);
      int32_t* d = colourDiff_.ptr<int32_t>(y);
      for (int x = 0; x < colour.cols; ++x)
        d[x] = std::abs(now[x][0] - then[x][0]) + std::abs(now[x][1] - then[x][1]) + std::abs(now[x][2] - then[x][2]);
    }
    colourDiffReady_ = true;
  }
  const cv::Rect r = box & cv::Rect(0, 0, colour.cols, colour.rows);
  if (r.empty()) return true;
  int64_t count = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const int32_t* d = colourDiff_.ptr<int32_t>(y);
    for (int x = r.x; x < r.x + r.width; ++x) count += d[x] >= 60;
  }
  // The percentage is cut to a whole number: of 1000 pixels, 109 changed ones give 10 and count as
  // unchanged, while 110 give 11 and count as changed.
  return count * 100 / r.area() > 10;
}

// The caller must have checked that sharedA is set. Hair found again is restored by the OR, while
// unconfirmed hair fades: a strip 10 pixels wide shrinks to 6, then 2, then vanishes.
void HeadRegionStage::MergeLongRangeHairMask(vmo::userInfo& user) {
  FaceTracker& tracker = *user.sharedA;
  // Older long-range hair shrinks by one 5 x 5 erosion per merge.
  if (tracker.LoadTrackedImage(kLongRangeHairMask, loadedHairMask_, width_, height_) &&
      loadedHairMask_.size() == result_.hair_mask.size() && loadedHairMask_.type() == CV_8UC1) {
    ErodeOnce(loadedHairMask_, loadedHairMask_, cv::Mat::ones(5, 5, CV_8UC1));
    cv::bitwise_or(result_.hair_mask, loadedHairMask_, result_.hair_mask);
  }
  tracker.StoreTrackedImage(kLongRangeHairMask, result_.hair_mask, CV_8UC1);
}

void HeadRegionStage::UpdateHairModels(const cv::Mat& labels, const cv::Mat& colour,
                                       std::vector<vmo::userInfo>& users) {
  colourDiffReady_ = false;
  for (vmo::userInfo& user : users) {
    result_.Clear();
    // Each user's update sees its own outcome, never the previous user's.
    result_.status = 0;
    const UserBox& head = user.head.box;
    if (!user.head.valid || head.right <= head.left || head.bottom <= head.top) continue;
    if (storedLabels_.empty() || storedColour_.empty()) continue;
    const cv::Rect box = ExtendedHeadBox(user);
    if (box.empty()) continue;
    // The colour test comes first, so after a change the analysis does not run and the result
    // stays cleared with status 0.
    const bool analysed = !HasColorChanged(colour, box) &&
                          longRange_->Analyze(storedLabels_, labels, colour, user, result_) == 0;
    if (analysed) {
      // The merge must precede the colour model update, which then learns from the accumulated
      // hair mask instead of this frame's alone.
      if (user.sharedA) MergeLongRangeHairMask(user);
      if (user.sharedB) user.sharedB->UpdateColorModels(result_);
    }
    // Runs for each user who reached the colour test, even when the analysis was skipped or
    // failed.
    if (user.sharedB) user.sharedB->UpdateNonHairConfidence(result_, user.body.meanDepth);
  }
}

// HeadRegionStageStandIn.cpp defines this function too; only one of them can be linked.
std::unique_ptr<HdrRegionStage> CreateHeadRegionStage(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<HeadRegionStage>(setup, params);
}
