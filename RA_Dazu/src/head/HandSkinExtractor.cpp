// HandSkinExtractor: the skin-range test over the mask.
#include "head/HandSkinExtractor.h"

#include <opencv2/imgproc.hpp>

#include "depth/PlaneCheck.h"
#include "ue/ParamReaders.h"

HandSkinExtractor::HandSkinExtractor(const ParamMap& params, int mode)
    : useDepthIR_(mode != 1),
      hueLower_(RequireIntParam(params, "hue_lower_thresh")),
      hueUpper_(RequireIntParam(params, "hue_upper_thresh")),
      satLower_(RequireIntParam(params, "sat_lower_thresh")),
      satUpper_(RequireIntParam(params, "sat_upper_thresh")),
      valLower_(RequireIntParam(params, "val_lower_thresh")),
      valUpper_(RequireIntParam(params, "val_upper_thresh")) {
  // No default table holds the rate; only the histogram mode reads it.
  if (!useDepthIR_) updateRate_ = GetFloatParam(params, "hand_skin_ext_histogram_update_rate", 0.9f);
}

bool HandSkinExtractor::Extract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& /*features*/,
                                const std::vector<vmo::userInfo>& /*users*/, cv::Mat& skinMap) {
  RequirePlane(colour, colour.size(), CV_8UC3, "HandSkinExtractor", "colour image");
  RequirePlane(mask, colour.size(), CV_8UC1, "HandSkinExtractor", "mask");
  skinMap.create(colour.size(), CV_8UC1);
  skinMap.setTo(0);
  cv::cvtColor(colour, hsv_, cv::COLOR_BGR2HSV);
  for (int y = 0; y < colour.rows; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    const cv::Vec3b* hsv = hsv_.ptr<cv::Vec3b>(y);
    uint8_t* out = skinMap.ptr<uint8_t>(y);
    for (int x = 0; x < colour.cols; ++x) {
      if (m[x] != 0 && IsSkin(hsv[x][0], hsv[x][1], hsv[x][2])) out[x] = 255;
    }
  }
  return true;
}
