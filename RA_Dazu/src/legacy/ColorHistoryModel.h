// ColorHistoryModel: per-pixel running background colour statistics in named buffers, with thresholds learned from distortion histograms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "legacy/ColorHistoryBuffers.h"
#include "modules/UE_Module.h"

class ColorClassifyModule;
class UE_Data;
class UE_Data_Factory;
struct UE_Config;
struct userInfo;

class ColorHistoryModel {
public:
  // Registers the ten colour-history buffers at width x height (the threshold record 1 x 1) and
  // reads the bin count, the ranges, the period and the incremental switch from the record (not
  // owned, must outlive the model). Throws std::invalid_argument for a bad size, no record or
  // factory, a bin count outside 1 .. 256 or a period below 1.
  void Init(int width, int height, const UE_Config* config, UE_Data_Factory* factory);
  void Release();

  // One learning step: carries the previous set's history into the current set, forgets it
  // around users whose change flags are set, learns from the background pixels (labels 1 and 4)
  // of the current set's "UEColor_rgb_in" and scales the lighting confidence by the lighting
  // factor. labels: width x height bytes; users' boxes are clipped to the picture. Every buffer
  // taken is marked ready on return, errors included; labels of another size throw
  // std::invalid_argument after the carry-over, so the current set keeps the previous history.
  void Update(std::span<const uint8_t> labels, int64_t frameIndex, std::span<const userInfo> users, UE_Data* current,
              UE_Data* previous, float lightingFactor);
  // Zeroes the model in a set (and the work state) and marks its buffers ready.
  void Reset(UE_Data* set);
  // A classification module writing "roi_colorhistory_classify", tuned by the record.
  UE_ModulePtr<ColorClassifyModule> CreateClassifyModule(UE_Data_Factory* factory) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  const UE_Config* Config() const { return config_; }
  int BinCount() const { return bins_; }
  // The distortion histograms of the last completed pass, as shares of its samples.
  std::span<const float> BrightnessHistogram() const { return {brightnessHistogram_.get(), size_t(bins_)}; }
  std::span<const float> ChromaticityHistogram() const { return {chromaticityHistogram_.get(), size_t(bins_)}; }

  static constexpr const char* kClassifyBuffer = "roi_colorhistory_classify";

private:
  struct Histograms {
    float* brightness;
    float* chromaticity;
    int64_t* samples;
  };

  void Forget(std::span<const uint8_t> labels, std::span<const userInfo> users, const ColorHistoryPlanes& planes);
  void FullUpdate(std::span<const uint8_t> labels, const ColorHistoryBuffers& buffers);
  void IncrementalUpdate(std::span<const uint8_t> labels, const ColorHistoryBuffers& buffers);
  // The sample statistics of pixel j with colour p: state in `planes`, the running distortions
  // read from previousBrightness / previousChromaticity, votes into `histograms`.
  void Sample(const uint8_t* p, size_t j, const ColorHistoryPlanes& planes, const float* previousBrightness,
              const float* previousChromaticity, const Histograms& histograms) const;
  void ComputeThresholds(const Histograms& histograms, ColorHistoryThresholds& thresholds) const;
  void ResetWork();
  ColorHistoryPlanes WorkPlanes() const;

  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
  int32_t bins_ = 0;
  int32_t period_ = 0;
  bool incremental_ = false;
  float brightnessMin_ = 0.0f;
  float chromaticityMin_ = 0.0f;
  float brightnessStep_ = 0.0f;
  float chromaticityStep_ = 0.0f;
  std::unique_ptr<float[]> brightnessHistogram_;
  std::unique_ptr<float[]> chromaticityHistogram_;
  int64_t samples_ = 0;

  // Incremental learning: a frame held for the cycle, its slices, and work copies of the planes.
  std::unique_ptr<uint8_t[]> heldColor_;
  std::unique_ptr<uint8_t[]> heldLabels_;
  int32_t sliceIndex_ = 0;
  int32_t sliceLength_ = 0;
  int32_t sliceBegin_ = 0;
  int32_t sliceEnd_ = 0;
  std::unique_ptr<uint8_t[]> workMean_;
  std::unique_ptr<uint16_t[]> workMeanSquare_;
  std::unique_ptr<uint16_t[]> workVariance_;
  std::unique_ptr<float[]> workVarianceInverse_;
  std::unique_ptr<float[]> workBrightness_;
  std::unique_ptr<float[]> workChromaticity_;
  std::unique_ptr<float[]> workColorConfidence_;
  std::unique_ptr<float[]> workLightingConfidence_;
  std::unique_ptr<uint8_t[]> workValid_;
  std::unique_ptr<float[]> workBrightnessHistogram_;
  std::unique_ptr<float[]> workChromaticityHistogram_;
  ColorHistoryThresholds workThresholds_{};
  int64_t workSamples_ = 0;
};
