// GrabCutSolver: graph over the uncertain band and its definite rim, five terminal terms, damped contrast edges, geodesic passes, max flow.
#include "legacy/GrabCutSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "legacy/ColorHistoryView.h"
#include "legacy/EdgeHistory.h"
#include "ue/UE_Config.h"

namespace {
constexpr uint8_t kBackground = 1;
constexpr uint8_t kUncertain = 2;
constexpr uint8_t kCutBackground = 4;
constexpr uint8_t kForeground = 8;
// 2^28 pixels keep the pixel count and the colour byte offsets, 3 x 2^28 = 805306368, within
// int32_t.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

void CheckPlane(const char* what, size_t size, int64_t expected) {
  if (int64_t(size) != expected)
    throw std::invalid_argument(std::string("GrabCutSolver::Run: ") + what + " holds " + std::to_string(size) +
                                " bytes, not " + std::to_string(expected));
}
}  // namespace

void GrabCutSolver::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("GrabCutSolver::Init: no configuration");
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxPixels)
    throw std::invalid_argument("GrabCutSolver::Init: bad size " + std::to_string(width) + "x" +
                                std::to_string(height));
  auto graph = std::make_unique<Graph>(width, height);
  const size_t n = size_t(width) * size_t(height);
  nodeMap_ = std::make_unique<Graph::Node*[]>(n);
  graph_ = std::move(graph);
  terms_.emplace(*config);
  // A pixel has at most four neighbour edges, and with non-negative weight, beta and contrast none
  // exceeds edgeWeight. Five times that outweighs them together, so cutting a definite pixel from
  // its own terminal costs more than cutting its edges: at edgeWeight 10, 50 against at most 40.
  hardWeight_ = 5.0f * terms_->edgeWeight;
  beta_ = -1.0f;
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = int32_t(n);
  for (auto& plane : inspectionPlanes_) plane.reset();
  if (config->grabcut_debug_planes)
    for (auto& plane : inspectionPlanes_) plane = std::make_unique<float[]>(n);
}

void GrabCutSolver::Release() {
  nodeMap_.reset();
  graph_.reset();
  terms_.reset();
  for (auto& plane : inspectionPlanes_) plane.reset();
  config_ = nullptr;
  width_ = height_ = pixelCount_ = 0;
}

const GrabCutSolver::Graph::Node* GrabCutSolver::NodeAt(int index) const {
  if (!nodeMap_ || index < 0 || index >= pixelCount_) return nullptr;
  return nodeMap_[size_t(index)];
}

std::span<const float> GrabCutSolver::Inspection(InspectionPlane plane) const {
  if (plane < 0 || plane >= kInspectionPlanes || !inspectionPlanes_[size_t(plane)]) return {};
  return {inspectionPlanes_[size_t(plane)].get(), size_t(pixelCount_)};
}

void GrabCutSolver::Record(InspectionPlane plane, int index, float value, float weight) {
  float* p = inspectionPlanes_[size_t(plane)].get();
  if (p) p[index] = weight != 0.0f ? value / weight : 0.0f;
}

// Sizes are checked and components bound before the solver's state changes. Beta must precede the
// graph, whose edge weights use it; the geodesic weights need the finished nodes and must be in
// place before the flow is computed.
void GrabCutSolver::Run(std::span<const uint8_t> color, std::span<const uint8_t> labelsIn,
                        std::span<uint8_t> labelsOut, const PrepareRegions* regions,
                        const ColorHistoryModel* colorHistory, const EdgeHistory* edgeHistory,
                        const GrabCutColorModels* colorModels, const IntensityHistogram* lighting, UE_Data* current,
                        UE_Data*) {
  if (!graph_) throw std::logic_error("GrabCutSolver::Run before Init");
  CheckPlane("the colour image", color.size(), int64_t(pixelCount_) * 3);
  CheckPlane("labelsIn", labelsIn.size(), pixelCount_);
  CheckPlane("labelsOut", labelsOut.size(), pixelCount_);
  // The components in f may point at this view, so it has to outlive the graph construction that
  // reads them.
  ColorHistoryView view;
  const Frame f{color.data(), labelsIn.data(),
                GrabCutTerms::Bind("GrabCutSolver::Run", width_, height_, regions, colorHistory, edgeHistory,
                                   colorModels, lighting, current, view)};

  for (auto& plane : inspectionPlanes_)
    if (plane) std::fill_n(plane.get(), size_t(pixelCount_), 0.0f);
  beta_ = ComputeBeta(f.color, f.labels);
  BuildGraph(f);
  if (config_->grabcut_geodesic_enable) AddGeodesicWeights(f.labels, f.components.similarity);
  graph_->MaxFlow();
  ApplyLabels(f.labels, labelsOut.data());
}

// Pairs start from uncertain pixels, but the left or upper partner may be definite. Three pairs
// with differences 10, 20 and 30 give 3 / (2 x 60) = 0.025.
float GrabCutSolver::ComputeBeta(const uint8_t* color, const uint8_t* labels) const {
  return GrabCutTerms::Beta(color, width_, height_, [&](int i) { return labels[i] == kUncertain; });
}

// One raster scan adds the edge of a left or upper pair when its later pixel is reached, provided
// one of the two is uncertain. Definite pixels get a node when such an edge first needs it, so
// those without an uncertain 4-neighbour stay out of the graph.
void GrabCutSolver::BuildGraph(const Frame& f) {
  graph_->Reset();
  const uint8_t* labels = f.labels;
  for (int r = 0, p = 0; r < height_; ++r)
    for (int c = 0; c < width_; ++c, ++p) {
      // The entry may still hold a node of the graph just reset; clearing it lets the null tests
      // below mean "not yet created in this run".
      nodeMap_[size_t(p)] = nullptr;
      const int left = p - 1, up = p - width_;
      if (labels[p] == kUncertain) {
        nodeMap_[size_t(p)] = AddUncertainNode(f, p, c, r);
        if (c > 0) {
          // The neighbour may already have a node, and a second one would split its edges: in the
          // row 1, 2, 1, 2 the third pixel made its own when it met the second.
          if (labels[left] != kUncertain && !nodeMap_[size_t(left)])
            nodeMap_[size_t(left)] = AddDefiniteNode(f, left, c - 1, r);
          AddNeighbourEdge(f, p, left, true);
        }
        if (r > 0) {
          if (labels[up] != kUncertain && !nodeMap_[size_t(up)]) nodeMap_[size_t(up)] = AddDefiniteNode(f, up, c, r - 1);
          AddNeighbourEdge(f, p, up, false);
        }
      } else {
        if (c > 0 && labels[left] == kUncertain) {
          if (!nodeMap_[size_t(p)]) nodeMap_[size_t(p)] = AddDefiniteNode(f, p, c, r);
          AddNeighbourEdge(f, p, left, true);
        }
        if (r > 0 && labels[up] == kUncertain) {
          if (!nodeMap_[size_t(p)]) nodeMap_[size_t(p)] = AddDefiniteNode(f, p, c, r);
          AddNeighbourEdge(f, p, up, false);
        }
      }
    }
}

GrabCutSolver::Graph::Node* GrabCutSolver::AddUncertainNode(const Frame& f, int p, int column, int row) {
  const GrabCutTerms& t = *terms_;
  const GrabCutTerminalTerms k =
      t.Terminal(f.components, p, column, row, GrabCutTerms::Pack(f.color + 3 * size_t(p)));
  Graph::Node* node = graph_->AddNode(k.Foreground(), k.Background());
  if (config_->grabcut_geodesic_enable) {
    node->foregroundProbability = k.pf;
    node->backgroundProbability = k.pb;
  }
  if (inspectionPlanes_[0]) {
    Record(kRegionForeground, p, k.regionF, t.regionWeight);
    Record(kRegionBackground, p, k.regionB, t.regionWeight);
    Record(kHistoryForeground, p, k.historyF, t.historyWeight);
    Record(kHistoryBackground, p, k.historyB, t.historyWeight);
    Record(kGlobalForeground, p, k.globalF, t.globalModelWeight);
    Record(kGlobalBackground, p, k.globalB, t.globalModelWeight);
    Record(kRegionalForeground, p, k.regionalF, t.regionalModelWeight);
    Record(kRegionalBackground, p, k.regionalB, t.regionalModelWeight);
    Record(kGlobalConfidence, p, k.globalConfidence, 1.0f);
    Record(kRegionalConfidence, p, k.regionalConfidence, 1.0f);
    Record(kForegroundTotal, p, k.Foreground(), 1.0f);
    Record(kBackgroundTotal, p, k.Background(), 1.0f);
  }
  return node;
}

// The hard weight ties the pixel to the terminal of its label; a label other than 1, 4 or 8 gets
// no terminal weight here.
GrabCutSolver::Graph::Node* GrabCutSolver::AddDefiniteNode(const Frame& f, int q, int column, int row) {
  const uint8_t label = f.labels[q];
  const float s = label == kForeground ? hardWeight_ : 0.0f;
  const float t = label == kBackground || label == kCutBackground ? hardWeight_ : 0.0f;
  Graph::Node* node = graph_->AddNode(s, t);
  if (config_->grabcut_geodesic_enable) {
    const auto [pf, pb] =
        terms_->GlobalProbabilities(f.components, column, row, GrabCutTerms::Pack(f.color + 3 * size_t(q)));
    node->foregroundProbability = pf;
    node->backgroundProbability = pb;
  }
  return node;
}

// Both nodes must exist already. p is the right or lower pixel of the pair, so the remembered edge
// is its left or upper entry. Equal capacities make the cost independent of which side is
// foreground.
void GrabCutSolver::AddNeighbourEdge(const Frame& f, int p, int n, bool horizontal) {
  const int d = GrabCutTerms::Difference(f.color + 3 * size_t(p), f.color + 3 * size_t(n));
  std::optional<EdgeHistoryEntry> e;
  if (terms_->DampingOn(f.components)) e = horizontal ? f.components.edges->LeftEntry(p) : f.components.edges->UpEntry(p);
  const float w = terms_->EdgeWeight(beta_, d, e ? &*e : nullptr);
  graph_->AddEdge(nodeMap_[size_t(p)], nodeMap_[size_t(n)], w, w);
  Record(horizontal ? kHorizontalWeight : kVerticalWeight, p, w, terms_->edgeWeight);
}

// Two sweeps approximate the cheapest paths from an uncertain node to a foreground and a
// background seed, where a step costs the change in probability. Diagonal steps count although the
// graph has no such edges; pixels without a node block the path.
void GrabCutSolver::AddGeodesicWeights(const uint8_t* labels, float similarity) {
  const int w = width_;
  auto node = [&](int i) { return nodeMap_[size_t(i)]; };
  // With probability 0.6 here, and 0.9 and distance 0.2 at the neighbour, the path through it
  // costs 0.3 + 0.2 = 0.5. An unreached neighbour cannot bring the value below kGeodesicFar.
  auto relax = [&](Graph::Node* p, Graph::Node* n) {
    p->foregroundDistance =
        std::min(p->foregroundDistance, std::abs(p->foregroundProbability - n->foregroundProbability) + n->foregroundDistance);
    p->backgroundDistance =
        std::min(p->backgroundDistance, std::abs(p->backgroundProbability - n->backgroundProbability) + n->backgroundDistance);
  };
  for (int r = 0, i = 0; r < height_; ++r)
    for (int c = 0; c < w; ++c, ++i) {
      Graph::Node* p = node(i);
      if (!p) continue;
      p->foregroundDistance = p->backgroundDistance = kGeodesicFar;
      if (labels[i] & kForeground) {
        p->foregroundDistance = 0.0f;
      } else if (labels[i] & (kBackground | kCutBackground)) {
        p->backgroundDistance = 0.0f;
      } else {
        // These four neighbours were visited earlier in this sweep; the column tests stop an index
        // from wrapping into another row.
        if (c > 0 && node(i - 1)) relax(p, node(i - 1));
        if (r > 0 && node(i - w)) relax(p, node(i - w));
        if (r > 0 && c > 0 && node(i - w - 1)) relax(p, node(i - w - 1));
        if (r > 0 && c < w - 1 && node(i - w + 1)) relax(p, node(i - w + 1));
      }
    }
  // The reverse sweep brings in distances from the other four neighbours. Seeds are skipped and
  // keep their 0.
  for (int r = height_ - 1, i = pixelCount_ - 1; r >= 0; --r)
    for (int c = w - 1; c >= 0; --c, --i) {
      Graph::Node* p = node(i);
      if (!p || !(labels[i] & kUncertain)) continue;
      const bool down = r < height_ - 1;
      if (c < w - 1 && node(i + 1)) relax(p, node(i + 1));
      if (down && node(i + w)) relax(p, node(i + w));
      if (down && c < w - 1 && node(i + w + 1)) relax(p, node(i + w + 1));
      if (down && c > 0 && node(i + w - 1)) relax(p, node(i + w - 1));
    }
  const float weight = terms_->geodesicWeight;
  const float threshold = config_->grabcut_confidence_threshold;
  for (int i = 0; i < pixelCount_; ++i) {
    Graph::Node* p = node(i);
    if (!p || !(labels[i] & kUncertain)) continue;
    const float a = p->foregroundDistance, b = p->backgroundDistance;
    // Both kinds of seed must have been reached at a non-zero cost. This keeps a + b above 0 and
    // also drops the term without colour models, since probabilities of 0 give distances of 0.
    if (!(a > 0.0f && a < kGeodesicFar && b > 0.0f && b < kGeodesicFar)) continue;
    // For a = 0.1 and b = 0.3, k is 0.25; with weight 8 and similarity 1 the source gains 0.75 x 8
    // x 0.25 = 1.5 and the sink 0.5, favouring the nearer seed.
    const float k = ((a - b) / (a + b)) * ((a - b) / (a + b));
    if (!(k > threshold)) continue;
    const float source = b / (a + b) * weight * k * similarity;
    const float sink = a / (a + b) * weight * k * similarity;
    // The similarity arrives unfiltered, so a non-finite one is dropped here.
    if (!std::isfinite(source) || !std::isfinite(sink)) continue;
    graph_->AddTerminalWeights(p, source, sink);
    if (inspectionPlanes_[0]) {
      Record(kGeodesicForeground, i, source, weight);
      Record(kGeodesicBackground, i, sink, weight);
      Record(kGeodesicConfidence, i, k, 1.0f);
      // Added rather than recorded, because the node's other terms are already in these totals.
      inspectionPlanes_[kForegroundTotal][size_t(i)] += source;
      inspectionPlanes_[kBackgroundTotal][size_t(i)] += sink;
    }
  }
}

// BuildGraph gave a node to each pixel labelled exactly 2, so the lookup is not null. Other output
// pixels must be filled by the caller; labelsIn and labelsOut may be the same buffer.
void GrabCutSolver::ApplyLabels(const uint8_t* labelsIn, uint8_t* labelsOut) const {
  for (int i = 0; i < pixelCount_; ++i)
    if (labelsIn[i] == kUncertain) labelsOut[i] = graph_->WhatSegment(nodeMap_[size_t(i)]) == 0 ? kForeground : kCutBackground;
}
