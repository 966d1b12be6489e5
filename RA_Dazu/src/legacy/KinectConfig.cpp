// KinectConfig: no infrared plane, deeper range, halved depth planes, shadow filling and the
// lighting check; narrower erosions around the cut.
#include "legacy/KinectConfig.h"

KinectConfig::KinectConfig() {
  use_ir = false;
  max_depth = 5000;
  depth_downscale_enable = true;
  shadow_fill = true;
  lighting_check_enable = true;
  depth_downscale_shift = 1;
  crop_top = 48;
  crop_bottom = 24;
  crop_left = 40;
  quality_near_depth = 200;
  quality_max_bad_share = 0.5f;
  shadow_left_scale = 6500;
  shadow_right_scale = -13000;
  segment_depth_step = 150;
  reclassify_with_extremities = false;
  user_max_jump = 500;
  density_window_margin = 8;
  density_pixel_min = 0.25f;
  density_accept_invalid = true;
  prepare_fill_enable = false;
  prepare_band_enable = false;
  region_bg_erode = {4, 4, 1, 1};
  region_fg_erode = {4, 2, 3, 3};
  user_bg_erode = {4, 4, 4, 4};
  user_fg_erode = {4, 0, 2, 2};
}
