// HairDetection: the per-user hair detector of the depth pipeline: its state, parameters, colour
// models learned from the long-range analysis, non-hair confidence, reset and hair-change mask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "head/HairRun.h"
#include "head/HeadBoxRecord.h"
#include "head/HeadShape.h"
#include "head/LongRangeResult.h"
#include "modules/BgrHistogram.h"
#include "modules/FastConnectedComponent.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

// Members are public: the region preparation and the depth stage read the results directly.
class HairDetection {
 public:
  // modelKeepWeight: the share of a model that survives one learning step.
  HairDetection(const vmo::SetupInfo& setup, float modelKeepWeight);
  virtual ~HairDetection();
  HairDetection(const HairDetection&) = delete;
  HairDetection& operator=(const HairDetection&) = delete;

  // Reads every hair key in table order; a missing key throws std::out_of_range, malformed text
  // boost::bad_lexical_cast, a fill distance or colour limit of 0 or below std::invalid_argument
  // naming the key; the keys read before keep their new values.
  void ReadParams(const ParamMap& params);
  // Forgets the learned models and counters; the origin of the models and the confidence stay.
  void Reset();

  // Per-frame detection for one user. Pointers may be null (none). Sets hair_detected; images whose
  // size or type disagree with the colour image (or the detector's colour size) are refused with
  // hair_detected false and nothing read or written.
  void Detect(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask, const cv::Mat* headMask,
              const vmo::userInfo& user, cv::Mat& foreground, cv::Mat& background, const cv::Mat* noiseBlobRegion,
              const cv::Mat* confidence);

  // Marks where this frame's mask departs from the foreground map of the last detection, dilated,
  // for the noisy-hair filter; mask must match stored_foreground in size and type.
  void MarkHairChange(const cv::Mat& mask);

  bool IsNonHairConfident() const { return non_hair_confident; }
  void SetNonHairConfident(bool confident) { non_hair_confident = confident; }
  // Relearns both colour models from a valid long-range result and offers its hair mask to the
  // next detection step.
  void UpdateColorModels(const LongRangeResult& result);
  // Counts long-range evidence of a hairless user; distanceMm is the user's depth.
  void UpdateNonHairConfidence(const LongRangeResult& result, int32_t distanceMm);
  void SetLongRangeHairMask(const cv::Mat& mask);
  void ClearLongRangeHairMask() { long_range_mask_call = -1; }

  // model = samples * (1 - keepWeight) + model * keepWeight, bins and total, in single precision.
  static void BlendModel(const BgrHistogram& samples, float keepWeight, BgrHistogram& model);

  // ---- Colour flood fill ----
  // Per-pass state of the fill: the pass's limits, its queue window and the frame's images (all
  // continuous and of the colour size).
  struct FillPass {
    int32_t maxColourDifference = 0;
    float maxRegion = 0.0f;
    int32_t head = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t peak = 0;  // most pixels queued at once, for measurements
    float k = 0.0f;  // hair bin x k > non-hair bin: hair-coloured
    const cv::Mat* colour = nullptr;
    const cv::Mat* userMask = nullptr;
    const cv::Mat* blockedMask = nullptr;
    cv::Mat* hairDistance = nullptr;
  };

  // Sizes the fill state to the image and rebuilds the step and cost tables when stale. The
  // distances are held to 1..254 so that steps and hair distances fit eight bits.
  void PrepareFillTables(int width, int height);
  // Grows hair from the head outline (and first from hair-coloured noise-blob pixels) inside the
  // search box into hairDistance; false (nothing written) when there is no head outline or the
  // images disagree in size or type. extraMask: empty, or pixels whose 7 x 7 neighbourhood the
  // fill may enter besides the user's.
  bool FillHair(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask, const cv::Mat* headMask,
                const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre, cv::Mat& hairDistance,
                const cv::Mat& extraMask);
  // The external outline (image coordinates) of the dominant head component above the centre row,
  // or empty.
  std::vector<cv::Point> FindHeadOutline(const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre,
                                         const cv::Mat& userMask, const cv::Mat* headMask);
  // Keeps the outline points of hair-like colour; true when enough remain.
  bool FilterOutlineByHairColour(const cv::Mat& colour, std::vector<cv::Point>& outline) const;
  void CollectNoiseBlobSeeds(const cv::Mat& colour, const cv::Mat& userMask, const HeadBoxRecord& box,
                             std::vector<int32_t>& seeds);
  // Border codes 0-8 over the box (clipped to the image), which keep the fill inside it.
  void PrepareFillCodes(int width, int height, const HeadBoxRecord& box);
  // Runs the queue dry with one pass's table segments.
  void GrowHair(FillPass& pass, const uint8_t* steps, const float* distanceCost, const float* colourCost,
                const cv::Mat& extraMask);

  // ---- Head shape and reference colours ----
  // Starts a scan cycle; its outcome is shape_failed.
  void PrepareRayScan(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat* headMask,
                      const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre);
  std::optional<HeadShape> FindHeadShape(const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre,
                                         const cv::Mat& userMask, const cv::Mat* headMask);
  // Appends (face, above top) to samples[0] and (face, below top) to samples[1]; false when a patch
  // leaves the image or the cheeks are not confirmed by the user mask.
  bool SampleReferenceColours(cv::Point centre, const HeadShape& shape, const cv::Mat& userMask, const cv::Mat& lab,
                              std::array<std::vector<cv::Vec3b>, 2>& samples) const;
  // Channel sums over rows [r0, r1) and columns [c0, c1).
  static cv::Scalar SumInRect(const cv::Mat& image, int r0, int r1, int c0, int c1);
  void ClearRayStores();

  // ---- Ray scan ----
  // Scans this run's share of the outline (all of it without a cycle position); at the decision
  // paints the winning set's rays and returns true when it has enough of them to learn from.
  bool ScanRays(const cv::Mat& userMask, cv::Mat& rayLabelImage, std::optional<int> cyclePosition);
  // Labels a ray's samples face-like (0), hair-like (1), end-like (2) or contradictory (3) against
  // a reference set and tests the class counts; rays under five samples are not classified.
  bool ClassifyRay(cv::Mat& labels, const cv::Mat& colours, const std::vector<cv::Vec3b>& reference, int set);
  // The Lab means of classes 0, 1 and 2; (0, 0, 0) for an empty class.
  static void ComputeRayCentres(const cv::Mat& labels, const cv::Mat& colours, std::array<cv::Vec3b, 3>& centres);
  // The hair run nearest the target sample; run keeps (0, 0, 0) without one.
  void FindHairRun(const cv::Mat& labels, int target, HairRun& run) const;
  void PaintRays(int set, cv::Mat& image) const;
  // A ray through an outline point: its length outside the outline (U at the sides, 4 U straight
  // above the centre) and its sample count.
  struct RayShape {
    int outside = 0;
    int samples = 0;
  };
  RayShape RayShapeAt(cv::Point origin, cv::Point centre) const;
  // The sample a set's hair run should lie nearest to.
  int RayTarget(int set, int samples) const;
  // sqrt(w dL^2 + da^2 + db^2), w = "lightness_weight".
  double LabDistance(const cv::Vec3b& p, const cv::Vec3b& q) const;

  // ---- Steps of Detect (public for tests) ----
  // search_box from the second box, raised when hair is seen well above the head; the head centre.
  void PlaceSearchBox(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask,
                      const HeadBoxRecord& second, const HeadBoxRecord* trackedBox, cv::Point& centre);
  // Pixel sizes from their millimetre keys at the median depth of the recent calls.
  void ConvertMillimetreParams(const HeadBoxRecord& second);
  // The long-range hair mask of this call (face tracker's "LR_HAIR_MASK" and the stored one), eroded;
  // empty when there is none.
  cv::Mat BuildLongRangeMask(const cv::Mat& colour, const vmo::userInfo& user);
  bool RunStages(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask, const cv::Mat* headMask,
                 const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre, cv::Mat& hairDistance,
                 const cv::Mat& extraMask);
  // Clears doubtful non-hair foreground (low confidence, strong grey edges, non-hair colour) in the
  // upper part of r.
  void FilterNonHairForeground(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& confidence,
                               const cv::Rect& r, const HeadBoxRecord* trackedBox, cv::Mat& foreground);

  bool non_hair_confident = false;
  cv::Mat colour_copy;
  cv::Mat lab_image;
  cv::Mat ray_label_image;
  cv::Mat user_distance;
  std::array<std::vector<HairRun>, 2> hair_runs;
  std::array<std::vector<cv::Mat>, 2> ray_positions;
  std::array<std::vector<cv::Mat>, 2> ray_labels;
  HeadBoxRecord scan_box;
  const HeadBoxRecord* scan_head_box = nullptr;
  cv::Point head_centre{0, 0};
  const cv::Mat* noise_blob_region = nullptr;
  cv::Mat dilated_user_mask;
  cv::Mat seed_kernel;
  cv::Mat hair_distance;
  cv::Mat hair_result;         // colour-size view of hair_result_buffer
  cv::Mat hair_result_buffer;  // covers the depth and the colour size
  cv::Mat fill_allowed;
  float model_keep_weight;
  int32_t frame_count = 0;
  bool shape_failed = false;
  bool hair_detected = false;
  HeadShape head_shape;
  std::array<std::vector<cv::Vec3b>, 2> colour_samples;
  std::array<int32_t, 2> segment_counters{0, 0};
  int32_t rays_remainder = 0;
  std::array<int32_t, 2> rays_per_frame{0, 0};
  int32_t ray_cursor = 0;
  int32_t head_contour_min_cc_size = 0;
  BgrHistogram hair_model;
  BgrHistogram non_hair_model;
  BgrHistogram hair_samples;
  BgrHistogram non_hair_samples;
  FastConnectedComponent component_labeller;
  float focal_x;
  float focal_y;
  cv::Mat fill_flags;
  std::vector<int32_t> fill_queue;
  std::vector<uint8_t> fill_steps;
  std::vector<float> fill_distance_cost;
  std::vector<float> fill_colour_cost;
  cv::Mat stored_foreground;
  cv::Mat hair_change_mask;
  cv::Mat change_scratch;
  cv::Mat noisy_hair_kernel;
  bool hair_change_valid = false;
  cv::Mat edge_kernel;

  float roi_step = 0.0f;
  int32_t head_roi_length = 0;
  int32_t min_bkgd_roi_length = 0;
  float min_hair_bkgd_dist = 0.0f;
  double hypotenuse = 0.0;
  int32_t max_non_hair_gap = 0;
  int32_t forehead_width = 0;
  int32_t forehead_height = 0;
  int32_t cheek_width = 0;
  int32_t cheek_height = 0;
  int32_t top_hair_height = 0;
  double lightness_weight = 0.0;
  double max_lab_dist = 0.0;
  int32_t max_runs = 0;
  int32_t u_axis_step = 0;
  float hair_threshold_ratio = 0.0f;
  int32_t flood_max_color_difference = 0;
  int32_t noise_blob_flood_max_color_difference = 0;
  int32_t fill_max_distance = 0;
  int32_t noise_blob_fill_max_distance = 0;
  float max_region = 0.0f;
  float noise_blob_max_region = 0.0f;
  float wf = 0.0f;
  float wr = 0.0f;
  float wc = 0.0f;
  float final_cost_thresh = 0.0f;
  float blend_factor_for_new_color = 0.0f;
  int32_t fg_threshold = 0;
  int32_t noise_blob_fg_threshold = 0;
  bool hair_use_mm = false;
  int32_t hair_fg_threshold_mm = 0;
  int32_t hair_noise_blob_fg_threshold_mm = 0;
  int32_t hair_fill_max_distance_mm = 0;
  int32_t hair_noise_blob_fill_max_distance_mm = 0;
  float hair_max_region_mm = 0.0f;
  float hair_noise_blob_max_region_mm = 0.0f;
  float hair_head_roi_length_mm = 0.0f;
  float hair_min_bkgd_roi_length_mm = 0.0f;
  double hair_hypotenuse_mm = 0.0;
  int32_t hair_forehead_width_mm = 0;
  int32_t hair_forehead_height_mm = 0;
  int32_t hair_cheek_width_mm = 0;
  int32_t hair_cheek_height_mm = 0;
  bool fill_tables_stale = true;
  int32_t max_dirty_region = 0;
  int32_t histogram_startup_time = 0;  // key "histogram_startup_time " (with the blank)
  bool min_hair_segments_startup_acc_check = false;
  int32_t min_hair_segments = 0;
  int32_t min_region_size = 0;
  int32_t min_head_width_find_countour = 0;
  int32_t min_head_height_find_countour = 0;
  std::vector<int32_t> depth_history;
  int32_t detect_count = 0;
  int32_t distance_from_top_hair_to_center_threshold = 0;
  int32_t apative_extended_ratio = 0;
  float long_range_hair_fill_threshold = 0.0f;
  cv::Mat long_range_hair_mask;
  int32_t long_range_mask_call = -1;
  bool enable_filter_flood_fill_head_contour = false;
  float filter_flood_fill_head_contour_hair_threshold = 0.0f;
  int32_t filter_flood_fill_head_contour_points_count_threshold = 0;
  bool check_hair_segment_contain_fg = false;
  int32_t fg_percentage_in_hair_segment_threshold = 0;
  bool models_from_long_range = false;
  bool enable_filter_noisy_hair = false;
  int32_t filter_noisy_hair_dilate_diameter = 0;
  int32_t frames_without_long_range = 0;
  int32_t non_hdr_frame_count_thresh = 0;
  bool enable_flt_non_hair_fg = false;
  int16_t flt_non_hair_fg_low_confidence = 0;
  int32_t flt_non_hair_fg_low_confidence_percentage = 0;
  float flt_non_hair_fg_low_non_hairthres = 0.0f;
  float flt_non_hair_fg_low_hair_non_hair_ratio = 0.0f;
  int32_t flt_non_hair_fg_edge_threshold = 0;
  int32_t flt_non_hair_fg_edge_dilation_radius = 0;
  HeadBoxRecord search_box;
  int32_t non_hair_confidence = 0;
  int32_t hdr_max_distance_for_classifying_hair_no_hair = 0;
  int32_t hdr_non_hair_conf_max = 0;
  int32_t hdr_non_hair_conf_thresh = 0;

 private:
  // The segment sizes the fill tables were built with (distances 1..254, colour differences 1..765).
  struct FillLayout {
    int32_t noiseDistance = 1;
    int32_t headDistance = 1;
    int32_t noiseColour = 1;
    int32_t headColour = 1;
  };

  // Samples one ray from origin away from centre and offers it to both reference sets.
  void ScanOneRay(const cv::Mat& userMask, cv::Point origin, cv::Point2f centre, float v, float s);
  // Relearns both colour models from the painted ray labels over the cycle's colour copy.
  void LearnFromRays();
  // The search box clipped to an image of the given size (possibly empty).
  static cv::Rect ClipBox(const HeadBoxRecord& box, int width, int height);

  FillLayout fill_layout_;
  HeadBoxRecord tracked_head_box_;  // this call's tracked head box; scan_head_box may point here
  cv::Mat ray_sample_positions_;    // per-ray images, kept while the ray length stays
  cv::Mat ray_sample_colours_;
  cv::Mat ray_sample_labels_;
  cv::Mat ray_previous_labels_;
  cv::Mat fill_kernel_;     // 7 x 7 ones: how far the extra mask widens where the fill may go
  cv::Mat fill_scratch_;    // user mask OR extra mask
  cv::Mat head_region_;     // copy of the head region of the outline search
  cv::Mat head_labels_;     // its component labels
  cv::Mat component_mask_;  // the dominant component
  std::vector<int32_t> noise_seeds_;

  // Learns both models from the result's hair mask and non-hair band inside its region.
  void LearnFromLongRange(const LongRangeResult& result);
};
