// ColorHistoryView: binding one set's history buffers and the Mahalanobis-like colour distance to its mean.
#include "legacy/ColorHistoryView.h"

#include <cstdlib>
#include <stdexcept>

#include "data/UE_Buffer.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "ue/UE_Config.h"

// Clears the view first and fills a local copy, so a throw at any look-up leaves no mixture of old
// and new pointers. The view owns nothing: the pointers lead into the buffers of the set.
void ColorHistoryView::Bind(const ColorHistoryModel& model, UE_Data* set) {
  using B = ColorHistoryBuffers;
  *this = ColorHistoryView();
  if (!model.Config()) throw std::logic_error("ColorHistoryView::Bind to a model without Init");
  const int w = model.Width(), h = model.Height();
  auto read = [&](int k) { return B::Find(set, B::kNames[size_t(k)], w, h, B::ElementBytes(k))->Data(); };
  ColorHistoryView bound;
  bound.mean_ = static_cast<const uint8_t*>(read(B::kMean));
  bound.variance_ = static_cast<const uint16_t*>(read(B::kVariance));
  bound.valid_ = static_cast<const uint8_t*>(read(B::kValid));
  bound.varianceInverse_ = static_cast<const float*>(read(B::kVarianceInverse));
  bound.lightingConfidence_ = static_cast<const float*>(read(B::kLightingConfidence));
  bound.pixelCount_ = int64_t(w) * h;
  bound.maxL1_ = model.Config()->color_history_max_l1;
  *this = bound;
}

ColorHistoryDistance ColorHistoryView::Distance(int64_t pixel, uint32_t color) const {
  ColorHistoryDistance r;
  // The null test comes first, so an unbound view is never indexed.
  if (!valid_ || pixel < 0 || pixel >= pixelCount_ || !valid_[pixel]) return r;
  const uint8_t* m = mean_ + 3 * pixel;
  const float* inv = varianceInverse_ + 3 * pixel;
  const uint16_t* v = variance_ + 3 * pixel;
  // Packed 0x0A141E unpacks to B 30, G 20, R 10, the channel order of the mean.
  const int d[3] = {int(color & 0xff) - m[0], int((color >> 8) & 0xff) - m[1], int((color >> 16) & 0xff) - m[2]};
  r.valid = 1;
  r.lightingConfidence = lightingConfidence_[pixel];
  // A sum equal to the limit already counts as beyond it. Below it, differences of 3, 4, 0 with
  // variances 9, 4, 1 give 9/9 + 16/4 + 0 = 5.
  if (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) < maxL1_)
    r.distance = float(d[0] * d[0]) * inv[0] + float(d[1] * d[1]) * inv[1] + float(d[2] * d[2]) * inv[2];
  else
    r.distance = 1000.0f;
  r.varianceProduct = float(int64_t(v[0]) * v[1] * v[2]);
  return r;
}
