// LongRangeAnalysis: hair mask, non-hair band and status from a short-range and a long-range label map.
#include "head/LongRangeAnalysis.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

// Finds a user's hair as the pixels that the long-range label map gives to the user and the
// short-range map does not, in a region around the upper half of the head. Analyze first rejects
// unusable input and motion between the maps, then cleans the difference and counts it. Only a
// large enough count stores the masks, band, colour and user in the caller's result. The member
// masks are work buffers overwritten by later calls. ShouldTrigger keeps its own call counter and
// does not look at the masks.
vmo::logapi::Logger gLongRangeLog("LongRangeAnalysis");

// Built once and shared, so callers must not write to them. A side other than 3 or 15 gets the 25
// element.
const cv::Mat& Square(int side) {
  static const cv::Mat k3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  static const cv::Mat k15 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
  static const cv::Mat k25 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25));
  return side == 3 ? k3 : side == 15 ? k15 : k25;
}

// Larger maps are accepted because Analyze crops them to the image size.
bool CoversImage(const cv::Mat& labels, int width, int height) {
  return !labels.empty() && labels.dims == 2 && labels.channels() == 1 && labels.cols >= width &&
         labels.rows >= height;
}

}  // namespace

// Negative sizes become 0, and Analyze then ends with status 2. The masks are allocated before
// ReadParams because its closing Reset zeroes them.
LongRangeAnalysis::LongRangeAnalysis(const vmo::SetupInfo& setup, const ParamMap& params)
    : width(std::max(setup.colorWidth, 0)), height(std::max(setup.colorHeight, 0)) {
  long_mask.create(height, width, CV_8UC1);
  inner_dilation.create(height, width, CV_8UC1);
  short_mask.create(height, width, CV_8UC1);
  motion_mask.create(height, width, CV_8UC1);
  ReadParams(params);
}

LongRangeAnalysis::~LongRangeAnalysis() = default;

void LongRangeAnalysis::ReadParams(const ParamMap& params) {
  trigger_mode = RequireIntParam(params, "lr_trigger_mode");
  period_frequency = RequireIntParam(params, "lr_period_frequency");
  sr_motion_threshold = RequireIntParam(params, "lr_sr_motion_threshold");
  hair_pixel_threshold = RequireIntParam(params, "lr_hair_pixel_threshold");
  no_hair_pixel_threshold = RequireIntParam(params, "lr_no_hair_pixel_threshold");
  head_width_expand = RequireIntParam(params, "lr_head_width_expand");
  head_height_expand = RequireIntParam(params, "lr_head_height_expand");
  Reset();
}

void LongRangeAnalysis::Reset() {
  short_mask.setTo(0);
  long_mask.setTo(0);
  motion_mask.setTo(0);
  trigger_count = 0;
}

// Returns 0 only with status 5. A failed call leaves result.valid and the stored copies as they
// were, so the return value or status tells how this call went.
int LongRangeAnalysis::Analyze(const cv::Mat& shortLabels, const cv::Mat& longLabels, const cv::Mat& colour,
                               const vmo::userInfo& user, LongRangeResult& result) {
  result.hair_mask.create(height, width, CV_8UC1);
  result.hair_mask.setTo(0);

  const UserBox& head = user.head.box;
  if (!user.head.valid || head.left >= head.right || head.top >= head.bottom) {
    result.status = 2;
    return 1;
  }

  // 64-bit so that far-off boxes cannot overflow; a box wholly outside leaves an empty region.
  const int64_t x0 = std::max<int64_t>(int64_t(head.left) - head_width_expand, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(head.right) + head_width_expand, width);
  const int64_t y0 = std::max<int64_t>(int64_t(head.top) - head_height_expand, 0);
  // The region ends at the middle of the head: rows 100 to 160 give 130.
  const int64_t y1 = std::min<int64_t>(int64_t(head.bottom) + (int64_t(head.top) - head.bottom) / 2, height);
  if (x0 >= x1 || y0 >= y1 || !CoversImage(shortLabels, width, height) || !CoversImage(longLabels, width, height)) {
    result.status = 2;
    return 1;
  }
  const cv::Rect region(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
  const cv::Rect image(0, 0, width, height);

  cv::compare(shortLabels(image), user.id, short_mask, cv::CMP_EQ);
  cv::compare(longLabels(image), user.id, long_mask, cv::CMP_EQ);

  // Masks hold 0 or 255, so the saturating difference is "short and not long".
  cv::subtract(short_mask, long_mask, motion_mask);
  // Counted over the whole image, not just the head region; a count equal to the threshold still
  // passes.
  if (cv::countNonZero(motion_mask) > sr_motion_threshold) {
    VMOLOG(gLongRangeLog, vmo::logapi::info,
           "Motion exists between long range vs short range. No long range info is available.");
    result.status = 1;
    return 1;
  }

  // A view into hair_mask: size and type match, so the results land in the caller's mask and
  // everything outside the region stays 0.
  cv::Mat hair = result.hair_mask(region);
  cv::subtract(long_mask(region), short_mask(region), hair);
  // Erosion then dilation removes specks and strips narrower than 3 pixels, while a full 3 x 3
  // block survives.
  cv::erode(hair, hair, Square(3));
  cv::dilate(hair, hair, Square(3));

  // Only the edges are replaced below; area and depth sum still describe the head box, and so does
  // MeanDepth.
  result.region = HeadBoxRecord::FromPart(user.head);
  result.region.box.top = region.y;
  result.region.box.bottom = region.y + region.height;
  result.region.box.right = region.x + region.width;
  result.region.box.left = region.x;

  const int q = cv::countNonZero(hair);
  VMOLOG(gLongRangeLog, vmo::logapi::trace, "Hair_mask_count = " << q);

  if (q >= hair_pixel_threshold) {
    short_mask.copyTo(result.short_mask_copy);
    long_mask.copyTo(result.long_mask_copy);
    // The 25 square reaches 12 pixels out and the 15 square 7, so the difference is a ring 8 to 12
    // pixels outside the long-range mask.
    cv::dilate(long_mask, result.non_hair_band, Square(25));
    cv::dilate(long_mask, inner_dilation, Square(15));
    cv::subtract(result.non_hair_band, inner_dilation, result.non_hair_band);
    colour.copyTo(result.colour);
    result.user = user;
    result.valid = true;
    VMOLOG(gLongRangeLog, vmo::logapi::trace, "Long Range Analysis is done successfully.");
    result.status = 5;
    return 0;
  }
  // With thresholds of 200 and 50, a count of 250 gives status 5, 30 gives 4 and 100 gives 3.
  if (q < no_hair_pixel_threshold) {
    result.status = 4;
    return 1;
  }
  VMOLOG(gLongRangeLog, vmo::logapi::trace, "Too few valid hair pixels! Quit long range analysis!");
  result.status = 3;
  return 1;
}

// Mode 1 fires on every period_frequency-th call: with 3 it returns false, false, true; with 1 or
// less it fires each time. Mode 0 looks only at the first user's flags, and other modes do not
// fire.
bool LongRangeAnalysis::ShouldTrigger(const std::vector<vmo::userInfo>& users) {
  if (trigger_mode == 1) {
    const int32_t n = trigger_count + 1;
    if (n >= period_frequency) {
      trigger_count = 0;
      return true;
    }
    trigger_count = n;
    return false;
  }
  if (trigger_mode == 0) return !users.empty() && (users.front().flagA != 0 || users.front().flagB != 0);
  return false;
}
