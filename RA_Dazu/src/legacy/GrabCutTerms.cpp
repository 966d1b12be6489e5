// GrabCutTerms: one formula for the region, history, model and contrast weights of both colour cuts.
#include "legacy/GrabCutTerms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>

#include "legacy/ColorHistoryModel.h"
#include "legacy/ColorHistoryView.h"
#include "legacy/EdgeHistory.h"
#include "legacy/GrabCutColorModels.h"
#include "legacy/IntensityHistogram.h"
#include "legacy/PrepareRegions.h"
#include "ue/UE_Config.h"

namespace {
// A weight that overflowed or became NaN turns into 0, which drops the term instead of spoiling
// the cut.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The model term of a normalised pair: confidence k and the two weights.
void ModelTerm(float p, float q, float weight, float s, float threshold, float& f, float& b, float& k) {
  if (p + q == 0.0f) return;  // an absent model
  const float r = (p - q) / (p + q);
  // An even pair gives 0, a one-sided one 1. For p = 0.8 and q = 0.2, k is 0.36, and with weight
  // 10 and s = 1 the weights are 2.88 and 0.72. k is set even when the threshold withholds them.
  k = r * r;
  if (k > threshold) {
    f = Finite(s * k * weight * p);
    b = Finite(s * k * weight * q);
  }
}
void CheckSize(const char* who, const char* what, int64_t width, int64_t height, int expectedWidth,
               int expectedHeight) {
  if (width != expectedWidth || height != expectedHeight)
    throw std::invalid_argument(std::string(who) + ": " + what + " is " + std::to_string(width) + "x" +
                                std::to_string(height) + ", not " + std::to_string(expectedWidth) + "x" +
                                std::to_string(expectedHeight));
}
}  // namespace

// The result points at the caller's view and components, so these must outlive it. Without a
// colour history the unbound view is not handed on.
GrabCutComponents GrabCutTerms::Bind(const char* who, int width, int height, const PrepareRegions* regions,
                                     const ColorHistoryModel* colorHistory, const EdgeHistory* edgeHistory,
                                     const GrabCutColorModels* colorModels, const IntensityHistogram* lighting,
                                     UE_Data* current, ColorHistoryView& view) {
  if (regions) CheckSize(who, "the region preparation", regions->Width(), regions->Height(), width, height);
  if (edgeHistory) CheckSize(who, "the edge history", edgeHistory->Width(), edgeHistory->Height(), width, height);
  if (colorHistory) {
    CheckSize(who, "the colour history", colorHistory->Width(), colorHistory->Height(), width, height);
    if (!current) throw std::invalid_argument(std::string(who) + ": colour history without a buffer set");
    // The colour stage has already learned this frame's history into the current set.
    view.Bind(*colorHistory, current);
  }
  return {regions, colorHistory ? &view : nullptr, edgeHistory, colorModels, lighting ? lighting->Similarity() : 1.0f};
}

// The record is kept by pointer as well, so it must outlive this object. A changed switch or
// confidence threshold takes effect at the next call; a changed weight or falloff needs a new
// object.
GrabCutTerms::GrabCutTerms(const UE_Config& c)
    : edgeWeight(c.grabcut_edge_weight),
      regionWeight(c.grabcut_region_weight),
      historyWeight(c.grabcut_history_weight),
      globalModelWeight(c.grabcut_global_model_weight),
      regionalModelWeight(c.grabcut_regional_model_weight),
      geodesicWeight(c.grabcut_geodesic_weight),
      regionFalloff(c.grabcut_region_falloff),
      edgeHistoryFalloff(c.grabcut_edge_history_falloff),
      historyFalloff(c.grabcut_history_falloff),
      edgeHistoryScale(c.grabcut_edge_history_scale),
      historyVariancePower(c.grabcut_history_variance_power),
      config_(&c) {}

// (3, 1) becomes (0.75, 0.25). Finite inputs whose sum overflows to infinity also end as (0, 0),
// which ModelTerm treats as an absent model.
std::pair<float, float> GrabCutTerms::Normalise(float a, float b) {
  const float sum = a + b;
  if (sum == 0.0f || !std::isfinite(a / sum) || !std::isfinite(b / sum)) return {0.0f, 0.0f};
  return {a / sum, b / sum};
}

int GrabCutTerms::Difference(const uint8_t* a, const uint8_t* b) {
  return std::abs(int(a[0]) - b[0]) + std::abs(int(a[1]) - b[1]) + std::abs(int(a[2]) - b[2]);
}

// The grabcut_global_model_enable switch is not consulted, because the geodesic distances need
// this pair even with that term off.
std::pair<float, float> GrabCutTerms::GlobalProbabilities(const GrabCutComponents& k, int column, int row,
                                                          uint32_t color) const {
  if (!k.models || !config_->color_models_enable) return {0.0f, 0.0f};
  const ColorModelLikelihoods l = k.models->Lookup(column, row, color);
  return Normalise(l.globalForeground, l.globalBackground);
}

// The three blocks are independent; one that is switched off or has no component leaves its terms
// at 0.
GrabCutTerminalTerms GrabCutTerms::Terminal(const GrabCutComponents& k, int index, int column, int row,
                                            uint32_t color) const {
  const UE_Config& c = *config_;
  GrabCutTerminalTerms t;
  if (k.regions && c.grabcut_region_term_enable && c.prepare_regions_enable) {
    const auto [d1, d2] = k.regions->GetDistances(index);
    // With falloff 0.1, a distance of 10 gives 1 - exp(-1) = 0.632 of regionWeight; for a positive
    // falloff the term starts at 0 and levels off at the full weight.
    t.regionF = Finite(regionWeight * (1.0f - std::exp(-regionFalloff * float(d1))));
    t.regionB = Finite(regionWeight * (1.0f - std::exp(-regionFalloff * float(d2))));
  }
  if (k.history && c.grabcut_history_term_enable && c.color_history_enable) {
    const ColorHistoryDistance h = k.history->Distance(index, color);
    if (h.lightingConfidence > c.grabcut_confidence_threshold) {
      // g is 1 at distance 0, which puts the whole weight f on the background, and with a positive
      // falloff it shrinks as the distance grows. With falloff 0.5 and distance 2, g is 0.368 and
      // the foreground gets 0.632 of f.
      const float g = std::exp(-historyFalloff * h.distance);
      // A zero variance product would make the term infinite.
      const float f = h.lightingConfidence * historyWeight / std::pow(std::max(h.varianceProduct, 1.0f), historyVariancePower);
      t.historyF = Finite((1.0f - g) * f);
      t.historyB = Finite(g * f);
    }
  }
  if (k.models && c.color_models_enable) {
    const ColorModelLikelihoods l = k.models->Lookup(column, row, color);
    if (c.grabcut_global_model_enable || c.grabcut_geodesic_enable)
      std::tie(t.pf, t.pb) = Normalise(l.globalForeground, l.globalBackground);
    if (c.grabcut_regional_model_enable) std::tie(t.qf, t.qb) = Normalise(l.regionalForeground, l.regionalBackground);
    // A non-finite similarity becomes 0, which silences the model weights but leaves their
    // confidences.
    const float s = Finite(k.similarity);
    const float threshold = c.grabcut_confidence_threshold;
    if (c.grabcut_global_model_enable)
      ModelTerm(t.pf, t.pb, globalModelWeight, s, threshold, t.globalF, t.globalB, t.globalConfidence);
    if (c.grabcut_regional_model_enable)
      ModelTerm(t.qf, t.qb, regionalModelWeight, s, threshold, t.regionalF, t.regionalB, t.regionalConfidence);
  }
  return t;
}

bool GrabCutTerms::DampingOn(const GrabCutComponents& k) const {
  return k.edges && config_->edge_history_enable && config_->grabcut_edge_history_enable;
}

float GrabCutTerms::EdgeWeight(float beta, int difference, const EdgeHistoryEntry* e) const {
  float d = float(difference);
  // With confidence 1, scale 0.1 and value 40, a difference of 40 becomes 40 / (1 + 4) = 8. At
  // beta 0.025 the factor rises from exp(-1) = 0.368 to exp(-0.2) = 0.819, so cutting this edge
  // costs more.
  if (e && e->confidence > config_->grabcut_confidence_threshold) {
    const float value = float(e->value);
    // Lower contrast where the edge matches a confident static background edge.
    d = d / (1.0f + e->confidence * std::exp(-edgeHistoryFalloff * std::abs(d - value)) * value * edgeHistoryScale);
  }
  // A beta of 0, as from a band without contrast, gives the full edgeWeight.
  return Finite(edgeWeight * std::exp(-beta * d));
}
