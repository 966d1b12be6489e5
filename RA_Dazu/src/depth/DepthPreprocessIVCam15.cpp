// DepthPreprocessIVCam15: per-frame steps of the IVCam15 family and its pulsed-depth filter.
#include "depth/DepthPreprocessIVCam15.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"

// Aligns the frame, removes unreliable depth from a copy, smooths it and labels the result. With
// the pulsed filter enabled and infrared present, FilterPulsedDepth replaces the island filter.
// That filter keeps per-pixel flags and counters between calls, so the frames of one camera must
// go through the same instance in order.
DepthPreprocessIVCam15::DepthPreprocessIVCam15(const vmo::SetupInfo& setup, const ParamMap& params)
    : DepthPreprocess(setup, params) {
  // Flags and counters have the configured depth size, which is why the filter limits its loop to
  // it. Zero counters mean no pixel starts with a history.
  flags_ = cv::Mat::zeros(depthHeight_, depthWidth_, CV_8UC1);
  counters_ = cv::Mat::zeros(depthHeight_, depthWidth_, CV_32SC1);
  enablePulsedDepth_ = RequireBoolParam(params, "enable_pulsed_depth");
  pulsedMaxDepth_ = RequireShortParam(params, "pulsed_depth_max_depth");
  lowConfidenceThreshold_ = RequireShortParam(params, "pulsed_depth_low_confidence_threshold");
  percentageThreshold_ = RequireIntParam(params, "pulsed_depth_percentage_threshold");
  increaseConf_ = RequireIntParam(params, "pulsed_depth_increase_conf");
  decreaseConf_ = RequireIntParam(params, "pulsed_depth_decrease_conf");
}

DepthPreprocessIVCam15::~DepthPreprocessIVCam15() = default;

int DepthPreprocessIVCam15::Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                                    const cv::Mat& /*colour*/, const cv::Mat& /*secondColour*/,
                                    cv::Mat& /*rangeDepth*/, cv::Mat& alignedDepth, cv::Mat& alignedInfrared,
                                    cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared,
                                    bool /*hasSecondColour*/) {
  const bool useInfrared =
      CheckAlignPlanes(depth, infrared, uvMap, alignedDepth, alignedInfrared, hasInfrared, alignDepth_);
  WarpOrCopy(depth, infrared, uvMap, alignedDepth, alignedInfrared, useInfrared);
  alignedDepth.copyTo(processedDepth);
  if (enablePulsedDepth_ && hasInfrared) {
    FilterPulsedDepth(alignedInfrared, processedDepth);
  } else {
    FilterDepth(processedDepth);
  }
  if (useFillShadow_ != 0 && alignDepth_) FillShadow(processedDepth);
  // Runs after the filter and shadow fill so that it smooths their edges too, and before labelling
  // so that the labels match the final depth.
  cv::medianBlur(processedDepth, processedDepth, 3);
  LabelDepth(processedDepth, labels);
  return 0;
}

void DepthPreprocessIVCam15::FilterPulsedDepth(const cv::Mat& alignedInfrared, cv::Mat& processedDepth) {
  RequirePlaneAtLeast(alignedInfrared, cv::Size(1, 1), CV_16SC1, "DepthPreprocessIVCam15", "aligned infrared");
  RequirePlaneAtLeast(processedDepth, cv::Size(1, 1), CV_16SC1, "DepthPreprocessIVCam15", "processed depth");
  // Pixels that are skipped below, or lie outside the shared area, must count as unflagged in the
  // next frame.
  flags_.setTo(0);
  // Only emptiness is tested: it tells whether an earlier call has stored previousFlags_, which
  // the loop reads.
  if (!previousInfrared_.empty()) {
    const int rows = std::min({depthHeight_, alignedInfrared.rows, processedDepth.rows});
    const int cols = std::min({depthWidth_, alignedInfrared.cols, processedDepth.cols});
    for (int y = 0; y < rows; ++y) {
      const int16_t* ir = alignedInfrared.ptr<int16_t>(y);
      int16_t* d = processedDepth.ptr<int16_t>(y);
      uint8_t* flag = flags_.ptr<uint8_t>(y);
      const uint8_t* previous = previousFlags_.ptr<uint8_t>(y);
      int32_t* counter = counters_.ptr<int32_t>(y);
      for (int x = 0; x < cols; ++x) {
        // A pixel that fails this test keeps its counter as it is and keeps its depth, however
        // high the counter stands.
        if (!(ir[x] >= 0 && ir[x] < lowConfidenceThreshold_ && d[x] < pulsedMaxDepth_)) continue;
        flag[x] = 255;
        // In 64 bits: overridden steps must not overflow the 0-100 counter.
        const int64_t c = counter[x];
        // A newly flagged pixel gains confidence of flicker, while one flagged twice running loses
        // it. With steps of 20 up and 5 down, a counter at 50 goes to 70 after an unflagged frame
        // but to 45 after a flagged one; a threshold of 60 removes the depth only in the first
        // case.
        counter[x] = static_cast<int32_t>(previous[x] == 255 ? std::max<int64_t>(c - decreaseConf_, 0)
                                                              : std::min<int64_t>(c + increaseConf_, 100));
        if (counter[x] >= percentageThreshold_) d[x] = invalidDepth_;
      }
    }
  }
  alignedInfrared.copyTo(previousInfrared_);
  // Saved after the loop, which still needs the older flags. The deep copy keeps the next call's
  // clearing of flags_ from erasing them.
  flags_.copyTo(previousFlags_);
}
