// PixelWiseHistory: per pixel, rings of the last colours seen on the person and on the background;
// each new colour is weighted by a kernel density comparison against both rings of its
// neighbourhood. Engines add it explicitly (no factory name).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modules/NodeWeightModule.h"

class PixelWiseHistory : public NodeWeightModule {
public:
  static constexpr int kMaxHistoryLength = 256;  // the write positions are single bytes

  // Reads "height" (540), "width" (960), "history_length" (1), "radius" (2) and "sigma" (1.0).
  // Throws std::invalid_argument for a size below 1, a history length outside 1..256, a negative
  // radius or a sigma that is not positive; boost::bad_lexical_cast for malformed text.
  explicit PixelWiseHistory(const ParamMap& params);

  // Writes the pixel's colour into its foreground ring where the alpha is non-zero, else into its
  // background ring. A frame whose planes are not the configured size is skipped.
  void update(const vmo::Frame& frame) override;
  // W += (F - B) / history_length, F and B the kernel sums over the neighbourhood's rings.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;

  // Ring entry j of pixel i (row-major), BGR.
  const uint8_t* ForegroundEntry(int pixel, int j) const { return &fgRings_[Entry(pixel, j)]; }
  const uint8_t* BackgroundEntry(int pixel, int j) const { return &bgRings_[Entry(pixel, j)]; }
  uint8_t ForegroundPosition(int pixel) const { return fgPositions_[static_cast<size_t>(pixel)]; }
  uint8_t BackgroundPosition(int pixel) const { return bgPositions_[static_cast<size_t>(pixel)]; }

  int height;
  int width;
  int history_length;
  float sigma;
  int radius;

private:
  size_t Entry(int pixel, int j) const {
    return (static_cast<size_t>(pixel) * static_cast<size_t>(history_length) + static_cast<size_t>(j)) * 3;
  }
  // Logs and returns false when a plane would be indexed outside its data.
  bool FrameFits(const vmo::Frame& frame, const vmo::HetMem* weights) const;

  std::vector<uint8_t> fgRings_;
  std::vector<uint8_t> bgRings_;
  std::vector<uint8_t> fgPositions_;
  std::vector<uint8_t> bgPositions_;
  std::array<float, 256> kernel_{};
};
