/*
 * Learns, for every pixel, the colour step to its upper and left neighbours while both pixels of
 * the pair are background, and measures how many strong steps have since disappeared. Update feeds
 * the histories from a colour frame and its labels, raising or lowering a confidence and
 * forgetting steps that also show up inside the foreground. UpdateStrongEdges reads those
 * histories, so it reflects a frame only when Update has run on that frame first. It keeps its own
 * flag per pixel and a running count, which must change together. Reset clears the histories, the
 * flags and the count.
 */
#include "legacy/EdgeHistory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {

// Either bit makes a pixel background. Update tests this mask first, so a label that also carries
// the foreground bit is treated as background.
constexpr uint8_t kEdgeBackgroundBits = 1 | 4;
constexpr uint8_t kForegroundBit = 8;

// Sum over three channels, 0 to 765, which fits the 16-bit history. (10, 20, 30) against (13, 15,
// 30) gives 3 + 5 + 0 = 8.
int ColourDifference(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// One edge seen between two background pixels: learn it, or follow it by a quarter of the gap
// while the confidence says whether it is the same edge.
void ObserveBackground(int d, int limit, float step, uint16_t& history, float& confidence, uint8_t& valid) {
  // The first sighting is taken whole and with full confidence; blending it with the empty history
  // would give only a quarter of the step.
  if (!valid) {
    history = uint16_t(d);
    confidence = 1.0f;
    valid = 1;
    return;
  }
  const int h = history;
  // Compared with the history before it is blended, so the confidence tells how well the old value
  // predicted this frame.
  if (std::abs(d - h) < limit) {
    if (confidence < 1.0f) confidence = std::min(confidence + step, 1.0f);
  } else if (confidence > 0.0f) {
    confidence = std::max(confidence - step, 0.0f);
  }
  // Follows the new value even when it differs strongly. History 100 and step 140 give 440 / 4 =
  // 110. The division truncates, so a step of 103 leaves 100 in place while 99 lowers it to 99.
  history = uint16_t((d + 3 * h) / 4);
}

// The same edge seen inside the foreground: it is not static background, so forget it.
void ObserveForeground(int d, int limit, float step, uint16_t& history, float& confidence, uint8_t& valid) {
  // A step unlike the remembered one says nothing about the background edge, so it changes
  // nothing.
  if (std::abs(d - int(history)) >= limit) return;
  if (confidence > 0.0f) {
    confidence = std::max(confidence - step, 0.0f);
  } else {
    // Reached only by a matching step after the confidence is already 0: with a confidence step of
    // 0.25, four matches use up 1.0 and the fifth forgets. The value must be zeroed too, because
    // UpdateStrongEdges adds the histories without looking at the valid flags.
    history = 0;
    confidence = 0.0f;
    valid = 0;
  }
}

}  // namespace

// The arrays come zeroed from make_unique, so a new object is in the same state as after Reset.
EdgeHistory::EdgeHistory(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("EdgeHistory: no configuration");
  CheckPlaneDimensions(width, height, "EdgeHistory");
  const size_t n = size_t(width) * size_t(height);
  upHistory_ = std::make_unique<uint16_t[]>(n);
  leftHistory_ = std::make_unique<uint16_t[]>(n);
  upConfidence_ = std::make_unique<float[]>(n);
  leftConfidence_ = std::make_unique<float[]>(n);
  upValid_ = std::make_unique<uint8_t[]>(n);
  leftValid_ = std::make_unique<uint8_t[]>(n);
  strongEdge_ = std::make_unique<uint8_t[]>(n);
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = int32_t(n);
}

void EdgeHistory::Reset() {
  const size_t n = size_t(pixelCount_);
  std::fill_n(upHistory_.get(), n, uint16_t(0));
  std::fill_n(leftHistory_.get(), n, uint16_t(0));
  std::fill_n(upConfidence_.get(), n, 0.0f);
  std::fill_n(leftConfidence_.get(), n, 0.0f);
  std::memset(upValid_.get(), 0, n);
  std::memset(leftValid_.get(), 0, n);
  std::memset(strongEdge_.get(), 0, n);
  strongCount_ = 0;
}

// Only pairs of the same class count; a pair across the person's outline leaves the entry
// untouched. The first column never gets a left entry and the first row never gets an upper one.
void EdgeHistory::Update(std::span<const uint8_t> colour, std::span<const uint8_t> labels) {
  // Has to come before the division below, which would round away one or two surplus bytes.
  if (colour.size() % 3) throw std::invalid_argument("EdgeHistory::Update: colour is not 3 bytes per pixel");
  CheckPlaneSize(colour.size() / 3, width_, height_, "EdgeHistory::Update", "colour");
  CheckPlaneSize(labels.size(), width_, height_, "EdgeHistory::Update", "labels");
  const int limit = config_->edge_history_difference;
  const float step = config_->edge_history_confidence_step;
  const uint8_t* c = colour.data();
  const uint8_t* l = labels.data();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      const uint8_t label = l[i];
      if (label & kEdgeBackgroundBits) {
        if (x > 0 && (l[i - 1] & kEdgeBackgroundBits))
          ObserveBackground(ColourDifference(c + 3 * i, c + 3 * (i - 1)), limit, step, leftHistory_[i],
                            leftConfidence_[i], leftValid_[i]);
        if (y > 0 && (l[i - size_t(width_)] & kEdgeBackgroundBits))
          ObserveBackground(ColourDifference(c + 3 * i, c + 3 * (i - size_t(width_))), limit, step, upHistory_[i],
                            upConfidence_[i], upValid_[i]);
      } else if (label & kForegroundBit) {
        // Without a learned entry there is nothing to forget, and foreground never creates one.
        if (x > 0 && (l[i - 1] & kForegroundBit) && leftValid_[i])
          ObserveForeground(ColourDifference(c + 3 * i, c + 3 * (i - 1)), limit, step, leftHistory_[i],
                            leftConfidence_[i], leftValid_[i]);
        if (y > 0 && (l[i - size_t(width_)] & kForegroundBit) && upValid_[i])
          ObserveForeground(ColourDifference(c + 3 * i, c + 3 * (i - size_t(width_))), limit, step, upHistory_[i],
                            upConfidence_[i], upValid_[i]);
      }
    }
  }
}

// The lost share is measured against the count before this pass, and new strong edges do not
// offset it. With 200 before, 30 lost and 10 gained, the share is 0.15 and the new count 180.
std::pair<bool, float> EdgeHistory::UpdateStrongEdges(std::span<const uint8_t> labels) {
  CheckPlaneSize(labels.size(), width_, height_, "EdgeHistory::UpdateStrongEdges", "labels");
  const int32_t before = strongCount_;
  int32_t lost = 0;
  const int minSum = config_->strong_edge_min_sum;
  for (size_t i = 0; i < size_t(pixelCount_); ++i) {
    // Covered pixels keep their flag and stay in the count, so a person stepping in front of an
    // edge does not count as losing it.
    if (!(labels[i] & kEdgeBackgroundBits)) continue;
    if (int(upHistory_[i]) + int(leftHistory_[i]) > minSum) {
      if (!strongEdge_[i]) {
        strongEdge_[i] = 1;
        ++strongCount_;
      }
    } else if (strongEdge_[i]) {
      strongEdge_[i] = 0;
      --strongCount_;
      ++lost;
    }
  }
  // Avoids dividing by zero; the pass that gathers the first strong edges reports no loss.
  if (before == 0) return {false, 0.0f};
  const float share = float(lost) / float(before);
  return {share > config_->strong_edge_loss_ratio, share};
}

void EdgeHistory::CheckPos(int pos) const {
  if (pos < 0 || pos >= pixelCount_) throw std::out_of_range("EdgeHistory: pixel index outside the plane");
}

EdgeHistoryEntry EdgeHistory::UpEntry(int pos) const {
  CheckPos(pos);
  return {upHistory_[size_t(pos)], upConfidence_[size_t(pos)], upValid_[size_t(pos)]};
}

EdgeHistoryEntry EdgeHistory::LeftEntry(int pos) const {
  CheckPos(pos);
  return {leftHistory_[size_t(pos)], leftConfidence_[size_t(pos)], leftValid_[size_t(pos)]};
}

bool EdgeHistory::IsStrongEdge(int pos) const {
  CheckPos(pos);
  return strongEdge_[size_t(pos)] != 0;
}
