// LightingAnalyzer: low-light and backlight judgement from the brightness of foreground and
// background pixels, analysed every few frames and published as averages.
#pragma once

#include <cstdint>
#include <memory>

#include "frames/FeedbackRecord.h"

namespace cv {
class Mat;
}
struct UE_Config;

class LightingAnalyzer {
public:
  struct Bin {
    int32_t count = 0;
    float start = 0.0f;
  };

  // config is not owned. Throws std::invalid_argument for no record or a bad size.
  LightingAnalyzer(int width, int height, const UE_Config* config);

  // colour: CV_8UC3 and alpha: CV_8UC1 (255 foreground), both width x height, else
  // std::invalid_argument before anything changes. Counts the process-wide periods, analyses on
  // every lighting_interval-th call and publishes every lighting_average_count-th analysis.
  void Run(const cv::Mat& colour, const cv::Mat& alpha, vmo::FeedbackRecord& feedback);

  // x clipped to [lo, hi], then lo -> 0, mid -> 0.5, hi -> 1 piecewise linearly.
  static float Ramp(float x, float lo, float mid, float hi);
  // Both period counters back to 1, as in a fresh process (tests).
  static void ResetPeriodCounters();

  float ContrastScore() const { return contrastScore_; }
  float BrightnessScore() const { return brightnessScore_; }
  int BinCount() const { return binCount_; }

private:
  void Analyse(const cv::Mat& colour, const cv::Mat& alpha);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  float binWidth_ = 0.0f;
  int32_t binCount_ = 0;
  std::unique_ptr<Bin[]> foregroundHistogram_;
  std::unique_ptr<Bin[]> backgroundHistogram_;
  std::unique_ptr<uint8_t[]> alphaCopy_;
  std::unique_ptr<float[]> valuePlane_;
  const UE_Config* config_ = nullptr;
  int32_t analysisInterval_ = 1;
  int32_t averageCount_ = 1;
  float contrastSum_ = 0.0f;
  float brightnessSum_ = 0.0f;
  float contrastScore_ = 0.0f;
  float brightnessScore_ = 0.0f;
};
