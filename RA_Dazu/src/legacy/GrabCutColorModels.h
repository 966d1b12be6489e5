// GrabCutColorModels: global and per-grid-cell foreground and background colour models for the legacy colour graph cut.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "legacy/ColorHistogram3D.h"

struct UE_Config;

// Likelihoods of one colour; an absent model gives 0.
struct ColorModelLikelihoods {
  float globalForeground = 0.0f;
  float globalBackground = 0.0f;
  float regionalForeground = 0.0f;
  float regionalBackground = 0.0f;
};

class GrabCutColorModels {
public:
  // Creates the global pair and/or the g x g regional pairs the record enables (not owned) and
  // resets them. Throws std::invalid_argument for a bad size, no record, a bin count outside
  // 1 .. 256, or, with regional models, a grid below 1 or larger than the picture. A grid that
  // does not divide the size gives the remainder to the last row and column of cells.
  void Init(int width, int height, const UE_Config* config);
  void Reset();
  void Release();

  // One frame (colour width x height x 3 bytes, labels width x height): incremental learning, or
  // a full update on frames whose index mod the period is 1. Pictures of another size and a
  // period below 1 throw std::invalid_argument.
  void Update(std::span<const uint8_t> color, std::span<const uint8_t> labels, int64_t frameIndex);
  void UpdateFull(std::span<const uint8_t> color, std::span<const uint8_t> labels);
  void UpdateIncremental(std::span<const uint8_t> color, std::span<const uint8_t> labels);

  // Colour packed B | G << 8 | R << 16 at (column, row).
  ColorModelLikelihoods Lookup(int column, int row, uint32_t color) const;

  int Grid() const { return grid_; }
  const ColorHistogram3D* GlobalForeground() const { return globalForeground_.get(); }
  const ColorHistogram3D* GlobalBackground() const { return globalBackground_.get(); }
  // Regional models by cell index row x g + column; empty when disabled.
  const std::vector<ColorHistogram3D>& RegionalForeground() const { return regionalForeground_; }
  const std::vector<ColorHistogram3D>& RegionalBackground() const { return regionalBackground_; }

private:
  void UpdateRegions(std::span<const uint8_t> color, std::span<const uint8_t> labels);
  int CellOf(int column, int row) const;

  std::unique_ptr<ColorHistogram3D> globalForeground_;
  std::unique_ptr<ColorHistogram3D> globalBackground_;
  std::vector<ColorHistogram3D> regionalForeground_;
  std::vector<ColorHistogram3D> regionalBackground_;
  int32_t grid_ = 0;
  int32_t cellWidth_ = 0;
  int32_t cellHeight_ = 0;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
