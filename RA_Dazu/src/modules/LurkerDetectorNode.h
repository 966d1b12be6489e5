// LurkerDetectorNode: along the edge of the region that depth does not call background, learns the
// local background's hue and saturation in 20 x 20 regions and pushes undecided pixels of that
// colour towards the background. It only lowers node weights.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

#include "modules/NodeWeightParallelModule.h"

class LurkerDetectorNode : public NodeWeightParallelModule {
public:
  static constexpr int kCell = 10;        // edge grid cell side
  static constexpr int kRegionSide = 20;  // a 2 x 2 cell block
  static constexpr int kMinSamples = 61;  // background samples a region needs

  struct Region {
    cv::Rect rect;
    cv::Mat penalty;  // kRegionSide x kRegionSide, CV_32F
  };

  // Required floats "gamma" then "bg_prob": std::out_of_range for a missing key,
  // boost::bad_lexical_cast for malformed text. Regions run in parallel (serial false).
  explicit LurkerDetectorNode(const ParamMap& params);

  // The whole algorithm on the whole plane; throws std::invalid_argument when the signed region
  // plane, the HSV plane and the node-weight plane differ in size or format.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // The same; the flags stay.
  void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // Rows are not used: the region loop replaces them.
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // A region's penalty `value` blended into the frame's `current` penalty at one pixel.
  static float Blend(float current, float value);

  const std::vector<Region>& Regions() const { return regions_; }
  const cv::Mat& PenaltyMap() const { return penaltyMap_; }

  float gamma10;
  float bg_prob;

private:
  void FindEdgeRegions(const cv::Mat& signedRegion);
  void RegionPenalty(Region& region, const cv::Mat& hsv) const;

  cv::Mat smallKernel_;
  cv::Mat largeKernel_;
  cv::Mat edgeGrid_;
  cv::Mat band_;
  cv::Mat evidence_;
  cv::Mat cellTable_;
  cv::Mat penaltyMap_;
  std::vector<Region> regions_;
  int width_ = 0;
  int height_ = 0;
};
