// DepthConfidenceFilter: invalidates depth it does not trust (a limit, the local variance, the
// infrared brightness) and later demotes doubtful user pixels of the region map.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "modules/IntegralImage.h"

struct UE_Config;
struct DepthView;
class Frame;
class GrabCutColorModels;
class UserDetector;

class DepthConfidenceFilter {
public:
  // Pixel classes.
  static constexpr int32_t kInvalid = -1;
  static constexpr int32_t kFar = 0;
  static constexpr int32_t kNearDark = 1;
  static constexpr int32_t kNearBright = 2;  // confident

  // Every work array for width x height: classes 0, confidences 1. Throws std::invalid_argument
  // for no record (not owned) or a bad size.
  void Init(int width, int height, const UE_Config* config);
  void Release();
  // Clips depths past depth_clip to -1 and, with confidence_classify, classifies every pixel.
  // Throws std::invalid_argument for a view of another size, std::logic_error before Init.
  void Run(DepthView& view);
  // After the density filter: near-but-dark pixels marked 8 become 2, except inside the head box
  // of every user whose head was found. Throws std::invalid_argument for a map of another size.
  void ApplyToLabels(std::span<uint8_t> depthRoi, const UserDetector& detector);
  // Near-but-dark pixels marked 8 become 2.
  void DemoteDoubtful(std::span<uint8_t> depthRoi) const;
  // Decides near-but-dark pixels by the colour models' global likelihoods at their colour
  // position. The frame must carry colour, a colour-coordinate map at the full depth size and a
  // colour size.
  void ColourCheck(const Frame& frame, const GrabCutColorModels& models);
  // The colour (B, G, R) the colour-coordinate map gives depth pixel (x, y); false when its
  // coordinates are negative.
  bool SampleColour(const Frame& frame, int x, int y, uint8_t colour[3]) const;

  std::span<const int32_t> Classes() const { return {classes_.get(), size_t(area_)}; }
  std::span<int32_t> Classes() { return {classes_.get(), size_t(area_)}; }
  std::span<const float> Confidence() const { return {confidence_.get(), size_t(area_)}; }
  // The local depth variance of the last classification, per pixel.
  std::span<const float> Variance() const { return {localVariance_.get(), size_t(area_)}; }

private:
  void CheckReady(const char* who) const;
  void LocalStatistics(std::span<const int16_t> depth, int radius);
  void CountConfident();
  void CheckColourFrame(const Frame& frame) const;

  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  std::unique_ptr<int32_t[]> classes_;
  std::unique_ptr<float[]> confidence_;
  int32_t meanRadius_ = 0;
  int32_t colourRadius_ = 0;
  int32_t colourRadiusSquared_ = 0;
  // Summed-area tables of the depths and of their squares with a zero first row and column; 64
  // bits, as squared depths of an ordinary scene pass 32 bits within a few pixels.
  std::unique_ptr<int64_t[]> depthSums_;
  std::unique_ptr<int64_t[]> squareSums_;
  std::unique_ptr<float[]> localMean_;
  std::unique_ptr<float[]> localMeanOfSquares_;
  std::unique_ptr<float[]> localVariance_;
  IntegralImage boxCounter_;
  std::unique_ptr<uint8_t[]> savedClasses_;
};
