// ColorHistogram3D: votes of labelled pixels into an n^3 colour cube, normalised and blended with the previous model.
#include "legacy/ColorHistogram3D.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

// Learns how often each colour occurs among labelled pixels, as a cube of bins with a floor under
// each value. A pass swaps current_ and previous_, counts votes and lets Blend mix a quarter of
// the new shares with three quarters of the previous model; Lookup reads current_. Update and
// UpdateRegion do this in one call, while UpdateIncremental spreads it over several and fills
// current_ with the last. Init must precede the updates, and CheckPictures enforces it.
void ColorHistogram3D::Init(int width, int height, int n, const UE_Config* config) {
  CheckPlaneDimensions(width, height, "ColorHistogram3D");
  if (!config) throw std::invalid_argument("ColorHistogram3D: no configuration");
  if (n < 1 || n > 256)
    throw std::invalid_argument("ColorHistogram3D: bin count " + std::to_string(n) + " outside 1 .. 256");
  *this = ColorHistogram3D();
  // Also serves as the mark of initialisation, which Reset and CheckPictures test.
  config_ = config;
  bins_ = n;
  binsSquared_ = n * n;
  binCount_ = n * n * n;
  // Rounds down: 32 bins are 8 values wide, while 100 bins are 2 wide, so channel values from 198
  // up share bin 99 through the clamp in ChannelBin.
  binWidth_ = 256 / n;
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  current_ = std::make_unique<float[]>(size_t(binCount_));
  previous_ = std::make_unique<float[]>(size_t(binCount_));
  // The incremental form's arrays come with its first use: regional models never learn that
  // way and would only carry a frame copy each.
  Reset();
}

// Runs while sliceCount_ is still 0, so the same UpdateIncremental call goes on to fill the held
// copies.
void ColorHistogram3D::AllocateIncremental() {
  accumulator_ = std::make_unique<float[]>(size_t(binCount_));
  std::fill_n(accumulator_.get(), binCount_, kFloor);
  heldColor_ = std::make_unique<uint8_t[]>(3 * size_t(pixelCount_));
  heldLabels_ = std::make_unique<uint8_t[]>(size_t(pixelCount_));
}

// Uses the floor instead of zero so that Lookup gives a positive value even before anything is
// learned.
void ColorHistogram3D::Reset() {
  if (!config_) return;
  total_ = 0;
  std::fill_n(current_.get(), binCount_, kFloor);
  std::fill_n(previous_.get(), binCount_, kFloor);
  if (accumulator_) std::fill_n(accumulator_.get(), binCount_, kFloor);
}

// Frees the arrays and drops the configuration, so the updates throw until the next Init.
void ColorHistogram3D::Release() { *this = ColorHistogram3D(); }

void ColorHistogram3D::CheckPictures(std::span<const uint8_t> color, std::span<const uint8_t> labels,
                                     const char* who) const {
  if (!config_) throw std::logic_error(std::string(who) + " before Init");
  CheckPlaneSize(color.size() / 3, width_, height_, who, "colour");
  // The division above rounds down, so one or two surplus bytes pass the size check and are caught
  // here.
  if (color.size() % 3) throw std::invalid_argument(std::string(who) + ": colour is not 3 bytes a pixel");
  CheckPlaneSize(labels.size(), width_, height_, who, "labels");
}

int64_t ColorHistogram3D::Vote(const uint8_t* p, float* bins) const {
  const int32_t r = ChannelBin(p[2]), g = ChannelBin(p[1]), b = ChannelBin(p[0]);
  // Red varies fastest: with 32 bins, red bin 5, green 1 and blue 2 give 5 + 32 + 2048 = 2085.
  const int32_t i = r + g * bins_ + b * binsSquared_;
  bins[i] += 5.0f;
  int64_t votes = 5;
  // The edge test keeps votes from wrapping: with 32 bins, stepping up from red bin 31 would land
  // in red bin 0 of the next green row. With three or more bins a channel, an inner colour casts
  // 11 votes and a corner one 8.
  auto neighbour = [&](bool inside, int32_t k) {
    if (!inside) return;
    bins[k] += 1.0f;
    ++votes;
  };
  neighbour(r > 0, i - 1);
  neighbour(r < bins_ - 1, i + 1);
  neighbour(g > 0, i - bins_);
  neighbour(g < bins_ - 1, i + bins_);
  neighbour(b > 0, i - binsSquared_);
  neighbour(b < bins_ - 1, i + binsSquared_);
  return votes;
}

void ColorHistogram3D::Blend(float* target, const float* votes, int64_t total) const {
  const float scale = total > 0 ? 1.0f / float(total) : 1.0f;
  const float* prev = previous_.get();
  for (int32_t k = 0; k < binCount_; ++k) target[k] = std::max(kFloor, 0.75f * prev[k] + 0.25f * votes[k] * scale);
}

void ColorHistogram3D::Update(std::span<const uint8_t> color, std::span<const uint8_t> labels, uint8_t mask) {
  CheckPictures(color, labels, "ColorHistogram3D::Update");
  // The last model becomes the one to blend from, and the older array is reused for counting.
  std::swap(current_, previous_);
  float* cur = current_.get();
  std::fill_n(cur, binCount_, 0.0f);
  total_ = 0;
  for (int32_t j = 0; j < pixelCount_; ++j)
    if (labels[size_t(j)] & mask) total_ += Vote(&color[3 * size_t(j)], cur);
  // Saturated black and white say little about a person or a background.
  const int32_t white = binCount_ - 1;
  // The votes leave the total before the bins are cleared, so the remaining shares still refer to
  // the votes kept. Neighbour votes that fell into these two bins go as well.
  total_ -= int64_t(cur[white]);
  // With one bin per channel, black and white are the same bin and must not be subtracted twice.
  if (white != 0) total_ -= int64_t(cur[0]);
  cur[white] = 0.0f;
  cur[0] = 0.0f;
  Blend(cur, cur, total_);
}

void ColorHistogram3D::UpdateIncremental(std::span<const uint8_t> color, std::span<const uint8_t> labels,
                                         uint8_t mask, int slices) {
  CheckPictures(color, labels, "ColorHistogram3D::UpdateIncremental");
  if (slices < 1) throw std::invalid_argument("ColorHistogram3D::UpdateIncremental: " + std::to_string(slices) + " slices");
  if (!accumulator_) AllocateIncremental();
  // A new cycle copies the pictures; later calls check theirs but count from the held copies, so
  // all slices see one frame. Keep `slices` and `mask` the same within a cycle, or pixels may be
  // skipped, counted twice or chosen by different rules.
  if (sliceCount_ == 0 || sliceCount_ >= slices) {
    sliceCount_ = 0;
    std::swap(current_, previous_);
    total_ = 0;
    std::fill_n(accumulator_.get(), binCount_, 0.0f);
    std::memcpy(heldColor_.get(), color.data(), color.size());
    std::memcpy(heldLabels_.get(), labels.data(), labels.size());
  }
  const int32_t length = pixelCount_ / slices;
  cycleBegin_ = sliceCount_ * length;
  // The last slice takes the remainder: 1000 pixels in 3 slices end at 333, 666 and 1000.
  cycleEnd_ = sliceCount_ + 1 == slices ? pixelCount_ : cycleBegin_ + length;
  float* acc = accumulator_.get();
  for (int32_t j = cycleBegin_; j < cycleEnd_; ++j)
    if (heldLabels_[size_t(j)] & mask) total_ += Vote(&heldColor_[3 * size_t(j)], acc);
  ++sliceCount_;
  // Only the last slice reaches the picture's end, so the blend happens once per cycle.
  if (cycleEnd_ != pixelCount_) return;
  Blend(acc, acc, total_);
  std::copy_n(acc, binCount_, current_.get());
}

void ColorHistogram3D::UpdateRegion(std::span<const uint8_t> color, std::span<const uint8_t> labels, uint8_t mask,
                                    int r0, int r1, int c0, int c1) {
  CheckPictures(color, labels, "ColorHistogram3D::UpdateRegion");
  r0 = std::max(r0, 0);
  r1 = std::min(r1, height_);
  c0 = std::max(c0, 0);
  c1 = std::min(c1, width_);
  // The swap happens even if clipping leaves no pixels; the result is then just the faded previous
  // model.
  std::swap(current_, previous_);
  float* cur = current_.get();
  std::fill_n(cur, binCount_, 0.0f);
  total_ = 0;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const size_t j = size_t(r) * width_ + c;
      if (!(labels[j] & mask)) continue;
      const uint8_t* p = &color[3 * j];
      // One vote and no neighbours, so total_ is the number of labelled pixels in the rectangle.
      cur[BinOf(p[0], p[1], p[2])] += 1.0f;
      ++total_;
    }
  Blend(cur, cur, total_);
}
