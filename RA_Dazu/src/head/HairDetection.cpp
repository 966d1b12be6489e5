// HairDetection: construction, parameters, long-range colour learning, non-hair confidence,
// reset and the hair-change mask.
#include "head/HairDetection.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ue/ParamReaders.h"

namespace {

// An odd side centres the square on its pixel, so the seed kernel of 5 reaches two pixels to every
// side.
cv::Mat Rectangle(int side) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)); }

// The fill divides by these limits: 0 or below is refused before the member changes.
int RequirePositiveIntParam(const ParamMap& params, const std::string& key) {
  // The value is checked while still local, so a refused key leaves the caller's member with its
  // former value.
  const int value = RequireIntParam(params, key);
  if (value <= 0) throw std::invalid_argument("HairDetection: \"" + key + "\" must be positive");
  return value;
}

}  // namespace

// Sizes the images only; the limits keep their zero defaults until ReadParams runs, so that call
// has to come before detection. The model weight and the focal lengths are fixed here and are not
// read from the parameters.
HairDetection::HairDetection(const vmo::SetupInfo& setup, float modelKeepWeight)
    : seed_kernel(Rectangle(5)),
      model_keep_weight(modelKeepWeight),
      focal_x(setup.colorFx),
      focal_y(setup.colorFy),
      fill_kernel_(cv::Mat::ones(7, 7, CV_8UC1)) {
  // A negative size would make the image allocations below throw; held at 0 it gives empty images
  // instead.
  const int colourWidth = std::max(setup.colorWidth, 0);
  const int colourHeight = std::max(setup.colorHeight, 0);
  // A colour picture larger than the depth planes would reach outside a depth-sized buffer.
  hair_result_buffer = cv::Mat::zeros(std::max(setup.depthHeight, colourHeight), std::max(setup.depthWidth, colourWidth),
                                      CV_8UC1);
  // This is a view, not a copy: writing to it changes the buffer. With colour 640 x 360 and depth
  // 512 x 424 the buffer is 640 x 424 and the view covers its rows 0 to 359. When the depth planes
  // are wider than the colour picture, the rows of the view are not contiguous in memory.
  hair_result = hair_result_buffer(cv::Rect(0, 0, colourWidth, colourHeight));
  // Unlike the zeroed buffer above, these two are only allocated; their pixels are undefined until
  // something writes them.
  hair_distance.create(colourHeight, colourWidth, CV_8UC1);
  fill_allowed.create(colourHeight, colourWidth, CV_8UC1);
}

HairDetection::~HairDetection() = default;

void HairDetection::ReadParams(const ParamMap& params) {
  // The key gives only a starting value: the next UpdateNonHairConfidence call recomputes the flag
  // from the counter, which is zeroed further down.
  non_hair_confident = RequireBoolParam(params, "skip_hair_detection");
  roi_step = RequireFloatParam(params, "roi_step");
  head_roi_length = RequireIntParam(params, "head_roi_length");
  min_bkgd_roi_length = RequireIntParam(params, "min_bkgd_roi_length");
  min_hair_bkgd_dist = RequireFloatParam(params, "min_hair_bkgd_dist");
  hypotenuse = RequireDoubleParam(params, "hypotenuse");
  max_non_hair_gap = RequireIntParam(params, "max_non_hair_gap");
  forehead_width = RequireIntParam(params, "forehead_width");
  forehead_height = RequireIntParam(params, "forehead_height");
  cheek_width = RequireIntParam(params, "cheek_width");
  cheek_height = RequireIntParam(params, "cheek_height");
  top_hair_height = RequireIntParam(params, "top_hair_height");
  lightness_weight = RequireDoubleParam(params, "lightness_weight");
  max_lab_dist = RequireDoubleParam(params, "max_lab_dist");
  max_runs = RequireIntParam(params, "max_runs");
  u_axis_step = RequireIntParam(params, "u_axis_step");
  hair_threshold_ratio = RequireFloatParam(params, "hair_threshold_ratio");
  flood_max_color_difference = RequirePositiveIntParam(params, "flood_max_color_difference");
  noise_blob_flood_max_color_difference = RequirePositiveIntParam(params, "noise_blob_flood_max_color_difference");
  fill_max_distance = RequirePositiveIntParam(params, "fill_max_distance");
  noise_blob_fill_max_distance = RequirePositiveIntParam(params, "noise_blob_fill_max_distance");
  // The step and cost tables depend on the four limits just read, so they must be rebuilt before
  // the next fill.
  fill_tables_stale = true;
  max_region = RequireFloatParam(params, "max_region");
  noise_blob_max_region = RequireFloatParam(params, "noise_blob_max_region");
  wf = RequireFloatParam(params, "wf");
  wr = RequireFloatParam(params, "wr");
  wc = RequireFloatParam(params, "wc");
  final_cost_thresh = RequireFloatParam(params, "final_cost_thresh");
  blend_factor_for_new_color = RequireFloatParam(params, "blend_factor_for_new_color");
  fg_threshold = RequireIntParam(params, "fg_threshold");
  noise_blob_fg_threshold = RequireIntParam(params, "noise_blob_fg_threshold");
  hair_use_mm = RequireBoolParam(params, "hair_use_mm");
  hair_fg_threshold_mm = RequireIntParam(params, "hair_fg_threshold_mm");
  hair_noise_blob_fg_threshold_mm = RequireIntParam(params, "hair_noise_blob_fg_threshold_mm");
  hair_fill_max_distance_mm = RequireIntParam(params, "hair_fill_max_distance_mm");
  hair_noise_blob_fill_max_distance_mm = RequireIntParam(params, "hair_noise_blob_fill_max_distance_mm");
  hair_max_region_mm = RequireFloatParam(params, "hair_max_region_mm");
  hair_noise_blob_max_region_mm = RequireFloatParam(params, "hair_noise_blob_max_region_mm");
  hair_head_roi_length_mm = RequireFloatParam(params, "hair_head_roi_length_mm");
  hair_min_bkgd_roi_length_mm = RequireFloatParam(params, "hair_min_bkgd_roi_length_mm");
  hair_hypotenuse_mm = RequireDoubleParam(params, "hair_hypotenuse_mm");
  hair_forehead_width_mm = RequireIntParam(params, "hair_forehead_width_mm");
  hair_forehead_height_mm = RequireIntParam(params, "hair_forehead_height_mm");
  hair_cheek_width_mm = RequireIntParam(params, "hair_cheek_width_mm");
  hair_cheek_height_mm = RequireIntParam(params, "hair_cheek_height_mm");
  head_contour_min_cc_size = RequireIntParam(params, "head_contour_min_cc_size");
  max_dirty_region = RequireIntParam(params, "max_dirty_region");
  // The blank at the end is part of the key; without it the lookup would ask for a different name.
  histogram_startup_time = RequireIntParam(params, "histogram_startup_time ");
  min_hair_segments_startup_acc_check = RequireBoolParam(params, "min_hair_segments_startup_acc_check");
  min_hair_segments = RequireIntParam(params, "min_hair_segments");
  min_region_size = RequireIntParam(params, "min_region_size");
  min_head_width_find_countour = RequireIntParam(params, "min_head_width_find_countour");
  min_head_height_find_countour = RequireIntParam(params, "min_head_height_find_countour");
  distance_from_top_hair_to_center_threshold = RequireIntParam(params, "distance_from_top_hair_to_center_threshold");
  apative_extended_ratio = RequireIntParam(params, "apative_extended_ratio");
  long_range_hair_fill_threshold = RequireFloatParam(params, "long_range_hair_fill_threshold");
  enable_filter_flood_fill_head_contour = RequireBoolParam(params, "enable_filter_flood_fill_head_contour");
  filter_flood_fill_head_contour_hair_threshold =
      RequireFloatParam(params, "filter_flood_fill_head_contour_hair_threshold");
  filter_flood_fill_head_contour_points_count_threshold =
      RequireIntParam(params, "filter_flood_fill_head_contour_points_count_threshold");
  check_hair_segment_contain_fg = RequireBoolParam(params, "check_hair_segment_contain_fg");
  fg_percentage_in_hair_segment_threshold = RequireIntParam(params, "fg_percentage_in_hair_segment_threshold");
  enable_filter_noisy_hair = RequireBoolParam(params, "enable_filter_noisy_hair");
  filter_noisy_hair_dilate_diameter = RequireIntParam(params, "filter_noisy_hair_dilate_diameter");
  // Built here because its size comes from the key just read; MarkHairChange dilates with it, so a
  // diameter of 5 widens each changed pixel by two.
  noisy_hair_kernel = Rectangle(filter_noisy_hair_dilate_diameter);
  hdr_max_distance_for_classifying_hair_no_hair =
      RequireIntParam(params, "hdr_max_distance_for_classifying_hair_no_hair");
  non_hair_confidence = 0;
  hdr_non_hair_conf_max = RequireIntParam(params, "hdr_non_hair_conf_max");
  // Above the maximum the counter could never pass it, so the flag would never be set.
  hdr_non_hair_conf_thresh = std::min(RequireIntParam(params, "hdr_non_hair_conf_thresh"), hdr_non_hair_conf_max);
  non_hdr_frame_count_thresh = RequireIntParam(params, "non_hdr_frame_count_thresh");
  frames_without_long_range = 0;
  enable_flt_non_hair_fg = RequireBoolParam(params, "enable_flt_non_hair_fg");
  flt_non_hair_fg_low_confidence = RequireShortParam(params, "flt_non_hair_fg_low_confidence");
  flt_non_hair_fg_low_confidence_percentage = RequireIntParam(params, "flt_non_hair_fg_low_confidence_percentage");
  flt_non_hair_fg_low_non_hairthres = RequireFloatParam(params, "flt_non_hair_fg_low_non_hairthres");
  flt_non_hair_fg_low_hair_non_hair_ratio = RequireFloatParam(params, "flt_non_hair_fg_low_hair_non_hair_ratio");
  flt_non_hair_fg_edge_threshold = RequireIntParam(params, "flt_non_hair_fg_edge_threshold");
  flt_non_hair_fg_edge_dilation_radius = RequireIntParam(params, "flt_non_hair_fg_edge_dilation_radius");
  edge_kernel = Rectangle(flt_non_hair_fg_edge_dilation_radius);
}

// Parameters, kernels and image buffers stay, so detection can go on without another ReadParams.
// Because models_from_long_range also stays, the next long-range result may be blended into the
// emptied models without a further clearing.
void HairDetection::Reset() {
  hair_model.Clear();
  non_hair_model.Clear();
  frame_count = 0;
  detect_count = 0;
  depth_history.clear();
  fill_tables_stale = true;
  // The stored call number belongs to the old count. A mask offered for call 8 would otherwise
  // come alive again when the restarted counter reached 8.
  long_range_mask_call = -1;
}

void HairDetection::MarkHairChange(const cv::Mat& mask) {
  // Cleared first, so that neither the early return nor an exception from the image operations
  // leaves an older change mask marked as valid.
  hair_change_valid = false;
  // A comparison needs the foreground of a successful detection, and the frame count must have
  // passed the start-up time, not just reached it.
  if (!enable_filter_noisy_hair || !hair_detected || frame_count <= histogram_startup_time) return;
  // Any differing bit gives a nonzero pixel, so both added and removed mask pixels count as
  // changes.
  cv::bitwise_xor(mask, stored_foreground, hair_change_mask);
  cv::dilate(hair_change_mask, hair_change_mask, noisy_hair_kernel);
  hair_change_valid = true;
}

// An invalid result changes nothing: the models stay, and a mask offered earlier remains pending.
void HairDetection::UpdateColorModels(const LongRangeResult& result) {
  if (!result.valid) return;
  LearnFromLongRange(result);
  SetLongRangeHairMask(result.hair_mask);
}

void HairDetection::SetLongRangeHairMask(const cv::Mat& mask) {
  // The offer is withdrawn before the copy, so a copy that throws cannot leave a damaged mask on
  // offer.
  long_range_mask_call = -1;
  // A deep copy, so the caller may reuse or release its image before the next detection.
  mask.copyTo(long_range_hair_mask);
  long_range_mask_call = detect_count + 1;  // Detect counts first, so exactly the next call sees it
}

void HairDetection::LearnFromLongRange(const LongRangeResult& result) {
  // On the first long-range result the models may hold colours learned another way; they are
  // dropped rather than mixed in. Later results blend into what is there.
  if (!models_from_long_range) {
    hair_model.Clear();
    non_hair_model.Clear();
  }
  // The sample histograms are members reused between calls; without clearing, colours of earlier
  // results would be counted again.
  hair_samples.Clear();
  non_hair_samples.Clear();
  const cv::Mat& colour = result.colour;
  const cv::Mat& hair = result.hair_mask;
  const cv::Mat& band = result.non_hair_band;
  // The region clipped to what all three images hold: a result need not come from Analyze.
  const UserBox& r = result.region.box;
  // With a wrong pixel type the row pointers below would misread memory. The end bounds then
  // become 0 and the loops do not run, but the blending still does: with no samples, it scales
  // both models by the keep weight.
  const bool typed = colour.type() == CV_8UC3 && hair.type() == CV_8UC1 && band.type() == CV_8UC1;
  const int x0 = std::max(r.left, 0);
  const int y0 = std::max(r.top, 0);
  // Right and bottom are exclusive. A region from 600 to 700 on images 640 wide is read from
  // column 600 to 639.
  const int x1 = typed ? std::min({r.right, colour.cols, hair.cols, band.cols}) : 0;
  const int y1 = typed ? std::min({r.bottom, colour.rows, hair.rows, band.rows}) : 0;
  for (int y = y0; y < y1; ++y) {
    const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
    const uint8_t* h = hair.ptr<uint8_t>(y);
    const uint8_t* n = band.ptr<uint8_t>(y);
    for (int x = x0; x < x1; ++x) {
      // The hair mask takes precedence, so a pixel set in both images trains only the hair model;
      // a pixel in neither is ignored.
      if (h[x] != 0) {
        hair_samples.AddSample(BgrHistogram::Pack(c[x][0], c[x][1], c[x][2]));
      } else if (n[x] != 0) {
        non_hair_samples.AddSample(BgrHistogram::Pack(c[x][0], c[x][1], c[x][2]));
      }
    }
  }
  BlendModel(hair_samples, model_keep_weight, hair_model);
  BlendModel(non_hair_samples, model_keep_weight, non_hair_model);
  models_from_long_range = true;
}

// With a keep weight of 0.75, a sample bin of 40 and a model bin of 100 give 40 x 0.25 + 100 x
// 0.75 = 85. Into an empty model the same samples enter as 10, not 40.
void HairDetection::BlendModel(const BgrHistogram& samples, float keepWeight, BgrHistogram& model) {
  const float add = 1.0f - keepWeight;
  const float* s = samples.binData;
  float* m = model.binData;
  for (int i = 0; i < BgrHistogram::kBins; ++i) m[i] = s[i] * add + m[i] * keepWeight;
  // The total gets the same weights as the bins, so bin shares stay comparable however often the
  // model is blended.
  model.total = samples.total * add + model.total * keepWeight;
}

// Status 4 raises the counter by one, status 3 halves it and status 5 clears it; other values
// leave it alone. With a threshold of 5 and a maximum of 10, six results of status 4 from zero set
// the flag, and one of status 3 at 10 gives 5 and clears it.
void HairDetection::UpdateNonHairConfidence(const LongRangeResult& result, int32_t distanceMm) {
  frames_without_long_range = 0;
  // Distance is tested before the status, so beyond the limit even a status 4 result wipes the
  // evidence collected so far.
  if (distanceMm > hdr_max_distance_for_classifying_hair_no_hair) {
    non_hair_confidence = 0;
  } else if (result.status == 3) {
    non_hair_confidence >>= 1;
  } else if (result.status == 4) {
    // The cap limits how much evidence can pile up, and so how many halvings are needed to undo
    // it.
    non_hair_confidence = std::min(non_hair_confidence + 1, hdr_non_hair_conf_max);
  } else if (result.status == 5) {
    non_hair_confidence = 0;
  }
  // Recomputed on every call, even when the counter did not move, so it replaces a value given
  // through SetNonHairConfident.
  non_hair_confident = non_hair_confidence > hdr_non_hair_conf_thresh;
}
