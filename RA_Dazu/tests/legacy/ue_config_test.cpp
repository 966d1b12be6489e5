// The legacy tuning record: the fields of the hair, graph-cut, stabiliser, lighting and border
// stages with their types and defaults, one pair deciding the alpha size, the two presets compared
// field by field with the plain record, and load leaving a record untouched whatever the path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "legacy/KinectConfig.h"
#include "legacy/ShortRangeConfig.h"
#include "ue/UE_Config.h"

namespace {

// Every field of UE_Config in declaration order; FieldListIsComplete checks that none is missing.
#define UE_CONFIG_FIELDS(X) \
  X(enable_hand) X(disable_hand) X(biggestBG_histogram_ratio) X(BL_good_thres) X(light_good_thres) X(downscale) \
  X(downscaleShift) X(use_ir) X(depth_clip) X(max_depth) X(ir_bright_min) X(depth_downscale_enable) \
  X(confidence_filter) X(shadow_fill) X(downscale_enable) X(crop_enable) X(background_reset_enable) \
  X(prepare_regions_enable) X(color_history_enable) X(edge_history_enable) X(color_models_enable) \
  X(intensity_histogram_enable) X(grabcut_enable) X(whole_frame_grabcut_enable) X(mean_color_enable) \
  X(label_stabilizer_enable) X(alpha_median_enable) X(lighting_check_enable) X(edge_color_check_enable) \
  X(depth_downscale_shift) X(downscale_shift) X(crop_top) X(crop_bottom) X(crop_left) X(crop_right) \
  X(quality_near_depth) X(quality_max_bad_share) X(quality_near_weight) X(quality_invalid_weight) \
  X(strong_edge_min_sum) X(strong_edge_loss_ratio) X(background_reset_frames) X(confidence_classify) \
  X(confidence_bright_near_depth) X(confidence_near_depth) X(confidence_ir_dark) X(confidence_ir_bright) \
  X(confidence_mean_radius) X(confidence_max_variance) X(confidence_min_variance) X(confidence_support_radius) \
  X(confidence_colour_radius) X(confidence_colour_fg_min) X(confidence_colour_bg_min) \
  X(confidence_colour_promote) X(shadow_left_scale) X(shadow_right_scale) X(user_history_initial_confidence) \
  X(segment_depth_step) X(motion_depth_tolerance) X(motion_depth_jump) X(motion_ir_jump) X(motion_depth_max) \
  X(moving_segment_min_pixels) X(moving_segment_min_fraction) X(reclassify_with_extremities) \
  X(gesture_arm_result) X(gesture_disarm_result) X(gesture_arming) X(gesture_disarming) X(gate_follows_user) \
  X(gate_margin) X(user_max_depth) X(user_min_pixels) X(user_keep_frames) X(user_max_jump) \
  X(user_match_distance) X(user_max_motion_x) X(user_max_motion_y) X(user_max_motion_z) \
  X(segment_match_interval) X(reclassify_interval) X(person_min_width) X(person_min_height) \
  X(person_max_depth_extent) X(head_min_width) X(head_min_height) X(shoulder_scan_step) X(neck_scan_step) \
  X(max_row_runs) X(run_min_width) X(shoulder_width_ratio) X(neck_width_ratio) X(run_gap) \
  X(torso_max_aspect_difference) X(neck_max_height_ratio) X(head_max_aspect_difference) \
  X(neck_to_torso_max_height) X(head_to_torso_max_width) X(neck_to_torso_max_width) X(torso_min_fill) \
  X(neck_min_fill) X(neck_min_clear) X(head_min_fill) X(head_margin_min_clear) X(head_to_torso_min_pixels) \
  X(person_min_coverage) X(head_margin) X(hand_region_radius) X(hand_region_max_distance) X(shape_ratio_test) \
  X(wave_min_points) X(wave_min_swing) X(wave_max_swing) X(wave_max_slope) X(raise_min_points) \
  X(raise_min_height) X(raise_max_slope) X(density_window_margin) X(density_depth_margin) \
  X(density_segment_margin) X(density_pixel_radius) X(density_segment_min) X(density_pixel_min) \
  X(density_accept_invalid) X(density_window_pass) X(history_depth_tolerance) X(edge_history_interval) \
  X(history_confidence_step) X(edge_history_confidence_step) X(history_clear_radius) \
  X(mean_color_prior_max_difference) X(edge_history_difference) X(hue_model_enable) X(color_roi_block_enable) \
  X(prepare_fill_enable) X(prepare_band_enable) X(color_roi_block_shift) X(prepare_fill_radius) \
  X(prepare_band_grow) X(region_bg_erode) X(region_fg_erode) X(user_bg_erode) X(user_fg_erode) \
  X(uncertain_max_distance) X(head_band_fraction) X(head_window_widen_x) X(head_window_widen_y) \
  X(head_window_outer_widen_x) X(head_window_outer_widen_y) X(hair_hue_bins) X(hair_hue_interval) \
  X(hair_hue_suppress_divisor) X(hair_hue_min_peak) X(hue_track_max_frames) X(hue_track_match_distance) \
  X(head_window_hold_frames) X(grabcut_edge_weight) X(grabcut_region_weight) X(grabcut_history_weight) \
  X(grabcut_global_model_weight) X(grabcut_regional_model_weight) X(grabcut_geodesic_weight) \
  X(grabcut_edge_history_falloff) X(grabcut_region_falloff) X(grabcut_history_falloff) \
  X(grabcut_edge_history_scale) X(grabcut_history_variance_power) X(grabcut_confidence_threshold) \
  X(grabcut_region_term_enable) X(grabcut_history_term_enable) X(grabcut_global_model_enable) \
  X(grabcut_regional_model_enable) X(grabcut_geodesic_enable) X(grabcut_edge_history_enable) \
  X(grabcut_debug_planes) X(label_hold_colour_difference) X(label_hold_radius) X(alpha_median_radius) \
  X(alpha_median_whole_region) X(lighting_average_count) X(lighting_interval) X(lighting_bin_step) \
  X(lighting_background_mid) X(lighting_bright_value) X(lighting_bright_share) X(lighting_contrast_min) \
  X(lighting_top_share_min) X(lighting_lit_value) X(lighting_lit_share_mid) X(lighting_foreground_mid) \
  X(bottom_band_rows) X(bottom_missing_share) X(bottom_missing_step) X(bottom_missing_level) X(head_top_step) \
  X(head_top_level) X(user_near_end) X(user_far_start) X(user_near_limit) X(user_far_limit) \
  X(edge_color_alpha_radius) X(edge_color_mean_radius) X(fourth_plane_enable) X(segment_min_pixels) \
  X(depth_match_max_depth) X(depth_match_tolerance) X(depth_match_confidence) X(pixel_history_depth_tolerance) \
  X(pixel_history_stable_count) X(pixel_history_count_limit) X(pixel_history_confidence_step) \
  X(pixel_history_initial_confidence) X(pixel_history_clear_radius) X(intensity_histogram_bins) \
  X(intensity_similarity_scale) X(depth_check_near_limit) X(depth_check_max_score) X(depth_check_near_weight) \
  X(depth_check_invalid_weight) X(color_history_period) X(color_history_user_window) X(color_history_max_l1) \
  X(color_history_bins) X(brightness_range) X(chromaticity_range) X(brightness_floor) X(chromaticity_floor) \
  X(detection_rate) X(classify_min_confidence) X(color_history_incremental) X(color_model_period) \
  X(color_model_global_bins) X(color_model_regional_bins) X(color_model_grid) X(color_model_global) \
  X(color_model_regional) X(color_model_incremental) X(classify_min_region)

// One entry of the field table. `offset` and `align` let FieldListIsComplete recompute where a
// field must start, while `offset` and `size` let Snapshot cut out that field's bytes.
struct FieldSpan {
  const char* name;
  size_t offset, size, align;
};

// Expands the field list into one FieldSpan per name. The table is a function-local static, so it
// is built on the first call and the returned reference stays valid for later callers. Its order
// is the list's order, which FieldListIsComplete depends on.
const std::vector<FieldSpan>& Fields() {
// The comma at the end of the expansion separates the initialisers, so the list can be expanded
// straight into the braces below. `#f` keeps the field's spelling for failure messages.
#define SPAN(f) {#f, offsetof(UE_Config, f), sizeof(UE_Config::f), alignof(decltype(UE_Config::f))},
  static const std::vector<FieldSpan> spans = {UE_CONFIG_FIELDS(SPAN)};
#undef SPAN
  return spans;
}

// Each field of `a` equal to that of `b`, except the named ones; reports the names that differ.
std::vector<std::string> DifferingFields(const UE_Config& a, const UE_Config& b, const std::set<std::string>& except) {
  // Filled in list order, so a failing comparison prints the names in the order the record
  // declares them.
  std::vector<std::string> differ;
// Compares with the field's own ==, so the four-value erosion arrays are compared element by
// element. `#f` is matched against `except` by spelling: a misspelt name there excuses nothing,
// and the field it was meant for is still reported if it differs.
#define SAME(f) \
  if (!except.count(#f) && !(a.f == b.f)) differ.push_back(#f);
  UE_CONFIG_FIELDS(SAME)
#undef SAME
  return differ;
}

// A record's values per field, to see that nothing changed.
std::vector<std::string> Snapshot(const UE_Config& c) {
  // Holds one string per field, at the same index as in Fields().
  std::vector<std::string> out;
  // Reading an object through unsigned char is allowed for a record of any type, so one loop can
  // handle flags, integers, floats and arrays alike.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
  // Copies field by field instead of taking the whole record, because padding bytes between fields
  // have no defined value and could make two equal records look different. The iterator-pair
  // constructor takes exactly `size` bytes, so zero bytes inside a value do not end the string.
  for (const FieldSpan& f : Fields()) out.emplace_back(bytes + f.offset, bytes + f.offset + f.size);
  return out;
}

// One pair decides the alpha size: a second pair could disagree with the first.
template <typename C>
concept HasSecondAlphaPair = requires(C c) { c.alpha_downscale_enable; } || requires(C c) { c.alpha_downscale_shift; };
// Also pins the types. A member access in braces is an lvalue expression, so a plain bool member
// yields bool&, which is why the constraints name references.
template <typename C>
concept HasAlphaPair = requires(C c) {
  { c.downscale } -> std::same_as<bool&>;
  { c.downscaleShift } -> std::same_as<int32_t&>;
};
// Checked at compile time: adding a second pair, or changing the type of either existing field,
// stops this test from building.
static_assert(!HasSecondAlphaPair<UE_Config> && HasAlphaPair<UE_Config>);
// The presets are types of their own and could declare such members themselves, so checking
// UE_Config alone would not cover them.
static_assert(!HasSecondAlphaPair<KinectConfig> && !HasSecondAlphaPair<ShortRangeConfig>);

}  // namespace

// Walks the table and predicts each offset from the end of the field before it. It has to be kept
// in step with the record: a new field goes into the list at the position where it is declared,
// since a swapped pair fails here just as a missing one does.
TEST(UE_ConfigRecord, FieldListIsComplete) {
  // Declared in order without gaps beyond alignment: a field missing from the list shows as a gap
  // (every field is at least four bytes apart from the next but the flags, which sit in runs).
  const auto& f = Fields();
  // One past the last byte of the previous field; 0 for the first, so the first listed field must
  // sit at the very start of the record.
  size_t end = 0;
  for (const FieldSpan& s : f) {
    // Rounds `end` up to the next multiple of the field's alignment. With end 13 and alignment 4
    // this is (13 + 3) / 4 * 4 = 16; a flag with alignment 1 stays at 13.
    const size_t aligned = (end + s.align - 1) / s.align * s.align;
    EXPECT_EQ(s.offset, aligned) << s.name << " does not follow the field before it";
    // Continues from the real offset, not the predicted one, so a single gap is reported once and
    // does not make every later field fail too.
    end = s.offset + s.size;
  }
  // The same rounding with the record's own alignment accounts for the padding at its tail. If
  // sizeof is still larger, something declared after the last listed field is missing from the
  // list.
  EXPECT_EQ((end + alignof(UE_Config) - 1) / alignof(UE_Config) * alignof(UE_Config), sizeof(UE_Config));
}

// Each row states the expected kind and default by hand, while the offset, actual type and actual
// value are taken from the record itself. Retuning a default in the covered range therefore means
// editing its row here.
TEST(UE_ConfigRecord, StageFieldsHaveTheirTypesDefaultsAndOrder) {
  enum Kind { kFlag, kInt, kFloat };
  struct Row {
    const char* name;
    Kind kind;
    // A double holds every int32_t, float and bool exactly, so one column serves all three kinds;
    // a flag is written as 0 or 1.
    double value;
    size_t offset;
    Kind actual;
    double got;
  };
  const UE_Config c;
// Derives the kind from the declared type. A type other than bool, int32_t or float gives
// Kind(-1), which equals none of the three kinds, so the row fails instead of passing after a
// silent conversion to double.
#define ROW(f, kind, v)                                                                             \
  Row{#f, kind, v, offsetof(UE_Config, f),                                                          \
      std::is_same_v<decltype(UE_Config::f), bool>      ? kFlag                                     \
      : std::is_same_v<decltype(UE_Config::f), int32_t> ? kInt                                      \
      : std::is_same_v<decltype(UE_Config::f), float>   ? kFloat                                    \
                                                        : Kind(-1),                                 \
      static_cast<double>(c.f)}
  // The rows must stay in declaration order, because the loop below requires each offset to be
  // greater than the one before.
  const Row rows[] = {
      ROW(head_window_outer_widen_y, kFloat, 0.5), ROW(hair_hue_bins, kInt, 32), ROW(hair_hue_interval, kInt, 10),
      ROW(hair_hue_suppress_divisor, kInt, 10), ROW(hair_hue_min_peak, kInt, 70), ROW(hue_track_max_frames, kInt, 30),
      ROW(hue_track_match_distance, kFloat, 25), ROW(head_window_hold_frames, kInt, 15),
      ROW(grabcut_edge_weight, kFloat, 75), ROW(grabcut_region_weight, kFloat, 50),
      ROW(grabcut_history_weight, kFloat, 40), ROW(grabcut_global_model_weight, kFloat, 15),
      ROW(grabcut_regional_model_weight, kFloat, 10), ROW(grabcut_geodesic_weight, kFloat, 25),
      ROW(grabcut_edge_history_falloff, kFloat, 0.1), ROW(grabcut_region_falloff, kFloat, 0.055),
      ROW(grabcut_history_falloff, kFloat, 0.0625), ROW(grabcut_edge_history_scale, kFloat, 0.4),
      ROW(grabcut_history_variance_power, kFloat, 0.0625), ROW(grabcut_confidence_threshold, kFloat, 0.25),
      ROW(grabcut_region_term_enable, kFlag, 1), ROW(grabcut_history_term_enable, kFlag, 1),
      ROW(grabcut_global_model_enable, kFlag, 1), ROW(grabcut_regional_model_enable, kFlag, 0),
      ROW(grabcut_geodesic_enable, kFlag, 1), ROW(grabcut_edge_history_enable, kFlag, 1),
      ROW(grabcut_debug_planes, kFlag, 0), ROW(label_hold_colour_difference, kInt, 20),
      ROW(label_hold_radius, kInt, 1), ROW(alpha_median_radius, kInt, 3), ROW(alpha_median_whole_region, kFlag, 0),
      ROW(lighting_average_count, kInt, 3), ROW(lighting_interval, kInt, 3), ROW(lighting_bin_step, kInt, 10),
      ROW(lighting_background_mid, kFloat, 0.4), ROW(lighting_bright_value, kFloat, 0.9),
      ROW(lighting_bright_share, kFloat, 0.95), ROW(lighting_contrast_min, kFloat, 0.02),
      ROW(lighting_top_share_min, kFloat, 0.02), ROW(lighting_lit_value, kFloat, 0.45),
      ROW(lighting_lit_share_mid, kFloat, 0.125), ROW(lighting_foreground_mid, kFloat, 0.35),
      ROW(bottom_band_rows, kInt, 40), ROW(bottom_missing_share, kFloat, 0.7), ROW(bottom_missing_step, kFloat, 0.05),
      ROW(bottom_missing_level, kFloat, 0.5), ROW(head_top_step, kFloat, 0.1), ROW(head_top_level, kFloat, 0.5),
      ROW(user_near_end, kInt, 1150), ROW(user_far_start, kInt, 1650), ROW(user_near_limit, kInt, 500),
      ROW(user_far_limit, kInt, 1800), ROW(edge_color_alpha_radius, kInt, 1), ROW(edge_color_mean_radius, kInt, 2),
  };
#undef ROW
  // The loop only sees rows that are present, so a deleted row would otherwise go unnoticed.
  // Change the count together with the table.
  ASSERT_EQ(std::size(rows), 54u);
  // Starts from the field listed just before the first row, so that the first row's position is
  // checked as well.
  size_t previous = offsetof(UE_Config, head_window_outer_widen_x);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.actual, r.kind);
    // A literal such as 0.1 is a double, and the float default widened to double is not equal to
    // it. Narrowing both sides to float removes that difference; integers and flags are exact and
    // are compared directly.
    if (r.kind == kFloat) {
      EXPECT_FLOAT_EQ(static_cast<float>(r.got), static_cast<float>(r.value));
    } else {
      EXPECT_EQ(r.got, r.value);
    }
    // Only the order is tested here; that nothing lies between two neighbours is left to
    // FieldListIsComplete.
    EXPECT_GT(r.offset, previous) << "out of the table's order";
    previous = r.offset;
  }
  // Defaults that come from the named constants; the landed fields keep theirs.
  EXPECT_EQ(c.gesture_arm_result, UE_Config::kEnableHand);
  EXPECT_EQ(c.gesture_disarm_result, UE_Config::kDisableHand);
  // The row for this field also spells out 0.02, so a change of the constant that moves the
  // default has to be made in the row too.
  EXPECT_EQ(c.lighting_top_share_min, UE_Config::kBiggestBgHistogramRatio);
  EXPECT_EQ(c.max_depth, 3750);
  EXPECT_EQ(c.depth_match_max_depth, 60000);
  EXPECT_FLOAT_EQ(c.BL_good_thres, 0.65f);
  EXPECT_FLOAT_EQ(c.light_good_thres, 0.5f);
}

// Works in two halves: the expectations fix the value of each overridden field, then the name
// table shows that the override set is exactly those fields. A new override needs an expectation,
// a table entry and a new count.
TEST(UE_ConfigRecord, KinectConfigOverridesItsTableAndNothingElse) {
  const UE_Config plain;
  const KinectConfig k;
  EXPECT_FALSE(k.use_ir);
  EXPECT_EQ(k.max_depth, 5000);
  EXPECT_TRUE(k.depth_downscale_enable);
  EXPECT_TRUE(k.shadow_fill);
  EXPECT_TRUE(k.lighting_check_enable);
  EXPECT_EQ(k.depth_downscale_shift, 1);
  EXPECT_EQ(k.crop_top, 48);
  EXPECT_EQ(k.crop_bottom, 24);
  // crop_right has no expectation because this preset leaves it alone; the comparison with the
  // plain record covers it.
  EXPECT_EQ(k.crop_left, 40);
  EXPECT_EQ(k.quality_near_depth, 200);
  EXPECT_FLOAT_EQ(k.quality_max_bad_share, 0.5f);
  EXPECT_EQ(k.shadow_left_scale, 6500);
  EXPECT_EQ(k.shadow_right_scale, -13000);
  EXPECT_EQ(k.segment_depth_step, 150);
  EXPECT_FALSE(k.reclassify_with_extremities);
  EXPECT_EQ(k.user_max_jump, 500);
  EXPECT_EQ(k.density_window_margin, 8);
  EXPECT_FLOAT_EQ(k.density_pixel_min, 0.25f);
  EXPECT_TRUE(k.density_accept_invalid);
  EXPECT_FALSE(k.prepare_fill_enable);
  EXPECT_FALSE(k.prepare_band_enable);
  using Four = std::array<int32_t, 4>;  // up, down, left, right
  // The parentheses around the braced arrays are needed: the preprocessor would otherwise split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ(k.region_bg_erode, (Four{4, 4, 1, 1}));
  EXPECT_EQ(k.region_fg_erode, (Four{4, 2, 3, 3}));
  EXPECT_EQ(k.user_bg_erode, (Four{4, 4, 4, 4}));
  EXPECT_EQ(k.user_fg_erode, (Four{4, 0, 2, 2}));
  const std::set<std::string> table = {
      "use_ir", "max_depth", "depth_downscale_enable", "shadow_fill", "lighting_check_enable",
      "depth_downscale_shift", "crop_top", "crop_bottom", "crop_left", "quality_near_depth",
      "quality_max_bad_share", "shadow_left_scale", "shadow_right_scale", "segment_depth_step",
      "reclassify_with_extremities", "user_max_jump", "density_window_margin", "density_pixel_min",
      "density_accept_invalid", "prepare_fill_enable", "prepare_band_enable", "region_bg_erode",
      "region_fg_erode", "user_bg_erode", "user_fg_erode"};
  // A set drops duplicates, so a name entered twice in place of another would show up as a smaller
  // size.
  ASSERT_EQ(table.size(), 25u);
  // No field outside the table may differ. Given that, the count taken next without exceptions can
  // reach 25 only if all 25 named fields differ; one that fell back to its default would give 24.
  EXPECT_EQ(DifferingFields(k, plain, table), std::vector<std::string>{});
  // Every row really is an override.
  EXPECT_EQ(DifferingFields(k, plain, {}).size(), table.size());
}

// Follows the Kinect test, but listed fields need not differ from the plain record; the
// expectations alone hold their values.
TEST(UE_ConfigRecord, ShortRangeConfigOverridesItsListAndNothingElse) {
  const UE_Config plain;
  const ShortRangeConfig s;
  EXPECT_EQ(s.depth_clip, 2500);
  EXPECT_EQ(s.max_depth, 1500);
  EXPECT_EQ(s.ir_bright_min, 90);
  // This equals the plain default: the Kinect test shows that setting it to true is an override.
  // shadow_fill below is the same case.
  EXPECT_FALSE(s.depth_downscale_enable);
  EXPECT_TRUE(s.confidence_filter);
  EXPECT_FALSE(s.shadow_fill);
  EXPECT_TRUE(s.confidence_classify);
  EXPECT_EQ(s.confidence_bright_near_depth, 400);
  EXPECT_EQ(s.confidence_near_depth, 1100);
  EXPECT_EQ(s.confidence_ir_bright, 30);
  EXPECT_EQ(s.confidence_support_radius, 15);
  EXPECT_EQ(s.confidence_colour_radius, 10);
  EXPECT_FLOAT_EQ(s.confidence_colour_bg_min, 0.98f);
  EXPECT_EQ(s.quality_near_depth, 300);
  EXPECT_FLOAT_EQ(s.quality_near_weight, 1.0f);
  EXPECT_FLOAT_EQ(s.quality_invalid_weight, 0.0f);
  EXPECT_TRUE(s.density_accept_invalid);
  EXPECT_FALSE(s.density_window_pass);
  EXPECT_EQ(s.downscale_shift, 2);
  EXPECT_EQ(s.crop_top, 0);
  EXPECT_EQ(s.crop_bottom, 0);
  EXPECT_EQ(s.crop_left, 0);
  EXPECT_EQ(s.crop_right, 0);
  EXPECT_EQ(s.user_max_depth, 1000);
  EXPECT_EQ(s.user_max_jump, 500);
  // Excuses these names from the comparison. There is no count of real overrides as in the Kinect
  // test, and one would fail, because depth_downscale_enable and shadow_fill match the plain
  // record.
  const std::set<std::string> listed = {
      "depth_clip", "max_depth", "ir_bright_min", "depth_downscale_enable", "confidence_filter", "shadow_fill",
      "confidence_classify", "confidence_bright_near_depth", "confidence_near_depth", "confidence_ir_bright",
      "confidence_support_radius", "confidence_colour_radius", "confidence_colour_bg_min", "quality_near_depth",
      "quality_near_weight", "quality_invalid_weight", "density_accept_invalid", "density_window_pass",
      "downscale_shift", "crop_top", "crop_bottom", "crop_left", "crop_right", "user_max_depth", "user_max_jump"};
  EXPECT_EQ(DifferingFields(s, plain, listed), std::vector<std::string>{});
}

// Tries load with a null pointer, an empty string, a file that does not exist, a directory and a
// large binary file, and expects 0 and an unchanged record each time.
TEST(UE_ConfigRecord, LoadOfAnyPathReadsNothing) {
  // The process id keeps test processes running at the same time from sharing, and deleting, each
  // other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ue_config_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Deletes the directory when the test's scope ends, including when an exception leaves it early.
  // It is set up before any file is written, so a failure while writing is covered too.
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove_all(p); }
  } remove{dir};
  const std::string binary = (dir / "large.bin").string();
  {
    // The inner block closes the stream, so all the data is flushed to the file before load is
    // given its path.
    std::ofstream out(binary, std::ios::binary);
    std::vector<char> block(1 << 20);
    // The cast keeps the low byte: 0, 131, then 262 - 256 = 6, and so on. As 131 is odd, every run
    // of 256 bytes holds each byte value once, so zeros and line breaks occur throughout.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131u);
    // Eight blocks of 1 << 20 bytes make a file of 8 MiB.
    for (int k = 0; k < 8; ++k) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // missing.ini is never created. Both strings are named variables because `paths` stores their
  // c_str() pointers, which must stay valid through the loop.
  const std::string missing = (dir / "missing.ini").string(), folder = dir.string();
  const char* paths[] = {nullptr, "", missing.c_str(), folder.c_str(), binary.c_str()};
  // The reference is a freshly built preset that load was never called on.
  const std::vector<std::string> before = Snapshot(KinectConfig());
  for (const char* p : paths) {
    // Names the path in failure messages; the null entry needs a text of its own, since a null
    // char pointer cannot be used as a message string.
    SCOPED_TRACE(p ? p : "(null)");
    // A new record for each path, so a change caused by one cannot carry over and be blamed on the
    // next.
    KinectConfig k;
    EXPECT_EQ(k.load(p), 0);
    // Byte comparison is stricter than ==, for example it tells 0.0 from -0.0, but a failure does
    // not name the field. The comparison by name that follows does.
    EXPECT_EQ(Snapshot(k), before);
    EXPECT_EQ(DifferingFields(k, KinectConfig(), {}), std::vector<std::string>{});
  }
}
