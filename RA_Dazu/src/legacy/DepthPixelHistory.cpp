// DepthPixelHistory: running average, agreement count and confidence per pixel, learned where no user stands.
#include "legacy/DepthPixelHistory.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

void DepthPixelHistory::Init(int width, int height, const UE_Config* config) {
  CheckPlaneDimensions(width, height, "DepthPixelHistory");
  if (!config) throw std::invalid_argument("DepthPixelHistory: no configuration");
  const size_t n = size_t(width) * size_t(height);
  depth_ = std::make_unique<int16_t[]>(n);
  count_ = std::make_unique<uint32_t[]>(n);
  valid_ = std::make_unique<uint8_t[]>(n);
  stableDepth_ = std::make_unique<int16_t[]>(n);
  confidence_ = std::make_unique<float[]>(n);
  stable_ = std::make_unique<uint8_t[]>(n);
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = int32_t(n);
}

// Wears down a stable depth in steps instead of dropping it at once. From confidence 0.5 with step
// 0.25, two calls reach 0 and a third forgets the depth. The running average, count and valid flag
// are left to the caller.
void DepthPixelHistory::Decay(size_t i) {
  if (!stable_[i]) return;
  if (confidence_[i] > 0.0f) {
    confidence_[i] = std::max(confidence_[i] - config_->pixel_history_confidence_step, 0.0f);
  } else {
    stableDepth_[i] = 0;
    confidence_[i] = 0.0f;
    stable_[i] = 0;
  }
}

// Labels 0 and 1 teach the history, a user label can only weaken it, and -1 weakens it without
// touching the average. A user clearly in front of the remembered depth changes nothing, so the
// background survives while hidden.
void DepthPixelHistory::Update(const cv::Mat& depth, std::span<const int32_t> labels) {
  if (!config_) throw std::logic_error("DepthPixelHistory::Update before Init");
  CheckDepthPlane(depth, width_, height_, "DepthPixelHistory::Update");
  CheckPlaneSize(labels.size(), width_, height_, "DepthPixelHistory::Update", "labels");
  const int tolerance = config_->pixel_history_depth_tolerance;
  const uint32_t stableCount = config_->pixel_history_stable_count;
  const uint32_t countLimit = config_->pixel_history_count_limit;
  const float step = config_->pixel_history_confidence_step;
  const float initial = config_->pixel_history_initial_confidence;
  for (int y = 0; y < height_; ++y) {
    const int16_t* row = depth.ptr<int16_t>(y);
    const size_t base = size_t(y) * width_;
    for (int x = 0; x < width_; ++x) {
      const size_t i = base + x;
      const int32_t label = labels[i];
      const int d = row[x];
      if (label == 0 || label == 1) {
        // The first reading only seeds the average and does not count as an agreement.
        if (!valid_[i]) {
          depth_[i] = int16_t(d);
          valid_[i] = 1;
          count_[i] = 0;
          stableDepth_[i] = 0;
          confidence_[i] = 0.0f;
          stable_[i] = 0;
          continue;
        }
        // Compared with the average before this frame is blended in.
        if (std::abs(d - depth_[i]) < tolerance) {
          // The cap keeps the counter from wrapping. It must not lie below the stable count, or no
          // pixel could become stable.
          if (count_[i] < countLimit) ++count_[i];
          // With a stable count of 3, the seeding frame and three agreeing ones make the pixel
          // stable at the initial confidence; each further agreement adds one step, up to 1.
          if (count_[i] >= stableCount) {
            if (stable_[i]) {
              if (confidence_[i] < 1.0f) confidence_[i] = std::min(confidence_[i] + step, 1.0f);
            } else {
              stable_[i] = 1;
              confidence_[i] = initial;
            }
            stableDepth_[i] = depth_[i];
          }
        } else {
          count_[i] = 0;
          Decay(i);
        }
        // A new reading weighs one quarter: 1040 against 1000 gives 1010. This also runs after a
        // disagreement, so the average moves towards a changed background until readings agree
        // again. The shift rounds down, so 1003 against 1000 stays at 1000.
        depth_[i] = int16_t((d + 3 * int32_t(depth_[i])) >> 2);
      } else if (label >= 2) {
        // A user at or behind the remembered depth hides it: stop trusting it.
        if (valid_[i] && (d > depth_[i] || std::abs(d - depth_[i]) < tolerance)) {
          count_[i] = 0;
          Decay(i);
        }
      } else if (label == -1) {
        // The average and valid flag stay, so learning resumes from the old depth when readings
        // return.
        count_[i] = 0;
        Decay(i);
      }
    }
  }
}

// Unlike Decay, this erases a matching pixel completely and at once, including its valid flag, so
// the next background reading seeds it anew.
void DepthPixelHistory::ClearNearLabel(const cv::Mat& depth, std::span<const int32_t> labels, int32_t label, int r0,
                                       int r1, int c0, int c1) {
  if (!config_) throw std::logic_error("DepthPixelHistory::ClearNearLabel before Init");
  CheckDepthPlane(depth, width_, height_, "DepthPixelHistory::ClearNearLabel");
  CheckPlaneSize(labels.size(), width_, height_, "DepthPixelHistory::ClearNearLabel", "labels");
  if (r0 < 0 || c0 < 0 || r1 > height_ || c1 > width_)
    throw std::invalid_argument("DepthPixelHistory::ClearNearLabel: window outside the picture");
  const int radius = config_->pixel_history_clear_radius;
  const int tolerance = config_->pixel_history_depth_tolerance;
  for (int y = r0; y < r1; ++y) {
    const int16_t* row = depth.ptr<int16_t>(y);
    for (int x = c0; x < c1; ++x) {
      if (labels[size_t(y) * width_ + x] != label) continue;
      const int f = row[x];
      // The square reaches radius - 1 beyond the pixel on the far sides.
      const int j1 = int(std::min<int64_t>(int64_t(y) + radius, height_));
      // Added in 64 bits so that a very large radius cannot overflow.
      const int k1 = int(std::min<int64_t>(int64_t(x) + radius, width_));
      for (int j = int(std::max<int64_t>(int64_t(y) - radius, 0)); j < j1; ++j) {
        for (int k = int(std::max<int64_t>(int64_t(x) - radius, 0)); k < k1; ++k) {
          const size_t n = size_t(j) * width_ + k;
          if (!stable_[n]) continue;
          // With stable depth 2000 and tolerance 50, a labelled pixel at 1951 or farther clears
          // the entry, while one at 1950 leaves it.
          if (std::abs(f - stableDepth_[n]) < tolerance || f > stableDepth_[n]) {
            depth_[n] = 0;
            count_[n] = 0;
            valid_[n] = 0;
            stableDepth_[n] = 0;
            confidence_[n] = 0.0f;
            stable_[n] = 0;
          }
        }
      }
    }
  }
}

// Keeps the size and configuration, so Update can go on directly; before Init or after Release it
// does nothing.
void DepthPixelHistory::Clear() {
  if (pixelCount_ == 0) return;
  std::fill_n(depth_.get(), pixelCount_, int16_t(0));
  std::fill_n(count_.get(), pixelCount_, 0u);
  std::fill_n(valid_.get(), pixelCount_, uint8_t(0));
  std::fill_n(stableDepth_.get(), pixelCount_, int16_t(0));
  std::fill_n(confidence_.get(), pixelCount_, 0.0f);
  std::fill_n(stable_.get(), pixelCount_, uint8_t(0));
}

void DepthPixelHistory::Release() {
  depth_.reset();
  count_.reset();
  valid_.reset();
  stableDepth_.reset();
  confidence_.reset();
  stable_.reset();
  config_ = nullptr;
  width_ = height_ = pixelCount_ = 0;
}
