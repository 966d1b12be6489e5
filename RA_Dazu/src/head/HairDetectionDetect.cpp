// HairDetection: the per-frame detection step: confidence decay, search box with its hair-top
// raise, millimetre conversion, long-range mask, stage runner, region-map writes and the filter of
// doubtful non-hair foreground.
#include "head/HairDetection.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/FaceTracker.h"

namespace {

// ConvertMillimetreParams gathers this many depths for one median: calls 1 to 14 convert on each
// call from the depths so far, later calls only when detect_count is a multiple of 15.
constexpr int kMedianWindow = 15;
constexpr int kNearestConvertedDepth = 200;  // mm; at or below it nothing is converted

// Truncation toward zero held to the int range (a huge focal length or key must not overflow).
int TruncateToIntRange(float v) {
  // NaN is the one value that differs from itself; casting it to int would be undefined, so it
  // becomes 0.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31, so from here up the limit is returned instead of
  // an undefined cast.
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(v);
}

bool IsMask(const cv::Mat& m, const cv::Size& size) { return m.size() == size && m.type() == CV_8UC1; }

// A copy of mask on an image of the given size (missing parts 0); empty for another type.
cv::Mat FitToSize(const cv::Mat& mask, const cv::Size& size) {
  if (mask.empty() || mask.type() != CV_8UC1) return cv::Mat();
  // A mask that already fits comes back as a header on the same pixels, so writing to the result
  // would write to the source image.
  if (mask.size() == size) return mask;
  cv::Mat fitted = cv::Mat::zeros(size, CV_8UC1);
  const cv::Rect common(0, 0, std::min(size.width, mask.cols), std::min(size.height, mask.rows));
  mask(common).copyTo(fitted(common));
  return fitted;
}

}  // namespace

// Runs one frame. The search box, the pixel parameters and the fill tables are prepared in that
// order, RunStages fills hair_distance, and only then are hair_result, foreground and background
// written. hair_detected tells whether the maps were updated; on each early return foreground and
// background keep the caller's values.
void HairDetection::Detect(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask,
                           const cv::Mat* headMask, const vmo::userInfo& user, cv::Mat& foreground,
                           cv::Mat& background, const cv::Mat* noiseBlobRegion, const cv::Mat* confidence) {
  // Images that disagree with the colour image (or with the detector's colour size) are refused
  // before anything is read or counted.
  const cv::Size size = colour.size();
  // headMask may be null or empty, while the other two optional images may only be null.
  // confidence may have any depth as long as it has one channel, because the filter converts it to
  // float.
  const bool imagesFit =
      !colour.empty() && colour.type() == CV_8UC3 && size == hair_result.size() && IsMask(userMask, size) &&
      IsMask(blockedMask, size) && IsMask(foreground, size) && IsMask(background, size) &&
      (headMask == nullptr || headMask->empty() || IsMask(*headMask, size)) &&
      (noiseBlobRegion == nullptr || IsMask(*noiseBlobRegion, size)) &&
      (confidence == nullptr || (confidence->size() == size && confidence->channels() == 1));
  if (!imagesFit) {
    hair_detected = false;
    return;
  }

  ++detect_count;
  // The comparison uses the value before the increment: counting from 0 with a threshold of 3, the
  // calls see 0, 1, 2, 3, so the fourth one resets the counter and halves the confidence.
  const int32_t sinceLongRange = frames_without_long_range++;
  if (sinceLongRange >= non_hdr_frame_count_thresh) {
    frames_without_long_range = 0;
    // The halving fades the confidence step by step, for example 20, 10, 5. The flag is dropped
    // once the value is below the threshold, and detection can then go on in this same call.
    non_hair_confidence >>= 1;
    if (non_hair_confidence < hdr_non_hair_conf_thresh) non_hair_confident = false;
  }

  const HeadBoxRecord second{user.head.innerBox, user.head.innerCount};
  const bool tracked = user.head.valid && user.head.box.right > user.head.box.left &&
                       user.head.box.bottom > user.head.box.top;
  // The record is a member and is filled even for an unusable box. The later steps see only the
  // pointer, and a null there makes them fall back on the second box or on the search box.
  tracked_head_box_ = HeadBoxRecord{user.head.box, user.head.count};
  const HeadBoxRecord* trackedBox = tracked ? &tracked_head_box_ : nullptr;

  // The counters above have already advanced here, but hair_distance and hair_result still hold
  // the values of an earlier call.
  if (non_hair_confident) {
    hair_detected = false;
    return;
  }
  // Only the pointer is kept, so the caller's image has to stay alive while the fill reads it.
  noise_blob_region = noiseBlobRegion;
  // 0 means "not reached" to the fill, so distances left from the last frame would block or
  // distort the new growth.
  hair_distance.setTo(0);

  cv::Point centre;
  PlaceSearchBox(colour, userMask, blockedMask, second, trackedBox, centre);
  // This has to come before PrepareFillTables, because it changes the distances the tables are
  // built from and marks them stale.
  if (hair_use_mm) ConvertMillimetreParams(second);
  PrepareFillTables(size.width, size.height);
  // Taken before hair is written into foreground below, so the copy and the change mask widened
  // from it do not contain this frame's hair.
  foreground.copyTo(stored_foreground);
  if (hair_change_valid && IsMask(hair_change_mask, size)) {
    cv::dilate(stored_foreground, change_scratch, noisy_hair_kernel);
    cv::bitwise_or(hair_change_mask, change_scratch, hair_change_mask);
  }
  const cv::Mat extra = BuildLongRangeMask(colour, user);

  if (!RunStages(colour, userMask, blockedMask, headMask, search_box, trackedBox, centre, hair_distance, extra)) {
    hair_detected = false;
    return;
  }
  // The search box clipped to the image; nothing left leaves the maps alone.
  const cv::Rect r = ClipBox(search_box, size.width, size.height);
  if (r.empty()) {
    hair_detected = false;
    return;
  }
  // a is a view into hair_result, so clearing it below changes hair_result while hair_distance
  // keeps the full fill.
  hair_distance.copyTo(hair_result);
  cv::Mat a = hair_result(r);
  cv::Mat fg = foreground(r);
  cv::Mat bg = background(r);
  if (!extra.empty()) {
    // The background is cleared first, while a still holds the reached pixels that are already
    // foreground; the next line removes those, leaving only newly found hair to be set to 255.
    bg.setTo(0, (a != 0) | (extra(r) != 0));
    a.setTo(0, fg != 0);
    fg.setTo(255, a > 0);
  } else {
    bg.setTo(0, a != 0);
    a.setTo(0, fg != 0);
    // Without a long-range mask only near hair becomes foreground: with fg_threshold 20, distance
    // 19 is set to 255, while distance 20 only loses its background mark.
    fg.setTo(255, (a > 0) & (a < fg_threshold));
  }
  // Runs after the map writes, so it judges the foreground with the new hair in it. Its candidates
  // lie inside the user mask, so other pixels are not changed.
  if (confidence != nullptr && enable_flt_non_hair_fg)
    FilterNonHairForeground(colour, userMask, *confidence, r, trackedBox, foreground);
  hair_detected = true;
}

// Starts from the second box and moves its top up when the hair-coloured pixels lie, on average,
// too far above the centre. With focal_y 500, depth 1000 and a mean row 100 above the centre, the
// height is 200 mm; a threshold of 150 leaves 50 mm, which is 25 pixels before
// apative_extended_ratio is applied.
void HairDetection::PlaceSearchBox(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask,
                                   const HeadBoxRecord& second, const HeadBoxRecord* trackedBox, cv::Point& centre) {
  search_box = second;
  const UserBox& reference = trackedBox != nullptr ? trackedBox->box : second.box;
  centre.x = static_cast<int>((static_cast<int64_t>(reference.right) + reference.left) / 2);
  centre.y = static_cast<int>((static_cast<int64_t>(reference.top) + reference.bottom) / 2);
  // Until RunStages has counted histogram_startup_time frames the colour models are not consulted
  // here, and the second box is used unchanged.
  if (frame_count < histogram_startup_time || second.box.top >= centre.y) return;

  // Hair-coloured pixels outside the user between the box's top and the centre row.
  const int y0 = std::max(second.box.top, 0), y1 = std::min(centre.y, colour.rows);
  // The columns come from the reference box, which may be the tracked one, whereas the first row
  // comes from the second box.
  const int x0 = std::max(reference.left, 0), x1 = std::min(reference.right, colour.cols);
  int64_t count = 0, rowSum = 0;
  for (int y = y0; y < y1; ++y) {
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(y);
    const uint8_t* user = userMask.ptr<uint8_t>(y);
    const uint8_t* blocked = blockedMask.ptr<uint8_t>(y);
    for (int x = x0; x < x1; ++x) {
      if (user[x] != 0 || blocked[x] != 0) continue;
      const int bin = BgrHistogram::BinIndex(bgr[x][0], bgr[x][1], bgr[x][2]);
      const float h = hair_model.Bin(bin);
      // The small constant keeps an empty bin from giving 0 / 0; such a bin yields 0. Six hair and
      // two non-hair counts give about 0.75.
      if (h / (h + non_hair_model.Bin(bin) + 0.000001f) > hair_threshold_ratio) {
        ++count;
        rowSum += y;
      }
    }
  }
  const int32_t depth = second.MeanDepth();
  // Without a depth there is no size in millimetres to compare (and nothing to divide by).
  if (count == 0 || depth <= 0) return;
  const int32_t meanRow = static_cast<int32_t>(rowSum / count);
  const int64_t height =
      TruncateToIntRange(static_cast<float>(static_cast<int64_t>(depth) * (centre.y - meanRow)) / focal_y);
  const int64_t excess = height - distance_from_top_hair_to_center_threshold;
  if (excess <= 0) return;
  const int64_t raise = TruncateToIntRange(focal_y * static_cast<float>(excess) / static_cast<float>(depth));
  // Rows grow downwards, so raising the box means subtracting; the clamp stops it at row 0.
  search_box.box.top = static_cast<int32_t>(
      std::clamp<int64_t>(search_box.box.top - raise * apative_extended_ratio, 0, INT32_MAX));
}

// Converts the millimetre settings to pixels at the median depth of the recent calls, so that a
// single outlying depth does not resize the parameters. 100 mm at focal_y 500 and depth 1000
// become 50 pixels.
void HairDetection::ConvertMillimetreParams(const HeadBoxRecord& second) {
  depth_history.push_back(second.MeanDepth());
  if (detect_count >= kMedianWindow && detect_count % kMedianWindow != 0) return;
  std::sort(depth_history.begin(), depth_history.end());
  const size_t count = depth_history.size();
  // An even count averages the two middle depths: 1000 and 1200 give 1100.
  const int32_t z = count % 2 == 1 ? depth_history[count / 2]
                                   : static_cast<int32_t>((static_cast<int64_t>(depth_history[count / 2 - 1]) +
                                                           depth_history[count / 2]) /
                                                          2);
  // Cleared before the depth check, so a new window starts even when this median converts nothing
  // and the earlier pixel values stay in force.
  if (detect_count >= kMedianWindow) depth_history.clear();
  if (z <= kNearestConvertedDepth) return;

  const float f = focal_y;
  const float depth = static_cast<float>(z);
  const auto pixels = [&](int32_t mm) { return TruncateToIntRange(static_cast<float>(mm) * f / depth); };
  const auto clamped = [&](int32_t mm, int lo, int hi) { return std::clamp(pixels(mm), lo, hi); };
  const auto frontPixels = [&](int32_t mm) { return TruncateToIntRange(f * static_cast<float>(mm) / depth); };
  const auto wholeMm = [](float mm) { return TruncateToIntRange(mm); };
  fill_max_distance = pixels(hair_fill_max_distance_mm);
  noise_blob_fill_max_distance = pixels(hair_noise_blob_fill_max_distance_mm);
  max_region = static_cast<float>(wholeMm(hair_max_region_mm)) * f / depth;
  noise_blob_max_region = static_cast<float>(wholeMm(hair_noise_blob_max_region_mm)) * f / depth;
  fg_threshold = pixels(hair_fg_threshold_mm);
  noise_blob_fg_threshold = pixels(hair_noise_blob_fg_threshold_mm);
  // The limits keep the length usable at extreme depths: 200 mm at focal_y 500 and depth 4000
  // would be 25 pixels, but at depth 1000 the 100 pixels are cut to 35.
  head_roi_length = clamped(wholeMm(hair_head_roi_length_mm), 10, 35);
  min_bkgd_roi_length = clamped(wholeMm(hair_min_bkgd_roi_length_mm), 3, 12);
  hypotenuse = std::clamp(
      static_cast<double>(static_cast<float>(wholeMm(static_cast<float>(hair_hypotenuse_mm))) * f / depth), 12.0, 35.0);
  forehead_width = std::clamp(frontPixels(hair_forehead_width_mm), 3, 18);
  forehead_height = std::clamp(frontPixels(hair_forehead_height_mm), 2, 12);
  cheek_width = std::clamp(frontPixels(hair_cheek_width_mm), 3, 15);
  cheek_height = std::clamp(frontPixels(hair_cheek_height_mm), 2, 10);
  // The fill distances and thresholds feed the step and cost tables, so PrepareFillTables has to
  // rebuild them.
  fill_tables_stale = true;
}

// Joins the user's shared mask, if there is one, with the detector's own long_range_hair_mask and
// shrinks the result. It returns an empty image when neither is available.
cv::Mat HairDetection::BuildLongRangeMask(const cv::Mat& colour, const vmo::userInfo& user) {
  cv::Mat result;
  if (user.sharedA) user.sharedA->LoadTrackedImage("LR_HAIR_MASK", result, colour.cols, colour.rows);
  // A stored image may be cut smaller than the frame, or be of another type: the fill needs an
  // 8-bit mask of the frame's size.
  result = FitToSize(result, colour.size());
  // The detector's own mask counts only in the call whose number was recorded with it; on later
  // calls it is ignored.
  if (detect_count == long_range_mask_call && !long_range_hair_mask.empty()) {
    const cv::Mat stored = FitToSize(long_range_hair_mask, colour.size());
    if (!stored.empty()) {
      if (result.empty()) {
        // Cloned because stored may share its pixels with long_range_hair_mask, which the erosion
        // below would otherwise alter.
        result = stored.clone();
      } else {
        cv::bitwise_or(result, stored, result);
      }
    }
  }
  if (!result.empty()) {
    if (result.data == nullptr || !result.isContinuous()) result = result.clone();
    cv::erode(result, result, cv::Mat::ones(3, 3, CV_8UC1));
  }
  return result;
}

// With long-range models the ray scan and the learning are skipped and the fill is held to
// extraMask. Otherwise the models are first refreshed from this frame's rays and the fill gets no
// extra mask.
bool HairDetection::RunStages(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask,
                              const cv::Mat* headMask, const HeadBoxRecord& box, const HeadBoxRecord* trackedBox,
                              cv::Point centre, cv::Mat& hairDistance, const cv::Mat& extraMask) {
  if (models_from_long_range) {
    ++frame_count;
    return FillHair(colour, userMask, blockedMask, headMask, box, trackedBox, centre, hairDistance, extraMask);
  }
  if (ray_label_image.size() != colour.size() || ray_label_image.type() != CV_8UC1)
    ray_label_image.create(colour.size(), CV_8UC1);
  // After start-up the ray work is spread over ten frames: frame 23 scans with position 3 and uses
  // the preparation made at frame 20. During start-up each frame prepares anew and scans without a
  // position.
  const int position = frame_count % 10;
  const bool startUp = frame_count < histogram_startup_time;
  if (position == 0 || startUp) PrepareRayScan(colour, userMask, headMask, box, trackedBox, centre);
  // A failed shape skips only the scan and the learning; the fill below still runs with the models
  // as they stand.
  if (!shape_failed && ScanRays(userMask, ray_label_image, startUp ? std::nullopt : std::optional<int>(position)))
    LearnFromRays();
  ++frame_count;
  return FillHair(colour, userMask, blockedMask, headMask, box, trackedBox, centre, hairDistance, cv::Mat());
}

// Turns the ray labels into colour samples, 1 for hair and 2 for non-hair, and blends them into
// the two models. Other labels add nothing.
void HairDetection::LearnFromRays() {
  // Held to both images, since the rows of colour_copy and of ray_label_image are read with the
  // same coordinates.
  const cv::Rect r = ClipBox(scan_box, colour_copy.cols, colour_copy.rows) &
                     cv::Rect(0, 0, ray_label_image.cols, ray_label_image.rows);
  hair_samples.Clear();
  non_hair_samples.Clear();
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* label = ray_label_image.ptr<uint8_t>(y);
    const cv::Vec3b* bgr = colour_copy.ptr<cv::Vec3b>(y);
    for (int x = r.x; x < r.x + r.width; ++x) {
      if (label[x] == 1) {
        hair_samples.AddSample(BgrHistogram::Pack(bgr[x][0], bgr[x][1], bgr[x][2]));
      } else if (label[x] == 2) {
        non_hair_samples.AddSample(BgrHistogram::Pack(bgr[x][0], bgr[x][1], bgr[x][2]));
      }
    }
  }
  BlendModel(hair_samples, model_keep_weight, hair_model);
  BlendModel(non_hair_samples, model_keep_weight, non_hair_model);
}

// Clears foreground at user pixels of the upper box that have low confidence, lie near a
// grey-level edge and have a colour the models call non-hair. It gives up early when too few user
// pixels are doubtful.
void HairDetection::FilterNonHairForeground(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& confidence,
                                            const cv::Rect& r, const HeadBoxRecord* trackedBox, cv::Mat& foreground) {
  // The rows reach from the top of r to the middle of the tracked head: r.y 40 and a head from 60
  // to 140 give 60 rows.
  const int64_t height = trackedBox != nullptr
                             ? (static_cast<int64_t>(trackedBox->box.top) + trackedBox->box.bottom) / 2 - r.y
                             : r.height / 2;
  if (r.width <= 0 || height <= 0) return;
  // The upper part of R, held to the image.
  const cv::Rect q = cv::Rect(r.x, r.y, r.width, static_cast<int>(std::min<int64_t>(height, colour.rows - r.y)));
  if (q.empty()) return;

  cv::Mat level;
  confidence(q).convertTo(level, CV_32F);
  const cv::Mat user = userMask(q) != 0;
  cv::Mat candidates = (level <= static_cast<float>(flt_non_hair_fg_low_confidence)) & (level > 0.0f) & user;
  const int64_t users = cv::countNonZero(user);
  // The percentage is a whole-number division, so 30 candidates among 400 user pixels count as 7.
  if (users <= 0 || static_cast<int64_t>(cv::countNonZero(candidates)) * 100 / users <
                        flt_non_hair_fg_low_confidence_percentage)
    return;

  cv::Mat grey;
  cv::cvtColor(colour(q), grey, cv::COLOR_BGR2GRAY);
  cv::Mat horizontal = cv::Mat::zeros(grey.size(), CV_8UC1);
  cv::Mat vertical = cv::Mat::zeros(grey.size(), CV_8UC1);
  if (grey.cols > 1) {
    // The last column has no right neighbour and stays 0; h is a view, so the differences land in
    // horizontal.
    cv::Mat h = horizontal.colRange(0, grey.cols - 1);
    cv::absdiff(grey.colRange(0, grey.cols - 1), grey.colRange(1, grey.cols), h);
  }
  if (grey.rows > 1) {
    cv::Mat v = vertical.rowRange(0, grey.rows - 1);
    cv::absdiff(grey.rowRange(0, grey.rows - 1), grey.rowRange(1, grey.rows), v);
  }
  cv::Mat edges;
  cv::add(horizontal, vertical, edges);
  edges = edges > flt_non_hair_fg_edge_threshold;
  cv::dilate(edges, edges, edge_kernel);
  candidates &= edges;

  if (hair_model.total <= 0.0f || non_hair_model.total <= 0.0f) return;
  for (int y = 0; y < q.height; ++y) {
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(q.y + y) + q.x;
    uint8_t* candidate = candidates.ptr<uint8_t>(y);
    uint8_t* fg = foreground.ptr<uint8_t>(q.y + y) + q.x;
    for (int x = 0; x < q.width; ++x) {
      if (candidate[x] == 0) continue;
      const int bin = BgrHistogram::BinIndex(bgr[x][0], bgr[x][1], bgr[x][2]);
      const float pn = non_hair_model.Bin(bin) / non_hair_model.total;
      const float ph = hair_model.Bin(bin) / hair_model.total;
      // A colour rare among the non-hair samples is no evidence against the pixel, so it stays
      // foreground.
      if (pn < flt_non_hair_fg_low_non_hairthres) continue;
      // With ph 0.02 and pn 0.04 the logarithm is about -0.69, and the pixel is cleared only if
      // the configured ratio is above that. A ph of 0 skips the logarithm and clears.
      if (ph > 0.0f && std::log(ph / pn) >= flt_non_hair_fg_low_hair_non_hair_ratio) continue;
      fg[x] = 0;
    }
  }
}
