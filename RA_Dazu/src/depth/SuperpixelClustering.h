// SuperpixelClustering: colour superpixels of a small BGR patch. A regular grid of seeds is
// refined by assignment passes that move boundary pixels to the closest neighbouring mean, merged
// once where neighbouring means are close, cleared of regions too small to keep, and finally split
// so that every superpixel is one 4-connected region. Results go into a SuperpixelsMap.
//
// One engine serves one thread at a time; it keeps nothing between calls that matters.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "modules/FastConnectedComponent.h"

class SuperpixelsMap;

class SuperpixelClustering {
 public:
  static constexpr int kMaxLabels = 30;          // size of the per-label tables
  static constexpr float kNotMergeable = 1000000.0f;
  static constexpr float kMaxMoveDistance = 75.0f;
  static constexpr float kConfidenceRange = 120.0f;
  static constexpr int kMergeThreshold = 60;

  SuperpixelClustering();
  ~SuperpixelClustering();

  // Sizes the engine for width x height patches and K seeds. Throws std::invalid_argument for K
  // outside 1..30 or an empty or oversized patch (the per-label tables hold 30 entries).
  void Init(int width, int height, int K);

  // Throws std::invalid_argument unless the map's colour patch has the Init size, three 8-bit
  // channels and rows back to back, and the seeded grid fits the per-label tables.
  void CheckMap(const SuperpixelsMap& map) const;
  // Number of seeds SeedGrid lays out for the Init size and K.
  int SeededCount() const;

  // The steps of SuperpixelIterate, in its order; each works on the same map.
  void SeedGrid(SuperpixelsMap& map);
  void InitStats(SuperpixelsMap& map);
  int AssignPass(SuperpixelsMap& map);  // returns the moved pixels
  void BuildAdjacency(const SuperpixelsMap& map);
  int Merge(SuperpixelsMap& map, int threshold);         // returns the new count
  int AbsorbSmallRegions(SuperpixelsMap& map, int minSize);  // returns the moved pixels
  void Finalise(SuperpixelsMap& map, int minSize);
  void AccumulateLabels(SuperpixelsMap& map);
  void ComputeConfidence(SuperpixelsMap& map, int minSize);
  void DrawBoundaries(SuperpixelsMap& map);

  const cv::Mat& LabelMap() const { return labelMap_; }  // CV_8U working labels
  const cv::Mat& Distance() const { return distance_; }  // CV_32F merge distances

 private:
  // Colour distance (L1, single precision) from a label's frozen pass mean to a pixel.
  float PassDistance(int label, const uint8_t* bgr) const {
    const float* m = passMeans_[label].data();
    return std::abs(m[0] - bgr[0]) + std::abs(m[1] - bgr[1]) + std::abs(m[2] - bgr[2]);
  }
  void BeginDeltaPass(const SuperpixelsMap& map);
  void MoveDelta(int from, int to, const uint8_t* bgr);
  void ApplyDeltas(SuperpixelsMap& map);
  bool HueClose(const std::array<float, 3>& a, const std::array<float, 3>& b, float threshold) const;
  void BuildOffsets();

  bool hueCheck_ = true;
  int width_ = 0;
  int height_ = 0;
  int pixelCount_ = 0;
  int requestedCount_ = 0;
  std::array<int32_t, kMaxLabels> countDelta_{};
  std::array<std::array<int32_t, 3>, kMaxLabels> sumDelta_{};
  std::array<std::array<float, 3>, kMaxLabels> passMeans_{};
  int crossCount_ = 8;
  int neighbourCount_ = 8;
  cv::Mat offsets_;    // CV_32S, 8 x max(width, height): windows by column/row, cross, 8-neighbours
  cv::Mat adjacency_;  // CV_32SC2, 2^levels square: boundary pair count and colour-step sum
  cv::Mat distance_;   // CV_32F, 2^levels square
  int levels_ = 0;
  std::array<uint8_t, kMaxLabels> rootOf_{};
  std::array<uint8_t, kMaxLabels> newIndex_{};
  cv::Mat labelMap_;  // CV_8U, height x width
  FastConnectedComponent components_;
};

// Clusters the map's colour patch: at most maxPasses assignment passes with one merge after pass
// max(mergeAfter, 4) at the latest, then absorption of regions under minSize pixels and the final
// labels, confidence, boundaries and records. Returns the final superpixel count. Throws
// std::invalid_argument (before touching the map) for a patch or grid that CheckMap refuses.
int SuperpixelIterate(SuperpixelClustering& engine, SuperpixelsMap& map, int maxPasses, int minSize, int mergeAfter);
