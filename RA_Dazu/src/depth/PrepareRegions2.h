// PrepareRegions2: the region preparation stage of regular frames. Holds, for now, the
// frame-boundary fills: its boundary filler and the keys that switch and size them.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/FrameBoundaryFiller.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/UserInformation.h"

class PrepareRegions2 {
 public:
  // Reads the fill keys and lets the boundary filler read its own; the readers' exceptions pass.
  PrepareRegions2(const vmo::SetupInfo& setup, const ParamMap& params);

  // Bottom foreground fill, then the left and right strip releases, each under its key.
  void FillFrameBoundary(const cv::Mat& colour, const cv::Mat& labelMap, const std::vector<vmo::userInfo>& users,
                         cv::Mat& foregroundMask, cv::Mat& backgroundMask) const;

 private:
  float fx_;
  float fy_;
  FrameBoundaryFiller boundaryFiller_;
  bool enableFillFgBottom_;      // enable_fill_fg_bottom
  int fillFgBottomRegion_;       // fill_fg_bottom_region_threshold, rows
  bool enableFillUcLeft_;        // enable_fill_uc_left
  int fillUcLeftRegion_;         // fill_uc_left_region_threshold, columns
  bool enableFillUcRight_;       // enable_fill_uc_right
  int fillUcRightRegion_;        // fill_uc_right_region_threshold, columns
};
