// HairHueModel: hue histograms around the head, the hair hue's statistics, growing and likelihood.
#include "legacy/HairHueModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "data/Buffer2D.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gHairHueModelLog("HairHueModel");

constexpr uint8_t kHead = 8;
// Equal to kHead in value but compared with another plane: this one with the frame's labels, kHead
// with headLabels_.
constexpr uint8_t kHairForeground = 8;
constexpr uint8_t kHairUncertain = 2;

// Guards the per-user arrays: an id has to pass here before it is used as an index.
bool Served(int32_t id) { return id >= 0 && id < HairHueModel::kUserSlots; }

// The first index of the largest value; later equal values do not win.
int FirstMaximum(const std::vector<float>& h) {
  int best = 0;
  for (int b = 1; b < int(h.size()); ++b)
    if (h[size_t(b)] > h[size_t(best)]) best = b;
  return best;
}

}  // namespace

HairHueModel::HairHueModel(int width, int height, const UE_Config& config) : config_(config) {
  CheckPlaneDimensions(width, height, "HairHueModel");
  if (config.hair_hue_bins < 1)
    throw std::invalid_argument("HairHueModel: hair_hue_bins " + std::to_string(config.hair_hue_bins) + " below 1");
  if (config.hair_hue_suppress_divisor < 1)
    throw std::invalid_argument("HairHueModel: hair_hue_suppress_divisor " +
                                std::to_string(config.hair_hue_suppress_divisor) + " below 1");
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  headLabels_.assign(size_t(pixelCount_), 0);
  grownLabels_.assign(size_t(pixelCount_), 1);
  likelihood_.assign(size_t(pixelCount_), 0.0f);
  bins_ = config.hair_hue_bins;
  binWidth_ = 360.0f / float(bins_);
  // Integer division: 36 bins with a divisor of 12 give 3, so 7 bins around the head's peak are
  // cleared. A divisor above the bin count gives 0 and clears the peak bin alone.
  suppressHalfWidth_ = bins_ / config.hair_hue_suppress_divisor;
  for (auto& h : hairHist_) h.assign(size_t(bins_), 0.0f);
  for (auto& h : headHist_) h.assign(size_t(bins_), 0.0f);
  // Starts close to the interval so that learning need not wait for a full one. With an interval
  // of 10 the counter starts at 8, the second accepted Update learns, and from then on every tenth
  // does.
  frameCounter_ = config.hair_hue_interval < 3 ? 1 : config.hair_hue_interval - 2;
}

// Hue in degrees from the largest channel, with red winning ties, then green. Red 255, green 0,
// blue 255 gives -60, which wraps to 300. Greys have no hue and return 0, which also avoids a
// division by zero.
float HairHueModel::Hue(int red, int green, int blue) {
  const float r = float(red) / 255.0f, g = float(green) / 255.0f, b = float(blue) / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
  if (delta == 0.0f) return 0.0f;
  float h;
  if (r == mx) {
    h = 60.0f * (g - b) / delta;
    if (h < 0.0f) h += 360.0f;
  } else if (g == mx) {
    h = 60.0f * ((b - r) / delta + 2.0f);
  } else {
    h = 60.0f * ((r - g) / delta + 4.0f);
  }
  return std::clamp(h, 0.0f, 360.0f);
}

void HairHueModel::SaturationValue(int red, int green, int blue, float& saturation, float& value) {
  const float r = float(red) / 255.0f, g = float(green) / 255.0f, b = float(blue) / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
  // Black has a maximum of 0, so the test on delta also prevents 0 / 0.
  saturation = delta == 0.0f ? 0.0f : delta / mx;
  value = mx;
}

void HairHueModel::HueSaturation(int red, int green, int blue, float& hue, float& saturation) {
  float value = 0.0f;
  SaturationValue(red, green, blue, saturation, value);
  hue = saturation == 0.0f ? 0.0f : Hue(red, green, blue);
}

int HairHueModel::Bin(float hue) const {
  // A hue of 360 lands one past the last bin; it is the first bin's colour.
  const int b = int(std::floor(hue / binWidth_));
  return b >= bins_ ? b % bins_ : b;
}

void HairHueModel::SetHeadLabels(std::span<const uint8_t> headLabels) {
  CheckPlaneSize(headLabels.size(), width_, height_, "HairHueModel::SetHeadLabels", "head labels");
  std::copy(headLabels.begin(), headLabels.end(), headLabels_.begin());
}

// An uncertain pixel that the frame labels as foreground and that is not head. Before the first
// successful Update the borrowed maps are null and no pixel qualifies.
bool HairHueModel::Candidate(size_t i) const {
  return regionMap_ && labels_ && regionMap_[i] == kHairUncertain && labels_[i] == kHairForeground && headLabels_[i] != kHead;
}

int HairHueModel::Update(const uint8_t* bgr, std::span<const uint8_t> labels, const std::vector<userInfo>& users,
                         UE_Data* data) {
  if (!bgr || !data || labels.size() != size_t(pixelCount_)) return -1;
  try {
    UE_Buffer* region = data->GetBuffer("roi_prepareregions_output");
    const auto* map = static_cast<const uint8_t*>(region->Data());
    // The size is checked before the pointer is kept, so regionMap_ is not replaced by a map of
    // another size. A frame refused here or earlier does not advance the counter.
    if (region->Size() != int64_t(pixelCount_)) return -1;
    regionMap_ = map;
  } catch (const std::exception& e) {
    VMOLOG(gHairHueModelLog, 4, "HairHueModel::Update: " << e.what());
    return -1;
  }
  // Both maps are renewed even on frames that do not learn, because ComputeLikelihood reads the
  // region map. They are borrowed and must outlive those later calls.
  labels_ = labels.data();
  // Counting up to the interval (not only meeting it) keeps an interval of 1 or less learning.
  if (++frameCounter_ < config_.hair_hue_interval) return 0;
  UpdateAll(bgr, users);
  frameCounter_ = 0;
  return 0;
}

int HairHueModel::UpdateAll(const uint8_t* bgr, const std::vector<userInfo>& users) {
  for (const userInfo& u : users) {
    if (!u.windowValid[0] || !Served(u.id)) continue;
    if (LearnUser(bgr, u) == 0) {
      userStats_[size_t(u.id)].learnt = true;
      // Has to follow LearnUser for the same user directly, since it relies on the search
      // rectangle and peakBin_ that call left behind. When learning fails, the user's earlier
      // statistics stay in force.
      MeasurePeak(bgr, u, peakBin_);
    }
  }
  return 0;
}

// Finds the head's own peak hue inside the window, counts the candidates in a wider rectangle,
// clears the bins near the head's peak and takes the strongest one left. What remains is hair that
// differs in hue from the head.
int HairHueModel::LearnUser(const uint8_t* bgr, const userInfo& user) {
  if (!bgr || !Served(user.id)) return 1;
  std::vector<float>& hair = hairHist_[size_t(user.id)];
  std::vector<float>& head = headHist_[size_t(user.id)];
  std::fill(hair.begin(), hair.end(), 0.0f);
  std::fill(head.begin(), head.end(), 0.0f);
  const ExtremityBox& w = user.windows[0];

  int n = 0;
  for (int y = std::max(w.top, 0); y < std::min(w.bottom, height_); ++y)
    for (int x = std::max(w.left, 0); x < std::min(w.right, width_); ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (headLabels_[i] != kHead) continue;
      head[size_t(Bin(PixelHue(bgr, i)))] += 1.0f;
      ++n;
    }
  const int headPeak = FirstMaximum(head);
  // A head without labelled pixels has no distribution; its peak stays the first bin.
  if (n > 0)
    for (float& v : head) v /= float(n);

  // The rectangle widens to both sides and upwards but not below the window. A width of 100 with a
  // factor of 0.5 adds 50 columns on each side, before clipping to the frame.
  const int widenX = int(float(w.width) * config_.head_window_widen_x);
  searchLeft_ = std::max(w.left - widenX, 0);
  searchRight_ = std::min(w.right + widenX, width_);
  searchTop_ = std::max(w.top - int(float(w.height) * config_.head_window_widen_y), 0);
  searchBottom_ = std::min(w.bottom, height_);

  int m = 0;
  for (int y = searchTop_; y < searchBottom_; ++y)
    for (int x = searchLeft_; x < searchRight_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (!Candidate(i)) continue;
      hair[size_t(Bin(PixelHue(bgr, i)))] += 1.0f;
      ++m;
    }
  for (int k = -suppressHalfWidth_; k <= suppressHalfWidth_; ++k) {
    // Hue is circular, so the index wraps both ways: with 36 bins, a peak at 1 and k = -3, -2
    // becomes 34. Cleared counts leave m too, so the remaining bins sum to 1 after the division. A
    // bin met twice subtracts 0 the second time.
    float& bin = hair[size_t(((headPeak + k) % bins_ + bins_) % bins_)];
    m -= int(bin);
    bin = 0.0f;
  }
  const int peak = FirstMaximum(hair);
  // A refusal leaves the hair histogram as raw counts and peakBin_ at its previous value.
  if (hair[size_t(peak)] < float(config_.hair_hue_min_peak) || m <= 0) return 1;
  for (float& v : hair) v /= float(m);
  peakBin_ = peak;
  return 0;
}

// Scans the rectangle of the last LearnUser, not the window of the user passed in. Hues of 20 and
// 24 in one bin give a mean of 22 and a variance of 976 / 2 - 484 = 4. With no hit the old
// statistics stay.
int HairHueModel::MeasurePeak(const uint8_t* bgr, const userInfo& user, int bin) {
  if (!bgr || !Served(user.id)) return -1;
  int j = 0;
  double sum = 0.0, squares = 0.0;
  for (int y = searchTop_; y < searchBottom_; ++y)
    for (int x = searchLeft_; x < searchRight_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (!Candidate(i)) continue;
      const float hue = PixelHue(bgr, i);
      if (Bin(hue) != bin) continue;
      ++j;
      sum += hue;
      squares += double(hue) * hue;
    }
  if (j == 0) return -1;
  HueStats& s = userStats_[size_t(user.id)];
  s.mean = float(sum / j);
  // Rounding can leave the difference a little below 0: that is no spread at all.
  s.variance = std::max(float(squares / j - double(s.mean) * s.mean), 0.0f);
  return 0;
}

HairHueModel::HueStats HairHueModel::Stats(int32_t id) const { return Served(id) ? userStats_[size_t(id)] : HueStats{}; }

std::span<const float> HairHueModel::HairHistogram(int32_t id) const {
  return Served(id) ? std::span<const float>(hairHist_[size_t(id)]) : std::span<const float>();
}

std::span<const float> HairHueModel::HeadHistogram(int32_t id) const {
  return Served(id) ? std::span<const float>(headHist_[size_t(id)]) : std::span<const float>();
}

bool HairHueModel::HasModel(int32_t id) const { return Served(id) && userStats_[size_t(id)].learnt; }

void HairHueModel::Grow(const uint8_t* bgr, std::span<const uint8_t> labels, int32_t id, int left, int right, int top,
                        int bottom) {
  // Labels of another size leave the previous result and rectangle untouched.
  if (labels.size() != size_t(pixelCount_)) return;
  std::copy(labels.begin(), labels.end(), grownLabels_.begin());
  // Stored before the checks on the image and the user id, because ComputeLikelihood works on this
  // rectangle. Reversed bounds make it empty.
  growLeft_ = std::clamp(left, 0, width_);
  growRight_ = std::clamp(right, 0, width_);
  growTop_ = std::clamp(top, 0, height_);
  growBottom_ = std::clamp(bottom, 0, height_);
  if (!bgr || !Served(id)) return;
  const HueStats& s = userStats_[size_t(id)];
  // Three standard deviations: a variance of 4 and a mean of 22 accept hues from 16 to 28.
  const float reach = 3.0f * std::sqrt(s.variance);
  for (int y = growTop_; y < growBottom_; ++y)
    for (int x = growLeft_; x < growRight_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (labels[i] != kHairForeground && std::fabs(PixelHue(bgr, i) - s.mean) <= reach) grownLabels_[i] = 2;
    }
}

void HairHueModel::ComputeLikelihood(const uint8_t* bgr, int32_t id) {
  // Cleared first, so each early return below leaves zeros and not the values of another user or
  // frame.
  std::fill(likelihood_.begin(), likelihood_.end(), 0.0f);
  if (!bgr || !Served(id) || !regionMap_) return;
  const HueStats& s = userStats_[size_t(id)];
  if (!(s.variance > 0.0f)) return;
  // The result is a density, not a probability, and can exceed 1. At the mean, a variance of 4
  // gives about 0.2, while 0.04 gives about 2.
  const float norm = std::sqrt(2.0f * 3.1415927f * s.variance);
  for (int y = growTop_; y < growBottom_; ++y)
    for (int x = growLeft_; x < growRight_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (regionMap_[i] != kHairUncertain) continue;
      const double d = double(PixelHue(bgr, i)) - s.mean;
      likelihood_[i] = float(std::exp(-d * d / (2.0 * s.variance)) / norm);
    }
}
