/*
 * Runs presence and lighting analysis on one frame and gathers both results in a single record
 * owned by the check. Run validates the planes, clears the presence flags, then passes depth and
 * users to one analyzer and colour and alpha to the other.
 */
#include "legacy/LightingCheck.h"

#include <opencv2/core.hpp>

#include <stdexcept>

#include "ue/UE_Config.h"

LightingCheck::LightingCheck(int width, int height, const UE_Config* config)
    : width_(width), height_(height), lightingAnalyzer_(width, height, config), presenceAnalyzer_(width, height, config),
      config_(config) {
  // A null config does not get this far: constructing lightingAnalyzer_ has already thrown.
  feedback_.enabled = config->lighting_check_enable;
}

void LightingCheck::ResetFeedback() {
  // Lighting fields are left alone because they are published only on some calls.
  feedback_.flag1 = feedback_.flag2 = 0;
  feedback_.flag15 = feedback_.flag16 = feedback_.flag17 = 0;
}

void LightingCheck::Run(const cv::Mat& colour, const cv::Mat& depth, const cv::Mat& alpha,
                        std::span<const userInfo> users) {
  // Every plane is checked before the record changes.
  if (colour.type() != CV_8UC3 || colour.cols != width_ || colour.rows != height_)
    throw std::invalid_argument("LightingCheck: colour is not a BGR picture of the check's size");
  if (alpha.type() != CV_8UC1 || alpha.cols != width_ || alpha.rows != height_)
    throw std::invalid_argument("LightingCheck: alpha is not a one-byte plane of the picture's size");
  if (depth.empty() || depth.type() != CV_16SC1) throw std::invalid_argument("LightingCheck: depth is not a 16-bit plane");
  ResetFeedback();
  presenceAnalyzer_.Run(depth, users, feedback_);
  lightingAnalyzer_.Run(colour, alpha, feedback_);
}
