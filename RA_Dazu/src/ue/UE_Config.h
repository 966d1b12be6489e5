// UE_Config: the tuning record of the legacy pipeline and of the helpers it shares with the weight modules.
#pragma once

#include <array>
#include <cstdint>

// Plain record: the constructor's defaults are always in force (load reads nothing).
// Four-value fields hold the up, down, left and right directions in that order.
struct UE_Config {
  // Named constants behind seven defaults.
  static constexpr int32_t kEnableHand = 1;
  static constexpr int32_t kDisableHand = 2;
  static constexpr float kBiggestBgHistogramRatio = 0.02f;
  static constexpr float kBlGoodThres = 0.65f;
  static constexpr float kLightGoodThres = 0.5f;

  // enable_hand, disable_hand and biggestBG_histogram_ratio are read by no stage: the hand-motion
  // results and the lighting check's top share have fields of their own below, defaulted from the
  // same constants. The lighting check's backlight and low-light thresholds are these two.
  int32_t enable_hand = kEnableHand;
  int32_t disable_hand = kDisableHand;
  float biggestBG_histogram_ratio = kBiggestBgHistogramRatio;
  float BL_good_thres = kBlGoodThres;
  float light_good_thres = kLightGoodThres;

  // Size of the output alpha (and of the exported legacy frame wrapper's computed planes): width
  // and height >> downscaleShift when set. The one pair every stage reads, so that no stage writes
  // an alpha of one size into a plane of another.
  bool downscale = false;
  int32_t downscaleShift = 1;

  // Legacy engine stages.
  bool use_ir = true;
  int32_t depth_clip = 20000;
  int32_t max_depth = 3750;
  int32_t ir_bright_min = 500;
  bool depth_downscale_enable = false;
  bool confidence_filter = false;
  bool shadow_fill = false;
  bool downscale_enable = true;
  bool crop_enable = true;
  bool background_reset_enable = true;
  bool prepare_regions_enable = true;
  bool color_history_enable = true;
  bool edge_history_enable = true;
  bool color_models_enable = true;
  bool intensity_histogram_enable = true;
  bool grabcut_enable = true;
  bool whole_frame_grabcut_enable = false;
  bool mean_color_enable = false;
  bool label_stabilizer_enable = true;
  bool alpha_median_enable = true;
  bool lighting_check_enable = false;
  bool edge_color_check_enable = true;
  int32_t depth_downscale_shift = 0;
  int32_t downscale_shift = 1;
  int32_t crop_top = 40;
  int32_t crop_bottom = 40;
  int32_t crop_left = 24;
  int32_t crop_right = 24;
  int32_t quality_near_depth = 600;
  float quality_max_bad_share = 0.2f;
  float quality_near_weight = 0.6f;
  float quality_invalid_weight = 0.4f;
  int32_t strong_edge_min_sum = 64;
  float strong_edge_loss_ratio = 0.1f;
  int32_t background_reset_frames = 10;
  bool confidence_classify = false;
  int32_t confidence_bright_near_depth = 300;
  int32_t confidence_near_depth = 1500;
  int32_t confidence_ir_dark = 90;
  int32_t confidence_ir_bright = 10;
  int32_t confidence_mean_radius = 5;
  int32_t confidence_max_variance = 250000;
  int32_t confidence_min_variance = 120000;
  int32_t confidence_support_radius = 12;
  int32_t confidence_colour_radius = 5;
  float confidence_colour_fg_min = 0.8f;
  float confidence_colour_bg_min = 0.8f;
  float confidence_colour_promote = 0.8f;
  int32_t shadow_left_scale = 0;
  int32_t shadow_right_scale = 0;
  float user_history_initial_confidence = 0.25f;
  int32_t segment_depth_step = 50;
  int32_t motion_depth_tolerance = 25;
  int32_t motion_depth_jump = 500;
  int32_t motion_ir_jump = 300;
  int32_t motion_depth_max = 2500;
  int32_t moving_segment_min_pixels = 20;
  float moving_segment_min_fraction = 0.01f;
  bool reclassify_with_extremities = true;
  int32_t gesture_arm_result = kEnableHand;
  int32_t gesture_disarm_result = kDisableHand;
  bool gesture_arming = false;
  bool gesture_disarming = false;
  bool gate_follows_user = false;
  int32_t gate_margin = 250;
  int32_t user_max_depth = 2000;
  int32_t user_min_pixels = 500;
  int32_t user_keep_frames = 25;
  int32_t user_max_jump = 750;
  int32_t user_match_distance = 200;
  int32_t user_max_motion_x = 10;
  int32_t user_max_motion_y = 10;
  int32_t user_max_motion_z = 50;
  int32_t segment_match_interval = 3;
  int32_t reclassify_interval = 2;
  int32_t person_min_width = 250;
  int32_t person_min_height = 200;
  int32_t person_max_depth_extent = 900;
  int32_t head_min_width = 80;
  int32_t head_min_height = 80;
  int32_t shoulder_scan_step = 2;
  int32_t neck_scan_step = 1;
  int32_t max_row_runs = 8;
  int32_t run_min_width = 5;
  float shoulder_width_ratio = 0.9f;
  float neck_width_ratio = 0.6f;
  int32_t run_gap = 8;
  float torso_max_aspect_difference = 0.75f;
  float neck_max_height_ratio = 0.75f;
  float head_max_aspect_difference = 0.75f;
  float neck_to_torso_max_height = 1.0f;
  float head_to_torso_max_width = 0.8f;
  float neck_to_torso_max_width = 0.85f;
  float torso_min_fill = 0.8f;
  float neck_min_fill = 0.5f;
  float neck_min_clear = 0.25f;
  float head_min_fill = 0.6f;
  float head_margin_min_clear = 0.8f;
  float head_to_torso_min_pixels = 0.05f;
  float person_min_coverage = 0.35f;
  int32_t head_margin = 5;
  int32_t hand_region_radius = 20;
  int32_t hand_region_max_distance = 150;
  bool shape_ratio_test = true;
  int32_t wave_min_points = 2;
  int32_t wave_min_swing = 10;
  int32_t wave_max_swing = 750;
  float wave_max_slope = 0.8f;
  int32_t raise_min_points = 3;
  int32_t raise_min_height = 100;
  float raise_max_slope = 0.6f;
  int32_t density_window_margin = 10;
  int32_t density_depth_margin = 1500;
  int32_t density_segment_margin = 8;
  int32_t density_pixel_radius = 10;
  float density_segment_min = 0.1f;
  float density_pixel_min = 0.05f;
  bool density_accept_invalid = false;
  bool density_window_pass = true;
  int32_t history_depth_tolerance = 50;
  int32_t edge_history_interval = 10;
  float history_confidence_step = 0.25f;
  float edge_history_confidence_step = 0.05f;
  int32_t history_clear_radius = 5;
  int32_t mean_color_prior_max_difference = 40;
  int32_t edge_history_difference = 30;
  bool hue_model_enable = false;
  bool color_roi_block_enable = false;
  bool prepare_fill_enable = true;
  bool prepare_band_enable = true;
  int32_t color_roi_block_shift = 0;
  int32_t prepare_fill_radius = 7;
  std::array<int32_t, 4> prepare_band_grow = {7, 7, 7, 7};
  std::array<int32_t, 4> region_bg_erode = {7, 7, 7, 7};
  std::array<int32_t, 4> region_fg_erode = {8, 8, 8, 8};
  std::array<int32_t, 4> user_bg_erode = {5, 5, 5, 5};
  std::array<int32_t, 4> user_fg_erode = {5, 5, 5, 5};
  int32_t uncertain_max_distance = 25;
  float head_band_fraction = 0.25f;
  float head_window_widen_x = 0.5f;
  float head_window_widen_y = 0.5f;
  float head_window_outer_widen_x = 0.333f;
  float head_window_outer_widen_y = 0.5f;
  // Legacy hair-hue model and the hue path of the region preparation.
  int32_t hair_hue_bins = 32;
  int32_t hair_hue_interval = 10;
  int32_t hair_hue_suppress_divisor = 10;
  int32_t hair_hue_min_peak = 70;
  int32_t hue_track_max_frames = 30;
  float hue_track_match_distance = 25.0f;
  int32_t head_window_hold_frames = 15;
  // GrabCut solver and graph weight source.
  float grabcut_edge_weight = 75.0f;
  float grabcut_region_weight = 50.0f;
  float grabcut_history_weight = 40.0f;
  float grabcut_global_model_weight = 15.0f;
  float grabcut_regional_model_weight = 10.0f;
  float grabcut_geodesic_weight = 25.0f;
  float grabcut_edge_history_falloff = 0.1f;
  float grabcut_region_falloff = 0.055f;
  float grabcut_history_falloff = 0.0625f;
  float grabcut_edge_history_scale = 0.4f;
  float grabcut_history_variance_power = 0.0625f;
  float grabcut_confidence_threshold = 0.25f;
  bool grabcut_region_term_enable = true;
  bool grabcut_history_term_enable = true;
  bool grabcut_global_model_enable = true;
  bool grabcut_regional_model_enable = false;
  bool grabcut_geodesic_enable = true;
  bool grabcut_edge_history_enable = true;
  bool grabcut_debug_planes = false;
  // Label stabiliser and alpha median.
  int32_t label_hold_colour_difference = 20;
  int32_t label_hold_radius = 1;
  int32_t alpha_median_radius = 3;
  bool alpha_median_whole_region = false;
  // Lighting check.
  int32_t lighting_average_count = 3;
  int32_t lighting_interval = 3;
  int32_t lighting_bin_step = 10;
  float lighting_background_mid = 0.4f;
  float lighting_bright_value = 0.9f;
  float lighting_bright_share = 0.95f;
  float lighting_contrast_min = 0.02f;
  float lighting_top_share_min = kBiggestBgHistogramRatio;
  float lighting_lit_value = 0.45f;
  float lighting_lit_share_mid = 0.125f;
  float lighting_foreground_mid = 0.35f;
  int32_t bottom_band_rows = 40;
  float bottom_missing_share = 0.7f;
  float bottom_missing_step = 0.05f;
  float bottom_missing_level = 0.5f;
  float head_top_step = 0.1f;
  float head_top_level = 0.5f;
  int32_t user_near_end = 1150;
  int32_t user_far_start = 1650;
  int32_t user_near_limit = 500;
  int32_t user_far_limit = 1800;
  // Border colour check.
  int32_t edge_color_alpha_radius = 1;
  int32_t edge_color_mean_radius = 2;

  // Depth segment table.
  bool fourth_plane_enable = true;
  int32_t segment_min_pixels = 50;

  // User depth matcher.
  int32_t depth_match_max_depth = 60000;
  int32_t depth_match_tolerance = 50;
  float depth_match_confidence = 0.25f;

  // Depth pixel history and intensity histogram.
  int32_t pixel_history_depth_tolerance = 50;
  uint32_t pixel_history_stable_count = 2;
  uint32_t pixel_history_count_limit = 200;
  float pixel_history_confidence_step = 0.05f;
  float pixel_history_initial_confidence = 0.25f;
  int32_t pixel_history_clear_radius = 5;
  int32_t intensity_histogram_bins = 8;
  float intensity_similarity_scale = 10.0f;

  // Colour-history model, classification, GrabCut colour models and depth quality check.
  int32_t depth_check_near_limit = 600;
  float depth_check_max_score = 0.2f;
  float depth_check_near_weight = 0.6f;
  float depth_check_invalid_weight = 0.4f;
  int32_t color_history_period = 10;
  int32_t color_history_user_window = 5;
  int32_t color_history_max_l1 = 40;
  int32_t color_history_bins = 100;
  std::array<float, 2> brightness_range = {-5.0f, 5.0f};
  std::array<float, 2> chromaticity_range = {0.0f, 10.0f};
  float brightness_floor = 0.2f;
  float chromaticity_floor = 0.55f;
  float detection_rate = 0.9999f;
  float classify_min_confidence = 0.25f;
  bool color_history_incremental = false;
  int32_t color_model_period = 6;
  int32_t color_model_global_bins = 32;
  int32_t color_model_regional_bins = 16;
  int32_t color_model_grid = 4;
  bool color_model_global = true;
  bool color_model_regional = false;
  bool color_model_incremental = false;
  int32_t classify_min_region = 8;

  // Records are never read from or written to a file: both do nothing and return 0, whatever the
  // name (null, empty, missing, a folder, any file), and the record keeps every value.
  int save(const char* fileName) const;
  int load(const char* fileName);
};
