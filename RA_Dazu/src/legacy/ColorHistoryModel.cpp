// ColorHistoryModel: full and slice-by-slice learning of the background colour, forgetting near changed users, thresholds.
#include "legacy/ColorHistoryModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/DataFactory.h"
#include "legacy/ColorClassifyModule.h"
#include "legacy/ColorHistoryStatistics.h"
#include "legacy/PlaneChecks.h"
#include "modules/FrameAccess.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

// Labels whose bits say background (1, 4) and person or undecided (2, 8).
constexpr uint8_t kBackgroundBits = 5;
constexpr uint8_t kForegroundBits = 10;

}  // namespace

// Every argument is checked before a buffer is registered or a member changed, so a rejected call
// leaves the model as it was.
void ColorHistoryModel::Init(int width, int height, const UE_Config* config, UE_Data_Factory* factory) {
  CheckPlaneDimensions(width, height, "ColorHistoryModel");
  if (!config) throw std::invalid_argument("ColorHistoryModel: no configuration");
  if (!factory) throw std::invalid_argument("ColorHistoryModel: no buffer factory");
  const int bins = config->color_history_bins;
  if (bins < 1 || bins > 256)
    throw std::invalid_argument("ColorHistoryModel: bin count " + std::to_string(bins) + " outside 1 .. 256");
  const int period = config->color_history_period;
  if (period < 1) throw std::invalid_argument("ColorHistoryModel: period " + std::to_string(period) + " below 1");

  for (int k = 0; k < ColorHistoryBuffers::kCount; ++k) {
    const bool record = k == ColorHistoryBuffers::kThreshold;
    factory->AddBuffer(ColorHistoryBuffers::kNames[size_t(k)],
                       {record ? 1 : width, record ? 1 : height, ColorHistoryBuffers::kTypes[size_t(k)]});
  }

  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  bins_ = bins;
  period_ = period;
  incremental_ = config->color_history_incremental;
  brightnessMin_ = config->brightness_range[0];
  chromaticityMin_ = config->chromaticity_range[0];
  // Width of one histogram bin: a range of -2 .. 2 with 40 bins gives 0.1. Sample divides by it
  // and ComputeThresholds multiplies by it to get back from bin to value.
  brightnessStep_ = (config->brightness_range[1] - config->brightness_range[0]) / float(bins);
  chromaticityStep_ = (config->chromaticity_range[1] - config->chromaticity_range[0]) / float(bins);
  brightnessHistogram_ = std::make_unique<float[]>(size_t(bins));
  chromaticityHistogram_ = std::make_unique<float[]>(size_t(bins));
  samples_ = 0;

  const size_t n = size_t(pixelCount_);
  // make_unique zeroes these arrays, so workValid_ starts at 0 and the first sample of each pixel
  // takes the starting branch of Sample. Without incremental learning they stay null.
  if (incremental_) {
    heldColor_ = std::make_unique<uint8_t[]>(3 * n);
    heldLabels_ = std::make_unique<uint8_t[]>(n);
    workMean_ = std::make_unique<uint8_t[]>(3 * n);
    workMeanSquare_ = std::make_unique<uint16_t[]>(3 * n);
    workVariance_ = std::make_unique<uint16_t[]>(3 * n);
    workVarianceInverse_ = std::make_unique<float[]>(3 * n);
    workBrightness_ = std::make_unique<float[]>(n);
    workChromaticity_ = std::make_unique<float[]>(n);
    workColorConfidence_ = std::make_unique<float[]>(n);
    workLightingConfidence_ = std::make_unique<float[]>(n);
    workValid_ = std::make_unique<uint8_t[]>(n);
    workBrightnessHistogram_ = std::make_unique<float[]>(size_t(bins));
    workChromaticityHistogram_ = std::make_unique<float[]>(size_t(bins));
  }
  workThresholds_ = {};
  workSamples_ = 0;
  sliceIndex_ = period;  // the first step starts a cycle
  // Integer division; the last slice takes the remainder. 10 pixels over a period of 3 give a
  // length of 3 and the slices 0 .. 2, 3 .. 5 and 6 .. 9.
  sliceLength_ = pixelCount_ / period;
  sliceBegin_ = sliceEnd_ = 0;
}

// Move-assigns an empty model: the arrays are freed and config_ is null again, so Update, Reset
// and CreateClassifyModule throw until the next Init.
void ColorHistoryModel::Release() { *this = ColorHistoryModel(); }

// The values must follow the field order of ColorHistoryPlanes; two swapped float planes would
// still compile. The arrays stay owned by the model.
ColorHistoryPlanes ColorHistoryModel::WorkPlanes() const {
  return {workMean_.get(),         workMeanSquare_.get(),         workVariance_.get(),
          workVarianceInverse_.get(), workBrightness_.get(),       workChromaticity_.get(),
          workColorConfidence_.get(), workLightingConfidence_.get(), workValid_.get()};
}

void ColorHistoryModel::Update(std::span<const uint8_t> labels, int64_t frameIndex, std::span<const userInfo> users,
                               UE_Data* current, UE_Data* previous, float lightingFactor) {
  if (!config_) throw std::logic_error("ColorHistoryModel::Update before Init");
  // A local object, so its destructor marks the buffers ready when a later line throws.
  ColorHistoryBuffers buffers(width_, height_);
  buffers.BindAndCopy(current, previous);
  CheckPlaneSize(labels.size(), width_, height_, "ColorHistoryModel::Update", "labels");
  const ColorHistoryPlanes& planes = buffers.Planes();
  // Runs before learning, so a full update that finds a forgotten pixel labelled background starts
  // it afresh from this frame's colour. Both update paths share the planes just carried over.
  Forget(labels, users, planes);
  if (incremental_)
    IncrementalUpdate(labels, buffers);
  else if (frameIndex % period_ == 0)
    FullUpdate(labels, buffers);
  // Applied on every step, also when nothing was learned, so it compounds along the carried
  // history: a factor of 0.9 leaves 0.81 of the confidence after two such steps.
  if (lightingFactor != 1.0f)
    for (int32_t j = 0; j < pixelCount_; ++j)
      if (planes.valid[j]) planes.lightingConfidence[j] *= lightingFactor;
  // `planes` refers to a member of `buffers`, so its pointers are null from here on.
  buffers.Release();
}

// Works in two stages: foreground pixels inside the boxes of changed users become seeds, then
// every valid pixel within the window around a seed loses its history.
void ColorHistoryModel::Forget(std::span<const uint8_t> labels, std::span<const userInfo> users,
                               const ColorHistoryPlanes& planes) {
  const int w = config_->color_history_user_window;
  if (w <= 0) return;  // an empty window forgets nothing
  std::vector<uint8_t> seeds;
  for (const userInfo& u : users) {
    if (!frame_access::UserChanged(u)) continue;
    const frame_access::Box box = frame_access::UserBox(u);
    // Bottom and right are exclusive. A box wholly outside the picture gives an empty range and no
    // seeds.
    const int top = std::max(box.top, 0), bottom = std::min(box.bottom, height_);
    const int left = std::max(box.left, 0), right = std::min(box.right, width_);
    for (int r = top; r < bottom; ++r)
      for (int c = left; c < right; ++c) {
        const size_t j = size_t(r) * width_ + c;
        if (!(labels[j] & kForegroundBits)) continue;
        // Allocated at the first seed, so an empty vector doubles as the sign that there is
        // nothing to forget.
        if (seeds.empty()) seeds.assign(size_t(pixelCount_), 0);
        seeds[j] = 1;
      }
  }
  if (seeds.empty()) return;

  // Pixel (r', c') is forgotten when a seed (r, c) has r - w <= r' < r + w and c - w <= c' < c + w,
  // i.e. a seed row in [r' - w + 1, r' + w], likewise for columns: dilate rows, then columns.
  std::vector<uint8_t> across(size_t(pixelCount_), 0);
  // prefix[c] counts the seeds left of column c, so any span is tested with one subtraction
  // whatever the window. With width 5, a seed in column 2 and w = 1, prefix is 0 0 0 1 1 1:
  // columns 1 and 2 are hit, column 3 gives 1 - 1 = 0.
  std::vector<int32_t> prefix(size_t(width_) + 1);
  for (int r = 0; r < height_; ++r) {
    const uint8_t* s = &seeds[size_t(r) * width_];
    for (int c = 0; c < width_; ++c) prefix[size_t(c) + 1] = prefix[size_t(c)] + s[c];
    uint8_t* a = &across[size_t(r) * width_];
    for (int c = 0; c < width_; ++c) {
      const int lo = std::max(c - w + 1, 0), hi = std::min(c + w, width_ - 1);
      a[c] = prefix[size_t(hi) + 1] - prefix[size_t(lo)] > 0;
    }
  }
  for (int r = 0; r < height_; ++r) {
    const int lo = std::max(r - w + 1, 0), hi = std::min(r + w, height_ - 1);
    for (int c = 0; c < width_; ++c) {
      bool hit = false;
      // Scans at most 2w rows of the row-wise result and stops at the first hit.
      for (int k = lo; k <= hi && !hit; ++k) hit = across[size_t(k) * width_ + c] != 0;
      const size_t j = size_t(r) * width_ + c;
      if (!hit || !planes.valid[j]) continue;
      // The mean square and the variance may keep old values: once the valid flag is 0, the next
      // Sample overwrites both before reading them.
      std::memset(planes.mean + 3 * j, 0, 3);
      std::fill_n(planes.varianceInverse + 3 * j, 3, 0.0f);
      planes.brightness[j] = 0.0f;
      planes.chromaticity[j] = 0.0f;
      planes.colorConfidence[j] = 0.0f;
      planes.lightingConfidence[j] = 0.0f;
      planes.valid[j] = 0;
    }
  }
}

// A valid pixel blends three quarters of its old state with a quarter of the new sample; a pixel
// without history takes the sample as its state. Either way the sample casts one vote in each
// histogram.
void ColorHistoryModel::Sample(const uint8_t* p, size_t j, const ColorHistoryPlanes& planes,
                               const float* previousBrightness, const float* previousChromaticity,
                               const Histograms& histograms) const {
  uint8_t* m = planes.mean + 3 * j;
  uint16_t* s = planes.meanSquare + 3 * j;
  uint16_t* v = planes.variance + 3 * j;
  float* inv = planes.varianceInverse + 3 * j;
  float brightness, chromaticity;
  float gain, residual;
  if (planes.valid[j]) {
    float l1 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      // With m = 100, s = 10000 and p = 120: m becomes (120 + 300) >> 2 = 105, s becomes (14400 +
      // 30000) >> 2 = 11100, and v is 11100 - 105 x 105 = 75. The mean must be updated first, as
      // the variance uses the new one.
      m[k] = uint8_t((p[k] + 3 * m[k]) >> 2);
      s[k] = uint16_t((p[k] * p[k] + 3 * s[k]) >> 2);
      // A steady colour gives 0, and the truncating shifts can even give a negative difference;
      // the lower limit of 1 keeps the inverse finite and positive.
      v[k] = uint16_t(std::clamp(int(s[k]) - int(m[k]) * m[k], 1, 512));
      inv[k] = 1.0f / float(v[k]);
      l1 += std::fabs(float(p[k]) - float(m[k])) * std::sqrt(inv[k]);
    }
    // Lies between 0 and 1 and is 1 when the colour equals the updated mean, so the confidences
    // rise towards 1 only while the colour stays put.
    const float likelihood = std::exp(-0.5f * l1);
    gain = color_history::Gain(p, m, inv);
    residual = color_history::Residual(p, m, inv, gain);
    // The old distortion comes from the caller's array, which in incremental learning is the set's
    // plane and not the work plane written below.
    brightness = 0.75f * previousBrightness[j] + 0.25f * std::fabs(gain - 1.0f);
    chromaticity = 0.75f * previousChromaticity[j] + 0.25f * residual;
    planes.colorConfidence[j] = 0.75f * planes.colorConfidence[j] + 0.25f * likelihood;
    planes.lightingConfidence[j] = 0.75f * planes.lightingConfidence[j] + 0.25f * likelihood;
  } else {
    // The mean equals the colour here, so the gain is 1 and the residual 0, and both distortions
    // start at 0. Confidence also starts at 0 and has to be earned by later samples.
    for (int k = 0; k < 3; ++k) {
      m[k] = p[k];
      s[k] = uint16_t(p[k] * p[k]);
      v[k] = 1;
      inv[k] = 1.0f;
    }
    gain = color_history::Gain(p, m, inv);
    residual = color_history::Residual(p, m, inv, gain);
    brightness = std::fabs(gain - 1.0f);
    chromaticity = residual;
    planes.colorConfidence[j] = 0.0f;
    planes.lightingConfidence[j] = 0.0f;
    planes.valid[j] = 1;
  }
  planes.brightness[j] = brightness;
  planes.chromaticity[j] = chromaticity;

  // The signed gain error is divided by its running size, so one set of thresholds fits quiet and
  // noisy pixels alike; the floor prevents division by a distortion near 0. With a minimum of -2
  // and a step of 0.1, a normalised value of 0.5 lands at 25.
  const float b = ((gain - 1.0f) / std::max(config_->brightness_floor, brightness) - brightnessMin_) / brightnessStep_;
  const float c = (residual / std::max(config_->chromaticity_floor, chromaticity) - chromaticityMin_) / chromaticityStep_;
  // The small offset lifts values that rounding left just below a bin edge, such as 24.999995,
  // into bin 25. Values outside the range go to the end bins, so no vote is lost.
  histograms.brightness[color_history::ClampedBin(std::floor(b + 1e-5f), bins_)] += 1.0f;
  histograms.chromaticity[color_history::ClampedBin(std::floor(c + 1e-5f), bins_)] += 1.0f;
  ++*histograms.samples;
}

// Turns the counts into shares in place, so it must run once per pass, after the last Sample.
void ColorHistoryModel::ComputeThresholds(const Histograms& histograms, ColorHistoryThresholds& thresholds) const {
  // Without samples the divisor is 1 and the shares stay 0, so no running share exceeds a limit
  // from 0 upwards and the thresholds keep their values.
  const float n = *histograms.samples > 0 ? float(*histograms.samples) : 1.0f;
  for (int k = 0; k < bins_; ++k) {
    histograms.brightness[k] /= n;
    histograms.chromaticity[k] /= n;
  }
  const float rate = config_->detection_rate;
  // Moves t a quarter of the way to the start of the first bin where the running share exceeds `share`.
  auto place = [&](const float* h, float share, float step, float min, float& t) {
    float sum = 0.0f;
    for (int k = 0; k < bins_; ++k) {
      sum += h[k];
      // With shares 0.1, 0.2, 0.7 and a rate of 0.8, the lower limit 0.2 is passed in bin 1 and
      // the upper limit 0.8 in bin 2. For a minimum of -1 and a step of 0.5 the targets are -0.5
      // and 0; a lower threshold of 0 then moves to -0.125.
      if (sum > share) {
        t = 0.75f * t + 0.25f * (float(k) * step + min);
        return;
      }
    }
  };
  place(histograms.brightness, 1.0f - rate, brightnessStep_, brightnessMin_, thresholds.lo);
  place(histograms.brightness, rate, brightnessStep_, brightnessMin_, thresholds.hi);
  place(histograms.chromaticity, rate, chromaticityStep_, chromaticityMin_, thresholds.cd);
}

// Learns the whole picture in one call, writing straight into the current set. The thresholds move
// on from the values carried over from the previous set.
void ColorHistoryModel::FullUpdate(std::span<const uint8_t> labels, const ColorHistoryBuffers& buffers) {
  std::fill_n(brightnessHistogram_.get(), bins_, 0.0f);
  std::fill_n(chromaticityHistogram_.get(), bins_, 0.0f);
  samples_ = 0;
  const Histograms h{brightnessHistogram_.get(), chromaticityHistogram_.get(), &samples_};
  const ColorHistoryPlanes& planes = buffers.Planes();
  const uint8_t* color = buffers.Color();
  // The same planes serve as old and new distortions; that works because Sample reads a pixel's
  // old value before storing the new one.
  for (int32_t j = 0; j < pixelCount_; ++j)
    if (labels[size_t(j)] & kBackgroundBits) Sample(color + 3 * size_t(j), size_t(j), planes, planes.brightness,
                                                    planes.chromaticity, h);
  ComputeThresholds(h, *buffers.Thresholds());
}

// Spreads one pass over period_ calls. Samples go into the work copies, and the set's planes
// receive the result only when the last slice is done, so readers never see a half-learned
// picture.
void ColorHistoryModel::IncrementalUpdate(std::span<const uint8_t> labels, const ColorHistoryBuffers& buffers) {
  const size_t n = size_t(pixelCount_);
  if (sliceIndex_ >= period_) {
    sliceIndex_ = 0;
    // The colour and labels are copied because the cycle outlasts this call and its buffers; every
    // slice then learns from the same frame. Update has already checked the label size that this
    // copy relies on.
    std::memcpy(heldColor_.get(), buffers.Color(), 3 * n);
    std::memcpy(heldLabels_.get(), labels.data(), n);
    std::fill_n(workBrightnessHistogram_.get(), bins_, 0.0f);
    std::fill_n(workChromaticityHistogram_.get(), bins_, 0.0f);
    workSamples_ = 0;
  }
  sliceBegin_ = sliceIndex_ * sliceLength_;
  // The last slice runs to the end of the picture, which covers the remainder of the division.
  sliceEnd_ = sliceIndex_ + 1 == period_ ? pixelCount_ : sliceBegin_ + sliceLength_;
  const Histograms h{workBrightnessHistogram_.get(), workChromaticityHistogram_.get(), &workSamples_};
  const ColorHistoryPlanes work = WorkPlanes();
  const ColorHistoryPlanes& planes = buffers.Planes();
  for (int32_t j = sliceBegin_; j < sliceEnd_; ++j)
    if (heldLabels_[size_t(j)] & kBackgroundBits)
      Sample(heldColor_.get() + 3 * size_t(j), size_t(j), work, planes.brightness, planes.chromaticity, h);
  // After the last slice the index equals period_, which makes the next call hold a new frame.
  ++sliceIndex_;
  // Until the cycle ends the set keeps the history carried over from the previous one.
  if (sliceEnd_ != pixelCount_) return;

  // workThresholds_ lives on between cycles, so the quarter step starts from the model's own last
  // value, not from the record in the set.
  ComputeThresholds(h, workThresholds_);
  // Copied, not swapped: the work planes remain the running state that the next cycle continues
  // from.
  std::memcpy(planes.mean, work.mean, 3 * n);
  std::memcpy(planes.meanSquare, work.meanSquare, 3 * n * sizeof(uint16_t));
  std::memcpy(planes.variance, work.variance, 3 * n * sizeof(uint16_t));
  std::memcpy(planes.varianceInverse, work.varianceInverse, 3 * n * sizeof(float));
  std::memcpy(planes.brightness, work.brightness, n * sizeof(float));
  std::memcpy(planes.chromaticity, work.chromaticity, n * sizeof(float));
  std::memcpy(planes.colorConfidence, work.colorConfidence, n * sizeof(float));
  std::memcpy(planes.lightingConfidence, work.lightingConfidence, n * sizeof(float));
  std::memcpy(planes.valid, work.valid, n);
  // The histogram accessors read these arrays, so they change only with a completed pass; the work
  // histograms are cleared when the next cycle starts.
  std::copy_n(workBrightnessHistogram_.get(), bins_, brightnessHistogram_.get());
  std::copy_n(workChromaticityHistogram_.get(), bins_, chromaticityHistogram_.get());
  samples_ = workSamples_;
  *buffers.Thresholds() = workThresholds_;
}

void ColorHistoryModel::ResetWork() {
  const size_t n = size_t(pixelCount_);
  // The work arrays are allocated together in Init, so testing one of them covers all.
  if (!workMean_) return;
  std::fill_n(workMean_.get(), 3 * n, uint8_t(0));
  std::fill_n(workMeanSquare_.get(), 3 * n, uint16_t(0));
  std::fill_n(workVariance_.get(), 3 * n, uint16_t(0));
  std::fill_n(workVarianceInverse_.get(), 3 * n, 0.0f);
  std::fill_n(workBrightness_.get(), n, 0.0f);
  std::fill_n(workChromaticity_.get(), n, 0.0f);
  std::fill_n(workColorConfidence_.get(), n, 0.0f);
  std::fill_n(workLightingConfidence_.get(), n, 0.0f);
  std::fill_n(workValid_.get(), n, uint8_t(0));
  std::fill_n(workBrightnessHistogram_.get(), bins_, 0.0f);
  std::fill_n(workChromaticityHistogram_.get(), bins_, 0.0f);
  workThresholds_ = {};
  workSamples_ = 0;
}

// Clears the set, the histograms and, in incremental mode, the work copies, which would otherwise
// bring the old history back at the end of a cycle. An Update that names a different previous set
// overwrites the zeroes with that set's history.
void ColorHistoryModel::Reset(UE_Data* set) {
  if (!config_) throw std::logic_error("ColorHistoryModel::Reset before Init");
  ColorHistoryBuffers buffers(width_, height_);
  buffers.Bind(set);
  buffers.Zero();
  std::fill_n(brightnessHistogram_.get(), bins_, 0.0f);
  std::fill_n(chromaticityHistogram_.get(), bins_, 0.0f);
  samples_ = 0;
  if (incremental_) ResetWork();
  buffers.Release();
}

// Passes on the same two floors that Sample divides by; the limits come from the record, hence the
// need for Init.
UE_ModulePtr<ColorClassifyModule> ColorHistoryModel::CreateClassifyModule(UE_Data_Factory* factory) const {
  if (!config_) throw std::logic_error("ColorHistoryModel::CreateClassifyModule before Init");
  auto module = MakeModule<ColorClassifyModule>(factory, kClassifyBuffer);
  module->minConfidence = config_->classify_min_confidence;
  module->brightnessFloor = config_->brightness_floor;
  module->chromaticityFloor = config_->chromaticity_floor;
  module->minRegionSize = config_->classify_min_region;
  return module;
}
