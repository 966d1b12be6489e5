/*
 * Puts a pixel's previous label back where the region labels left it undecided, its colour barely
 * moved and its neighbourhood mixes foreground with other labels. For each frame SetRegionLabels
 * delivers the labels from before the cut, then Stabilize corrects the final ones in place and
 * keeps them with the colours for the next frame. The corrected labels are what is kept, so a held
 * label can last over many frames.
 */
#include "legacy/LabelStabilizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {
constexpr uint8_t kStableUncertain = 2;
constexpr uint8_t kStableForeground = 8;
}  // namespace

LabelStabilizer::LabelStabilizer(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("LabelStabilizer: no configuration");
  CheckPlaneDimensions(width, height, "LabelStabilizer");
  if (config->label_hold_radius < 0) throw std::invalid_argument("LabelStabilizer: negative radius");
  const size_t n = size_t(width) * size_t(height);
  // Zeroed so that a frame without SetRegionLabels restores nothing.
  regionLabels_ = std::make_unique<uint8_t[]>(n);
  previousLabels_ = std::make_unique<uint8_t[]>(n);
  previousColour_ = std::make_unique<uint8_t[]>(n * 3);
  currentLabels_ = std::make_unique<uint8_t[]>(n);
  radius_ = config->label_hold_radius;
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = int32_t(n);
}

void LabelStabilizer::SetRegionLabels(std::span<const uint8_t> labels) {
  CheckPlaneSize(labels.size(), width_, height_, "LabelStabilizer::SetRegionLabels", "labels");
  // The copy stays in force until the next call, so a frame that skips this step is judged by the
  // older labels.
  std::memcpy(regionLabels_.get(), labels.data(), labels.size());
}

void LabelStabilizer::Stabilize(std::span<const uint8_t> colour, std::span<uint8_t> labels) {
  if (colour.size() % 3) throw std::invalid_argument("LabelStabilizer::Stabilize: colour is not 3 bytes per pixel");
  CheckPlaneSize(colour.size() / 3, width_, height_, "LabelStabilizer::Stabilize", "colour");
  CheckPlaneSize(labels.size(), width_, height_, "LabelStabilizer::Stabilize", "labels");
  const size_t n = size_t(pixelCount_);
  if (hasPrevious_) {
    // Counts read this copy, so the result does not depend on the visiting order.
    std::memcpy(currentLabels_.get(), labels.data(), n);
    // Read from the record on every call, so a change there acts on the next frame, unlike the
    // radius.
    const int maxDifference = config_->label_hold_colour_difference;
    const int r = radius_;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const size_t i = size_t(y) * size_t(width_) + size_t(x);
        if (regionLabels_[i] != kStableUncertain || labels[i] == previousLabels_[i]) continue;
        const uint8_t* c = &colour[3 * i];
        const uint8_t* p = &previousColour_[3 * i];
        // The sum over three channels runs from 0 to 765. Colours (100, 120, 90) and (103, 118,
        // 90) differ by 5, which a limit of 5 already rejects.
        const int d = std::abs(c[0] - p[0]) + std::abs(c[1] - p[1]) + std::abs(c[2] - p[2]);
        if (d >= maxDifference) continue;
        // The window reaches one row and column further up-left than down-right.
        const int y0 = std::max(0, y - r - 1), y1 = std::min(height_ - 1, y + r);
        const int x0 = std::max(0, x - r - 1), x1 = std::min(width_ - 1, x + r);
        int64_t count = 0;
        for (int yy = y0; yy <= y1; ++yy) {
          const uint8_t* row = currentLabels_.get() + size_t(yy) * size_t(width_);
          for (int xx = x0; xx <= x1; ++xx) count += row[xx] == kStableForeground;
        }
        // Clipping shrinks the window at the picture's edge: radius 1 covers 16 pixels inside but
        // 4 at the top left corner.
        const int64_t window = int64_t(y1 - y0 + 1) * (x1 - x0 + 1);
        // No foreground at all, or nothing else, means the pixel is not on a border, and its new
        // label stands.
        if (count > 0 && count < window) labels[i] = previousLabels_[i];
      }
    }
  }
  std::memcpy(previousLabels_.get(), labels.data(), n);
  std::memcpy(previousColour_.get(), colour.data(), n * 3);
  hasPrevious_ = true;
}
