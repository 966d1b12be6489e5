// HairHueModel: a per-user hair colour model of the legacy pipeline: the dominant hue of the
// uncertain pixels around the head that is not the head's own, as a mean and a variance.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "users/LegacyUserInfo.h"

class UE_Data;
struct UE_Config;

class HairHueModel {
public:
  static constexpr int kUserSlots = 10;  // user ids 0..9; others are skipped

  struct HueStats {
    float variance = 0.0f;
    float mean = 0.0f;
    bool learnt = false;
  };

  // Throws std::invalid_argument for a size below 1 x 1 (or too large), fewer than one hue bin or
  // a suppression divisor below 1. The configuration is not owned.
  HairHueModel(int width, int height, const UE_Config& config);

  // Copies width x height bytes (8 = head); std::invalid_argument for another size.
  void SetHeadLabels(std::span<const uint8_t> headLabels);
  // The per-frame entry: learns every user with a head window each time the frame counter reaches
  // hair_hue_interval. Reads "roi_prepareregions_output" of the set (waiting for it). 0; -1 when
  // that buffer never became ready, has another size, or a plane has another size.
  int Update(const uint8_t* bgr, std::span<const uint8_t> labels, const std::vector<userInfo>& users, UE_Data* data);
  // Learns every user with a valid head window from the last region map and label map.
  int UpdateAll(const uint8_t* bgr, const std::vector<userInfo>& users);
  // 0 when a hair hue was found (peak bin in PeakBin()), 1 otherwise.
  int LearnUser(const uint8_t* bgr, const userInfo& user);
  // The user's mean and variance from the candidates of that bin; 0, or -1 when none falls in it.
  int MeasurePeak(const uint8_t* bgr, const userInfo& user, int bin);
  bool HasModel(int32_t id) const;
  // Copies the labels and marks pixels of the user's hair hue 2 inside rows top..bottom - 1 and
  // columns left..right - 1 (clipped to the planes).
  void Grow(const uint8_t* bgr, std::span<const uint8_t> labels, int32_t id, int left, int right, int top,
            int bottom);
  // Gaussian hue likelihood of the uncertain pixels inside the last Grow rectangle; a user whose
  // variance is 0 has none and leaves every likelihood 0.
  void ComputeLikelihood(const uint8_t* bgr, int32_t id);

  static float Hue(int red, int green, int blue);
  static void SaturationValue(int red, int green, int blue, float& saturation, float& value);
  static void HueSaturation(int red, int green, int blue, float& hue, float& saturation);

  // A user id outside the slots reads as an empty slot.
  HueStats Stats(int32_t id) const;
  std::span<const float> HairHistogram(int32_t id) const;
  std::span<const float> HeadHistogram(int32_t id) const;
  std::span<const uint8_t> GrownLabels() const { return grownLabels_; }
  std::span<const float> Likelihood() const { return likelihood_; }
  int PeakBin() const { return peakBin_; }
  int FrameCounter() const { return frameCounter_; }
  int Bin(float hue) const;

private:
  bool Candidate(size_t i) const;
  float PixelHue(const uint8_t* bgr, size_t i) const { return Hue(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]); }

  const UE_Config& config_;
  const uint8_t* regionMap_ = nullptr;  // the current frame's, borrowed
  std::vector<uint8_t> headLabels_;
  const uint8_t* labels_ = nullptr;  // borrowed
  int32_t searchTop_ = 0, searchBottom_ = 0, searchLeft_ = 0, searchRight_ = 0;
  int32_t growTop_ = 0, growBottom_ = 0, growLeft_ = 0, growRight_ = 0;
  std::vector<uint8_t> grownLabels_;
  int32_t frameCounter_ = 0;
  int32_t width_ = 0, height_ = 0, pixelCount_ = 0;
  std::vector<float> likelihood_;
  std::array<std::vector<float>, kUserSlots> hairHist_;
  std::array<std::vector<float>, kUserSlots> headHist_;
  int32_t bins_ = 0;
  float binWidth_ = 0.0f;
  int32_t suppressHalfWidth_ = 0;
  int32_t peakBin_ = 0;
  std::array<HueStats, kUserSlots> userStats_{};
};
