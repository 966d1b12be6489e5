// BrightnessModelColorHistory: per pixel, a running mean and variance of the background colour
// and a running confidence; where the history is trusted, a pixel on the background side leans
// to the background when its colour fits and to the person when it departs.
#pragma once

#include <opencv2/core/mat.hpp>

#include "modules/NeighbourhoodCount.h"
#include "modules/NodeWeightParallelModule.h"

namespace vmo {
class HetMem;
}
namespace frame_access {
struct Box;
}

class BrightnessModelColorHistory : public NodeWeightParallelModule {
public:
  // Fixed blending and weight constants.
  static constexpr float kKeep = 0.75f;
  static constexpr float kConfidenceThreshold = 0.25f;
  static constexpr float kWeightScale = 75.0f;
  static constexpr float kVarianceExponent = 0.0625f;
  static constexpr float kVarianceFloor = 1e-5f;
  static constexpr float kVarianceCeiling = 2.0f;
  static constexpr float kVarianceEpsilon = 1e-4f;

  // Named "BrightnessModelColorHistoryNode". Reads "gamma", "bg_erode", "update_rate",
  // "beta_history", "user_clear_window" in that order; malformed text throws the reader's
  // boost::bad_lexical_cast.
  explicit BrightnessModelColorHistory(const ParamMap& params);

  // Learns where the signed region is beyond -bg_erode, then forgets around the changed users of
  // the legacy list. Creates the planes first when they do not fit the frame.
  void update(const vmo::Frame& frame) override;
  // Zeroes every plane; the parameters stay.
  void Reset() override;
  // Sizes the planes to the frame's Gaussian colour plane and checks the planes the rows index.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // (Re)creates the planes at the plane's size when it differs from theirs, then resets.
  void AllocatePlanes(const vmo::HetMem& gaussColor);
  // Marks the history invalid within user_clear_window of every pixel of the box (bottom and
  // right exclusive, clipped to the planes) that is not on the background side.
  void ClearUserWindow(const vmo::HetMem& signedRegion, const frame_access::Box& box);

  // Header copies of the planes (no pixel copy).
  const cv::Mat& Mean() const { return mean_; }
  const cv::Mat& Variance() const { return variance_; }
  const cv::Mat& Valid() const { return valid_; }
  const cv::Mat& Confidence() const { return confidence_; }

  float bg_erode = 10.0f;
  float update_rate = 0.9f;  // read for the set-up tables; the blending is fixed
  float beta_history = 30.0f;
  int user_clear_window = 5;

private:

  cv::Mat mean_;             // CV_32FC3, normalised B, G, R
  cv::Mat variance_;         // CV_32FC3, in [1e-5, 2]
  cv::Mat valid_;            // CV_8UC1
  cv::Mat confidence_;       // CV_32FC1
  cv::Mat inverseVariance_;  // CV_32FC3
  cv::Mat meanOfSquares_;    // CV_32FC3
  NeighbourhoodCount window_;
  bool rowsFit_ = false;  // set by SetupParallel for the rows of one pass
};
