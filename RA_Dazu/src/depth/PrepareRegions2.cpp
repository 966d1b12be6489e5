// PrepareRegions2: construction and the frame-boundary fills.
#include "depth/PrepareRegions2.h"

#include "ue/ParamReaders.h"

PrepareRegions2::PrepareRegions2(const vmo::SetupInfo& setup, const ParamMap& params)
    : fx_(setup.colorFx),
      fy_(setup.colorFy),
      boundaryFiller_(fx_, fy_),
      enableFillFgBottom_(RequireBoolParam(params, "enable_fill_fg_bottom")),
      fillFgBottomRegion_(RequireIntParam(params, "fill_fg_bottom_region_threshold")),
      enableFillUcLeft_(RequireBoolParam(params, "enable_fill_uc_left")),
      fillUcLeftRegion_(RequireIntParam(params, "fill_uc_left_region_threshold")),
      enableFillUcRight_(RequireBoolParam(params, "enable_fill_uc_right")),
      fillUcRightRegion_(RequireIntParam(params, "fill_uc_right_region_threshold")) {
  boundaryFiller_.ReadParams(params);
}

void PrepareRegions2::FillFrameBoundary(const cv::Mat& colour, const cv::Mat& labelMap,
                                        const std::vector<vmo::userInfo>& users, cv::Mat& foregroundMask,
                                        cv::Mat& backgroundMask) const {
  if (enableFillFgBottom_)
    boundaryFiller_.FillBottomForeground(colour, labelMap, users, fillFgBottomRegion_, foregroundMask, backgroundMask);
  if (enableFillUcLeft_) boundaryFiller_.FillLeftUncertain(colour, fillUcLeftRegion_, foregroundMask, backgroundMask, 0);
  if (enableFillUcRight_)
    boundaryFiller_.FillRightUncertain(colour, fillUcRightRegion_, foregroundMask, backgroundMask, 0);
}
