// LightingCheck: the legacy engine's scene feedback (lighting and the user's presence), kept in
// the feedback record the engine hands out.
#pragma once

#include <cstdint>
#include <span>

#include "frames/FeedbackRecord.h"
#include "legacy/LightingAnalyzer.h"
#include "legacy/PresenceAnalyzer.h"

namespace cv {
class Mat;
}
struct UE_Config;
struct userInfo;

class LightingCheck {
public:
  // width, height: the full colour size. config is not owned. Throws std::invalid_argument for
  // no record or a bad size.
  LightingCheck(int width, int height, const UE_Config* config);

  // colour: CV_8UC3 and alpha: CV_8UC1 of the colour size; depth: CV_16SC1 of its own size.
  // Planes of another kind: std::invalid_argument, the record untouched.
  void Run(const cv::Mat& colour, const cv::Mat& depth, const cv::Mat& alpha, std::span<const userInfo> users);
  // Clears the per-frame presence flags.
  void ResetFeedback();

  const vmo::FeedbackRecord* feedback() const { return &feedback_; }
  const LightingAnalyzer& Lighting() const { return lightingAnalyzer_; }
  const PresenceAnalyzer& Presence() const { return presenceAnalyzer_; }

private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  LightingAnalyzer lightingAnalyzer_;
  PresenceAnalyzer presenceAnalyzer_;
  vmo::FeedbackRecord feedback_;
  const UE_Config* config_ = nullptr;
};
