// RegionProcess::CreateRegionParams: the region defaults, the hair detector's keys.
#include "depth/RegionProcess.h"
#include "ue/ParamTable.h"

namespace {

// clang-format off
constexpr ParamPair kRegionDefaults[] = {
    {"roi_step", "0.5"},
    {"head_roi_length", "30"},
    {"min_bkgd_roi_length", "10"},
    {"min_hair_bkgd_dist", "10.0"},
    {"hypotenuse", "35"},
    {"max_non_hair_gap", "1"},
    {"forehead_width", "16"},
    {"forehead_height", "10"},
    {"cheek_width", "14"},
    {"cheek_height", "8"},
    {"top_hair_height", "6"},
    {"lightness_weight", "0.01"},
    {"max_lab_dist", "412.0"},
    {"max_runs", "5"},
    {"u_axis_step", "4"},
    {"hair_threshold_ratio", "0.5"},
    {"flood_max_color_difference", "100"},
    {"noise_blob_flood_max_color_difference", "50"},
    {"fill_max_distance", "45"},
    {"noise_blob_fill_max_distance", "35"},
    {"max_region", "45.0"},
    {"noise_blob_max_region", "45.0"},
    {"wf", "0.25"},
    {"wr", "0.25"},
    {"wc", "0.5"},
    {"final_cost_thresh", "0.51"},
    {"blend_factor_for_new_color", "0.1"},
    {"fg_threshold", "15"},
    {"noise_blob_fg_threshold", "10"},
    {"hair_use_mm", "0"},
    {"hair_fg_threshold_mm", "30"},
    {"hair_noise_blob_fg_threshold_mm", "20"},
    {"hair_fill_max_distance_mm", "100"},
    {"hair_noise_blob_fill_max_distance_mm", "80"},
    {"hair_max_region_mm", "100.0"},
    {"hair_noise_blob_max_region_mm", "100.0"},
    {"hair_head_roi_length_mm", "200.5"},
    {"hair_min_bkgd_roi_length_mm", "50"},
    {"hair_hypotenuse_mm", "80"},
    {"hair_forehead_width_mm", "40"},
    {"hair_forehead_height_mm", "27"},
    {"hair_cheek_width_mm", "38"},
    {"hair_cheek_height_mm", "23"},
    {"head_contour_min_cc_size", "100"},
    {"max_dirty_region", "5"},
    {"histogram_startup_time ", "30"},
    {"min_hair_segments", "5"},
    {"min_region_size", "4"},
    {"min_head_width_find_countour", "3"},
    {"min_head_height_find_countour", "3"},
    {"distance_from_top_hair_to_center_threshold", "100"},
    {"apative_extended_ratio", "2"},
    {"long_range_hair_fill_threshold", "3.0"},
    {"enable_filter_flood_fill_head_contour", "0"},
    {"filter_flood_fill_head_contour_hair_threshold", "10"},
    {"filter_flood_fill_head_contour_points_count_threshold", "15"},
    {"check_hair_segment_contain_fg", "0"},
    {"fg_percentage_in_hair_segment_threshold", "20"},
};
// clang-format on

}  // namespace

// Builds a map by value from the constant table above, so a caller can change its result without
// touching the defaults. Values stay text, such as "0.01" or "412.0"; turning them into numbers is
// left to whoever reads the key. No key occurs twice in the table, and a new entry should keep it
// that way so its value is unambiguous. The result fits the params argument of
// RegionProcess::Init, which lays overrides on top through PatchParams: an override of "max_runs"
// with "8" replaces the "5" here, a key absent from the table is added, and other entries keep
// their defaults.
ParamMap RegionProcess::CreateRegionParams() { return ParamMapFromTable(kRegionDefaults); }
