/*
 * Scores how well lit a picture is and how strongly a bright background sets off the foreground,
 * from two brightness histograms split by alpha. Run checks the planes, lets a process-wide frame
 * counter decide whether to call Analyse, and adds the two resulting scores to sums kept by the
 * instance. When the second process-wide counter comes due, it writes the averages and flags to
 * the feedback record and clears the sums. On other calls the record keeps its previous values.
 */
#include "legacy/LightingAnalyzer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {
// Shared by every analyzer of the process: the frame counter of the analysis period and the
// analysis counter of the publication period.
std::atomic<int32_t> frameCounter{1};
std::atomic<int32_t> analysisCounter{1};

// True on every period-th call; the counter counts 1 .. period.
bool PeriodDue(std::atomic<int32_t>& counter, int32_t period) {
  // With period 3 and the counter at 1, two calls raise it to 2 and then 3 and return false; the
  // third finds 3, sets it back to 1 and returns true. With period 1 a counter at 1 is due at
  // once.
  if (counter.load() != period) {
    counter.fetch_add(1);
    return false;
  }
  counter.store(1);
  return true;
}
}  // namespace

LightingAnalyzer::LightingAnalyzer(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("LightingAnalyzer: no configuration");
  CheckPlaneDimensions(width, height, "LightingAnalyzer");
  if (config->lighting_bin_step < 1) throw std::invalid_argument("LightingAnalyzer: bin step below 1");
  width_ = width;
  height_ = height;
  area_ = width * height;
  // A step of 10 gives 255 / 10 + 1 = 26 bins, each 1/26 wide; a step above 255 leaves a single
  // bin.
  binCount_ = 255 / config->lighting_bin_step + 1;
  binWidth_ = 1.0f / float(binCount_);
  foregroundHistogram_ = std::make_unique<Bin[]>(size_t(binCount_));
  backgroundHistogram_ = std::make_unique<Bin[]>(size_t(binCount_));
  // Bin starts are fixed here for good; Analyse clears only the counts.
  for (int i = 0; i < binCount_; ++i)
    foregroundHistogram_[size_t(i)].start = backgroundHistogram_[size_t(i)].start = float(i) * binWidth_;
  alphaCopy_ = std::make_unique<uint8_t[]>(size_t(area_));
  valuePlane_ = std::make_unique<float[]>(size_t(area_));
  config_ = config;
  // Settings of 0 or less act as 1, which also keeps the division by averageCount_ in Run defined.
  analysisInterval_ = std::max(1, config->lighting_interval);
  averageCount_ = std::max(1, config->lighting_average_count);
}

void LightingAnalyzer::ResetPeriodCounters() {
  frameCounter.store(1);
  analysisCounter.store(1);
}

float LightingAnalyzer::Ramp(float x, float lo, float mid, float hi) {
  // mid must lie below hi, as the upper half divides by hi - mid. Ramp(0.6, 0.2, 0.5, 0.7) gives
  // 0.5 + 0.5 * 0.1 / 0.2 = 0.75.
  x = std::clamp(x, lo, hi);
  if (x < mid) return 0.5f * (x - lo) / (mid - lo);
  return 0.5f + 0.5f * (x - mid) / (hi - mid);
}

void LightingAnalyzer::Run(const cv::Mat& colour, const cv::Mat& alpha, vmo::FeedbackRecord& feedback) {
  if (colour.type() != CV_8UC3 || colour.cols != width_ || colour.rows != height_)
    throw std::invalid_argument("LightingAnalyzer: colour is not a BGR picture of the analyzer's size");
  if (alpha.type() != CV_8UC1 || alpha.cols != width_ || alpha.rows != height_)
    throw std::invalid_argument("LightingAnalyzer: alpha is not a one-byte plane of the picture's size");
  if (!PeriodDue(frameCounter, analysisInterval_)) return;
  Analyse(colour, alpha);
  contrastSum_ += contrastScore_;
  brightnessSum_ += brightnessScore_;
  if (!PeriodDue(analysisCounter, averageCount_)) return;

  const float c = contrastSum_ / float(averageCount_);
  const float b = brightnessSum_ / float(averageCount_);
  feedback.contrastAverage = c;
  feedback.brightnessAverage = b;
  // Brightness is reported unless the picture is bright but contrast is very poor: b 0.8 with c
  // 0.2 gives 0.2, with c 0.4 it gives 0.8.
  feedback.value1 = b <= 0.5f ? b : (c < 0.3f ? c : b);
  feedback.flag13 = 0;
  feedback.lowLight = 0;
  // Low light wins over backlight, so at most one of the two flags is set.
  if (b < 0.5f)
    feedback.lowLight = 1;
  else if (c < 0.65f)
    feedback.flag13 = 1;  // backlight
  contrastSum_ = brightnessSum_ = 0.0f;
}

void LightingAnalyzer::Analyse(const cv::Mat& colour, const cv::Mat& alpha) {
  for (int i = 0; i < binCount_; ++i) foregroundHistogram_[size_t(i)].count = backgroundHistogram_[size_t(i)].count = 0;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const uint8_t* a = alpha.ptr<uint8_t>(y);
    uint8_t* copy = alphaCopy_.get() + size_t(y) * size_t(width_);
    float* value = valuePlane_.get() + size_t(y) * size_t(width_);
    for (int x = 0; x < width_; ++x) {
      copy[x] = a[x];
      const float v = float(std::max({c[3 * x], c[3 * x + 1], c[3 * x + 2]})) / 255.0f;
      value[x] = v;
      // A full-scale value of 1.0 would land one past the last bin, index 26 of 26, so it is
      // clamped to 25.
      const int bin = std::min(binCount_ - 1, int(v / binWidth_));
      (a[x] == 255 ? foregroundHistogram_ : backgroundHistogram_)[size_t(bin)].count++;
    }
  }

  const UE_Config& cfg = *config_;
  int64_t bc = 0, fc = 0, top = 0, bright = 0, lit = 0;
  double bgSum = 0, fgSum = 0, lowerSum = 0;
  int64_t lowerCount = 0;
  for (int i = 0; i < binCount_; ++i) {
    const Bin& bg = backgroundHistogram_[size_t(i)];
    const Bin& fg = foregroundHistogram_[size_t(i)];
    bc += bg.count;
    fc += fg.count;
    bgSum += double(bg.count) * bg.start;
    fgSum += double(fg.count) * fg.start;
    // The three brightest bins go to top; the others feed the mean used when few background pixels
    // are bright. With three bins or fewer, lowerCount stays 0.
    if (i >= binCount_ - 3) {
      top += bg.count;
    } else {
      lowerSum += double(bg.count) * bg.start;
      lowerCount += bg.count;
    }
    if (bg.start > cfg.lighting_bright_value) bright += bg.count;
    if (bg.start > cfg.lighting_lit_value) lit += bg.count + fg.count;
  }
  const float bgMean = bc ? float(bgSum / double(bc)) : 0.0f;
  const float fgMean = fc ? float(fgSum / double(fc)) : 0.0f;

  // Without background, or with the background in the top bins but none below them, there is
  // nothing to judge: both count as good contrast.
  if (bc == 0 || float(top) / float(bc) < cfg.lighting_top_share_min) {
    // The second test takes this branch when too few background pixels lie in the top three bins:
    // 50 of 1000 is a share of 0.05, so a minimum of 0.1 gives full contrast.
    contrastScore_ = 1.0f;
  } else if (fc > 0 && bgMean - fgMean < cfg.lighting_contrast_min) {
    // The score drops from 1 towards 0.5 as the background outshines the foreground: a lead of 0.1
    // with a minimum of 0.2 gives 0.75.
    const float e = bgMean - fgMean;
    contrastScore_ = e <= 0.0f ? 1.0f : 1.0f - 0.5f * e / cfg.lighting_contrast_min;
  } else if (float(bright) / float(bc) < cfg.lighting_bright_share) {
    contrastScore_ = lowerCount ? Ramp(float(lowerSum / double(lowerCount)), 0.2f, cfg.lighting_background_mid, 0.7f)
                                : 1.0f;
  } else {
    // Here the background is bright and clearly ahead of the foreground, so the foreground's own
    // mean is the score. A picture without foreground also arrives here and gets 1.
    contrastScore_ = fc ? std::clamp(fgMean, 0.0f, 1.0f) : 1.0f;
  }

  const float litShare = float(lit) / float(area_);
  const float s1 = Ramp(litShare, 0.0f, cfg.lighting_lit_share_mid, 0.8f);
  const float s2 = Ramp(fgMean, 0.2f, cfg.lighting_foreground_mid, 0.6f);
  // Either enough lit pixels overall or a bright foreground is sufficient. Without foreground,
  // fgMean is 0 and s2 is 0.
  brightnessScore_ = std::max(s1, s2);
}
