// GrabCutSolver: decides the uncertain pixels of the legacy colour stage's label map by a minimum cut over the uncertain band.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "legacy/GrabCutTerms.h"
#include "legacy/GraphCut.h"

// The components' classes are declared with the shared terms.

class GrabCutSolver {
public:
  using Graph = GraphCut<float>;

  // The inspection planes, kept only with grabcut_debug_planes; each term divided by its weight.
  enum InspectionPlane {
    kForegroundTotal,
    kBackgroundTotal,
    kRegionForeground,
    kRegionBackground,
    kHistoryForeground,
    kHistoryBackground,
    kGlobalForeground,
    kGlobalBackground,
    kRegionalForeground,
    kRegionalBackground,
    kGeodesicForeground,
    kGeodesicBackground,
    kGlobalConfidence,
    kRegionalConfidence,
    kGeodesicConfidence,
    kVerticalWeight,
    kHorizontalWeight,
    kInspectionPlanes
  };

  // Geodesic distance of a pixel no seed reaches.
  static constexpr float kGeodesicFar = 1000000.0f;

  // Allocates the node map and the graph for width x height and copies the weights from the record
  // (not owned, must outlive the solver). Throws std::invalid_argument for no record or a bad size.
  void Init(int width, int height, const UE_Config* config);
  void Release();

  // colour: width x height x 3 bytes (B, G, R); labelsIn and labelsOut: width x height. Writes 8
  // or 4 into labelsOut where labelsIn is exactly 2, nothing elsewhere. Components switched off
  // are null and their terms absent; the colour history is read from `current`. Planes or
  // components of another size throw std::invalid_argument before anything is written; Run
  // before Init std::logic_error.
  void Run(std::span<const uint8_t> color, std::span<const uint8_t> labelsIn, std::span<uint8_t> labelsOut,
           const PrepareRegions* regions, const ColorHistoryModel* colorHistory, const EdgeHistory* edgeHistory,
           const GrabCutColorModels* colorModels, const IntensityHistogram* lighting, UE_Data* current,
           UE_Data* previous);

  // Contrast parameter of the last run; -1 before the first.
  float Beta() const { return beta_; }
  // The node of a pixel in the last graph, null where it had none.
  const Graph::Node* NodeAt(int index) const;
  const Graph& GraphOf() const { return *graph_; }
  // An inspection plane of width x height floats; empty without grabcut_debug_planes.
  std::span<const float> Inspection(InspectionPlane plane) const;

private:
  struct Frame {
    const uint8_t* color;
    const uint8_t* labels;
    GrabCutComponents components;
  };

  float ComputeBeta(const uint8_t* color, const uint8_t* labels) const;
  void BuildGraph(const Frame& f);
  Graph::Node* AddUncertainNode(const Frame& f, int p, int column, int row);
  Graph::Node* AddDefiniteNode(const Frame& f, int q, int column, int row);
  void AddNeighbourEdge(const Frame& f, int p, int n, bool horizontal);
  void AddGeodesicWeights(const uint8_t* labels, float similarity);
  void ApplyLabels(const uint8_t* labelsIn, uint8_t* labelsOut) const;
  void Record(InspectionPlane plane, int index, float value, float weight);

  std::unique_ptr<Graph::Node*[]> nodeMap_;
  std::unique_ptr<Graph> graph_;
  std::optional<GrabCutTerms> terms_;
  float hardWeight_ = 0.0f;
  float beta_ = -1.0f;
  std::array<std::unique_ptr<float[]>, kInspectionPlanes> inspectionPlanes_;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
