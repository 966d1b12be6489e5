// MeanColorStage: soft alpha of the still-uncertain pixels by closed-form matting at half the processing size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "legacy/PcgSolver.h"
#include "modules/IntegralImage.h"

class ColorHistoryModel;
class UE_Data;
struct UE_Config;

class MeanColorStage {
public:
  struct FreePixel {
    int32_t index;
    int32_t row;
    int32_t column;
    float diagonal;
  };
  static constexpr int kStatsSize = 12;   // mean B, G, R, then the inverse covariance row by row
  static constexpr float kPriorWeight = 20.0f;

  // width, height: the processing size, 2 x 2 or more (std::invalid_argument otherwise, and for
  // a null configuration).
  MeanColorStage(int width, int height, const UE_Config* config);

  // rgb: processing-size BGR; labels: processing-size label map. With color_history_enable,
  // reads "colorhistory_mean" of `current` (waiting for it). Leaves the alpha in `mask`;
  // returns 0. Planes are checked against the size first (std::invalid_argument).
  int Run(std::span<const uint8_t> rgb, std::span<const uint8_t> labels, const ColorHistoryModel* colorHistory,
          UE_Data* current, UE_Data* previous);

  void Downsample(const uint8_t* rgb, const uint8_t* labels);
  void ClearSystem();
  // Prior weight of a colour at sum-of-channels distance from the history mean.
  float ColorPrior(int distance) const;
  // One window's term of the pair weight: colours scaled to 0..1, stats of the window.
  static float PairWeight(const float* colourP, const float* colourQ, const float* stats);

  const UE_Config* config = nullptr;
  int32_t halfWidth = 0;
  int32_t halfHeight = 0;
  int32_t halfArea = 0;
  int32_t processingWidth = 0;
  int32_t processingHeight = 0;
  int32_t processingArea = 0;
  std::vector<uint8_t> halfColor;
  std::vector<uint8_t> halfLabels;
  std::vector<uint8_t> halfAlpha;
  std::vector<uint8_t> mask;
  PcgSolver solver;
  std::vector<float> solution;
  std::vector<int32_t> columns;
  std::vector<float> coefficients;
  std::vector<float> rightHandSide;
  IntegralImage uncertainCounts;
  std::vector<FreePixel> freePixels;
  int32_t freeCount = 0;
  std::vector<float> windowStats;
  std::vector<int32_t> freeIndex;
  int32_t statsRadius = 1;
  int32_t neighbourRadius = 2;
  int32_t windowPixels = 9;
  int32_t shift = 1;

private:
  void CollectFreePixels();
  void WindowStatistics(int row, int column);
  void BuildRow(int k, const uint8_t* historyMean);
  void Upsample();
  bool Inside(int row, int column) const {
    return row > 2 && row < halfHeight - 2 && column > 2 && column < halfWidth - 2;
  }
};
