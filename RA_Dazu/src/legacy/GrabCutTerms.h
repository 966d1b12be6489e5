// GrabCutTerms: the terminal terms and contrast weights shared by the GrabCut solver and the graph weight source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

class ColorHistoryModel;
class ColorHistoryView;
class EdgeHistory;
class GrabCutColorModels;
class IntensityHistogram;
class PrepareRegions;
class UE_Data;
struct EdgeHistoryEntry;
struct UE_Config;

// One frame's components; null where the colour stage has switched one off, and its terms are
// then absent (a missing lighting histogram leaves the similarity at 1).
struct GrabCutComponents {
  const PrepareRegions* regions = nullptr;
  const ColorHistoryView* history = nullptr;  // bound to the frame's set
  const EdgeHistory* edges = nullptr;
  const GrabCutColorModels* models = nullptr;
  float similarity = 1.0f;
};

// The terms of one pixel's terminal weights, each already weighted; F to the foreground (source),
// B to the background (sink).
struct GrabCutTerminalTerms {
  float regionF = 0.0f, regionB = 0.0f;
  float historyF = 0.0f, historyB = 0.0f;
  float globalF = 0.0f, globalB = 0.0f;
  float regionalF = 0.0f, regionalB = 0.0f;
  float pf = 0.0f, pb = 0.0f;  // normalised global pair
  float qf = 0.0f, qb = 0.0f;  // normalised regional pair
  float globalConfidence = 0.0f, regionalConfidence = 0.0f;

  float Foreground() const { return regionF + historyF + globalF + regionalF; }
  float Background() const { return regionB + historyB + globalB + regionalB; }
};

class GrabCutTerms {
public:
  // Weights and falloffs copied from the record once; switches are read on every call.
  explicit GrabCutTerms(const UE_Config& config);

  // Region, colour-history, global- and regional-model terms of pixel `index` at (column, row)
  // with its colour packed B | G << 8 | R << 16. Every term is finite: a zero-sum model pair and a
  // term that would not be finite count as absent, the variance product is floored at 1.
  GrabCutTerminalTerms Terminal(const GrabCutComponents& k, int index, int column, int row, uint32_t color) const;
  // The global pair of the colour models at (column, row), normalised; (0, 0) without models.
  std::pair<float, float> GlobalProbabilities(const GrabCutComponents& k, int column, int row, uint32_t color) const;

  // Neighbour weight edgeWeight x exp(-beta x D); with a confident remembered edge the
  // difference D is first damped towards it. A result that would not be finite is 0.
  float EdgeWeight(float beta, int difference, const EdgeHistoryEntry* remembered) const;
  // True when the record lets the edge history damp the contrast and one is present.
  bool DampingOn(const GrabCutComponents& k) const;

  // One frame's components for a width x height cut, the colour history bound into `view` from
  // `current`. A component of another size, or a history without a set, throws
  // std::invalid_argument naming `who`.
  static GrabCutComponents Bind(const char* who, int width, int height, const PrepareRegions* regions,
                                const ColorHistoryModel* colorHistory, const EdgeHistory* edgeHistory,
                                const GrabCutColorModels* colorModels, const IntensityHistogram* lighting,
                                UE_Data* current, ColorHistoryView& view);

  // Contrast parameter over the pixels `include` selects, each paired with its left and upper
  // neighbour: pairs / (2 x the sum of their colour differences), 0 without pairs or contrast.
  template <typename Include>
  static float Beta(const uint8_t* color, int width, int height, Include include) {
    float sum = 0.0f;
    int64_t pairs = 0;
    for (int r = 0, i = 0; r < height; ++r)
      for (int c = 0; c < width; ++c, ++i) {
        if (!include(i)) continue;
        const uint8_t* p = color + 3 * size_t(i);
        if (c > 0) {
          ++pairs;
          sum += float(Difference(p, p - 3));
        }
        if (r > 0) {
          ++pairs;
          sum += float(Difference(p, p - 3 * size_t(width)));
        }
      }
    return sum != 0.0f && pairs > 0 ? float(pairs) / (2.0f * sum) : 0.0f;
  }
  // (a, b) / (a + b); (0, 0) when the sum is 0 or the result not finite.
  static std::pair<float, float> Normalise(float a, float b);
  static uint32_t Pack(const uint8_t* bgr) { return bgr[0] | uint32_t(bgr[1]) << 8 | uint32_t(bgr[2]) << 16; }
  // Sum of the absolute channel differences, 0 .. 765.
  static int Difference(const uint8_t* a, const uint8_t* b);

  const UE_Config& Config() const { return *config_; }

  float edgeWeight;
  float regionWeight;
  float historyWeight;
  float globalModelWeight;
  float regionalModelWeight;
  float geodesicWeight;
  float regionFalloff;
  float edgeHistoryFalloff;
  float historyFalloff;
  float edgeHistoryScale;
  float historyVariancePower;

private:
  const UE_Config* config_;
};
