// GrabCutColorModels: creating, updating and looking up the global and regional colour model pairs.
#include "legacy/GrabCutColorModels.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {
// Labels that feed the foreground models; the background mask 5 combines bits 1 and 4.
constexpr uint8_t kForegroundMask = 8;
constexpr uint8_t kBackgroundMask = 5;
}  // namespace

// Everything is built in a local object and moved in at the end, so an exception while building
// leaves the existing models as they were.
void GrabCutColorModels::Init(int width, int height, const UE_Config* config) {
  CheckPlaneDimensions(width, height, "GrabCutColorModels");
  if (!config) throw std::invalid_argument("GrabCutColorModels: no configuration");
  const int g = config->color_model_grid;
  // Guarantees cells of at least 1 x 1 pixel, which CellOf relies on when it divides by the cell
  // size. Without regional models the grid is not used and not checked.
  if (config->color_model_regional && (g < 1 || g > width || g > height))
    throw std::invalid_argument("GrabCutColorModels: grid " + std::to_string(g) + " does not fit " +
                                std::to_string(width) + "x" + std::to_string(height));
  GrabCutColorModels models;
  models.config_ = config;
  models.width_ = width;
  models.height_ = height;
  models.pixelCount_ = width * height;
  models.grid_ = g;
  // Foreground and background are created together; Lookup tests only the foreground model before
  // reading both.
  if (config->color_model_global) {
    models.globalForeground_ = std::make_unique<ColorHistogram3D>();
    models.globalForeground_->Init(width, height, config->color_model_global_bins, config);
    models.globalBackground_ = std::make_unique<ColorHistogram3D>();
    models.globalBackground_->Init(width, height, config->color_model_global_bins, config);
  }
  if (config->color_model_regional) {
    // Rounded down, with the remainder left to the last cell: width 640 and grid 7 give cells of
    // 91 columns, and the last one covers 546 to 639.
    models.cellWidth_ = width / g;
    models.cellHeight_ = height / g;
    const size_t cells = size_t(g) * size_t(g);
    models.regionalForeground_.resize(cells);
    models.regionalBackground_.resize(cells);
    for (size_t k = 0; k < cells; ++k) {
      // Each cell's model gets the size of the whole picture, since UpdateRegions hands it the
      // full planes with bounds in picture coordinates.
      models.regionalForeground_[k].Init(width, height, config->color_model_regional_bins, config);
      models.regionalBackground_[k].Init(width, height, config->color_model_regional_bins, config);
    }
  }
  *this = std::move(models);
  Reset();
}

// Empties the models but keeps them and their configuration; pairs that were not configured are
// skipped.
void GrabCutColorModels::Reset() {
  if (globalForeground_) globalForeground_->Reset();
  if (globalBackground_) globalBackground_->Reset();
  for (auto& m : regionalForeground_) m.Reset();
  for (auto& m : regionalBackground_) m.Reset();
}

// Move-assigning an empty object frees the models, and Update needs another Init afterwards.
void GrabCutColorModels::Release() { *this = GrabCutColorModels(); }

// Incremental mode works on every call and ignores the frame index. Otherwise the models are
// rebuilt only when the remainder is 1: with period 30, on frames 1, 31 and 61.
void GrabCutColorModels::Update(std::span<const uint8_t> color, std::span<const uint8_t> labels, int64_t frameIndex) {
  if (!config_) throw std::logic_error("GrabCutColorModels::Update before Init");
  const int period = config_->color_model_period;
  // Checked first because the period is a divisor below and the slice count in incremental mode.
  if (period < 1) throw std::invalid_argument("GrabCutColorModels: period " + std::to_string(period) + " below 1");
  if (config_->color_model_incremental)
    UpdateIncremental(color, labels);
  else if (frameIndex % period == 1)
    UpdateFull(color, labels);
}

void GrabCutColorModels::UpdateFull(std::span<const uint8_t> color, std::span<const uint8_t> labels) {
  if (globalForeground_) globalForeground_->Update(color, labels, kForegroundMask);
  if (globalBackground_) globalBackground_->Update(color, labels, kBackgroundMask);
  UpdateRegions(color, labels);
}

// Only the global pair is given the slice count; the regional models go through the same
// UpdateRegions call as in a full update.
void GrabCutColorModels::UpdateIncremental(std::span<const uint8_t> color, std::span<const uint8_t> labels) {
  const int slices = config_ ? config_->color_model_period : 0;
  if (globalForeground_) globalForeground_->UpdateIncremental(color, labels, kForegroundMask, slices);
  if (globalBackground_) globalBackground_->UpdateIncremental(color, labels, kBackgroundMask, slices);
  UpdateRegions(color, labels);
}

void GrabCutColorModels::UpdateRegions(std::span<const uint8_t> color, std::span<const uint8_t> labels) {
  // No regional models were configured, so there are no cells to visit.
  if (regionalForeground_.empty()) return;
  for (int i = 0; i < grid_; ++i)
    for (int j = 0; j < grid_; ++j) {
      // The last row and column of cells reach the picture's edge, where lookups clamp to them.
      const int r0 = cellHeight_ * i, r1 = i + 1 == grid_ ? height_ : cellHeight_ * (i + 1);
      // The end of one cell is the start of the next, so the cells cover the picture without gaps
      // or overlap.
      const int c0 = cellWidth_ * j, c1 = j + 1 == grid_ ? width_ : cellWidth_ * (j + 1);
      // Row by row, the same order as CellOf; the two must agree or Lookup would read another
      // cell's model.
      const size_t cell = size_t(i) * grid_ + j;
      regionalForeground_[cell].UpdateRegion(color, labels, kForegroundMask, r0, r1, c0, c1);
      regionalBackground_[cell].UpdateRegion(color, labels, kBackgroundMask, r0, r1, c0, c1);
    }
}

// The clamp sends the leftover pixels to the last cell, matching UpdateRegions. With cells of 91
// columns and grid 7, column 639 gives 7 and is clamped to 6. Call it only when regional models
// exist, as the cell sizes are set only then.
int GrabCutColorModels::CellOf(int column, int row) const {
  const int i = std::clamp(row / cellHeight_, 0, grid_ - 1);
  const int j = std::clamp(column / cellWidth_, 0, grid_ - 1);
  return i * grid_ + j;
}

// Likelihoods of a pair that is not configured keep the default values of ColorModelLikelihoods.
ColorModelLikelihoods GrabCutColorModels::Lookup(int column, int row, uint32_t color) const {
  ColorModelLikelihoods l;
  if (globalForeground_) {
    l.globalForeground = globalForeground_->Lookup(color);
    l.globalBackground = globalBackground_->Lookup(color);
  }
  if (!regionalForeground_.empty()) {
    const size_t cell = size_t(CellOf(column, row));
    l.regionalForeground = regionalForeground_[cell].Lookup(color);
    l.regionalBackground = regionalBackground_[cell].Lookup(color);
  }
  return l;
}
