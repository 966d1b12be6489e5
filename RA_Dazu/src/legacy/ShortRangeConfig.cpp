// ShortRangeConfig: near range, infrared confidence classification, no crop, quarter-size processing.
#include "legacy/ShortRangeConfig.h"

// The UE_Config base is built first, so these assignments replace its values and fields not named
// here keep them.
ShortRangeConfig::ShortRangeConfig() {
  depth_clip = 2500;
  max_depth = 1500;
  ir_bright_min = 90;
  depth_downscale_enable = false;
  confidence_filter = true;
  shadow_fill = false;
  confidence_classify = true;
  confidence_bright_near_depth = 400;
  confidence_near_depth = 1100;
  confidence_ir_bright = 30;
  confidence_support_radius = 15;
  confidence_colour_radius = 10;
  confidence_colour_bg_min = 0.98f;
  quality_near_depth = 300;
  quality_near_weight = 1.0f;
  quality_invalid_weight = 0.0f;
  density_accept_invalid = true;
  // SegmentDensityFilter::Apply therefore returns once the segment classes are painted, before it
  // reads density_accept_invalid.
  density_window_pass = false;
  downscale_shift = 2;
  crop_top = 0;
  crop_bottom = 0;
  crop_left = 0;
  crop_right = 0;
  user_max_depth = 1000;
  user_max_jump = 500;
}
