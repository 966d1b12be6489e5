// DepthRefinement: corrects the depth-derived user outline with colour. Per frame it picks up to
// twenty 24 x 24 cells where the foreground outline is most ragged, fills thin gaps of uniform
// colour, clusters each cell into colour superpixels that vote foreground or background from a
// depth prior, adds strongly voted pixels to the foreground and definite-background masks (before
// and after the stage erodes the foreground) and leaves an additive node-weight map for the
// graph cut.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "depth/SuperpixelClustering.h"
#include "depth/SuperpixelsCell.h"

class DepthRefinement {
 public:
  static constexpr int kMaxCells = 20;
  static constexpr int kCellSide = 24;
  static constexpr int kGridStep = 12;

  struct ScoredCandidate {
    int score;
    cv::Rect rect;
  };

  DepthRefinement();
  ~DepthRefinement();
  DepthRefinement(const DepthRefinement&) = delete;
  DepthRefinement& operator=(const DepthRefinement&) = delete;

  // Structuring elements, distance prior, cells and engines; must precede RefineMasks.
  void Init();

  // The per-frame refinement, before the stage erodes the foreground. color: CV_8UC3, rows at any
  // pitch of whole pixels; both masks CV_8UC1 of the colour's size (non-zero = member), changed in place.
  // Throws std::invalid_argument for other planes (nothing changed) and std::logic_error before
  // Init.
  void RefineMasks(const cv::Mat& color, cv::Mat& foreground, cv::Mat& definiteBackground);
  // The second pass after the erosion; then turns the vote map into node weights (0, above 45 or
  // below -80). Does nothing unless the last RefineMasks refined.
  void RestoreErodedDepth(cv::Mat& foreground, cv::Mat& definiteBackground);

  // Cell selection: fills the distance map and the first CellCount() cell rectangles, sorted by
  // y then x; returns the count.
  int SelectCells(const cv::Mat& foreground);
  // 24 x 24 windows on the 12-pixel grid that hold enough of the outline `mask`.
  static int FindCandidateCells(const cv::Mat& mask, std::vector<cv::Rect>& candidates);
  // The walk over candidates ranked by score: stops at a score below 96 or after 20 accepted;
  // accepts a candidate whose rectangle holds at most 230 pixels of `taken`, then marks it there.
  static int AcceptCandidates(const std::vector<ScoredCandidate>& ranked, cv::Mat& taken,
                              std::vector<cv::Rect>& accepted);
  // background |= votes < backgroundBelow; foreground |= votes > foregroundAbove; then
  // foreground &= !background. Added pixels are 255.
  static void ApplyVotes(const cv::Mat& votes, float backgroundBelow, float foregroundAbove, cv::Mat& foreground,
                         cv::Mat& definiteBackground);
  // v := 100 v where v > 0.45 or v < -0.8, else 0; in parallel over rows.
  static void ScaleVotes(cv::Mat& votes);

  bool Refined() const { return refined_; }
  const cv::Mat& VoteMap() const { return voteMap_; }  // CV_32F, valid while Refined()
  int CellCount() const { return cellCount_; }
  const SuperpixelsCell& Cell(int slot) const { return cells_.at(slot); }
  const cv::Mat& DistanceMap() const { return distanceMap_; }
  const cv::Mat& TakenMask() const { return takenMask_; }

 private:
  bool RefineDepthRegion(const cv::Mat& color, cv::Mat& foreground, cv::Mat& definiteBackground);
  void FillSmallHole(const cv::Mat& color, const cv::Mat& definiteBackground, cv::Mat& foreground);
  void BuildNeighbourOffsets();
  void RefineCell(int slot, const cv::Mat& color, const cv::Mat& foreground, const cv::Mat& definiteBackground);
  void SetCellPrior(const cv::Mat& color, const cv::Mat& foreground, const cv::Mat& definiteBackground,
                    SuperpixelsCell& cell) const;
  void PromoteUniformColor(const cv::Mat& color, SuperpixelsCell& cell) const;
  void VoteSuperpixels(SuperpixelsCell& cell) const;
  void ComposeVoteMap();
  void FillDistancePrior();
  // Colour uniformity of the 9 x 9 window about (y, x), which lies at least 4 pixels inside.
  double ColorSimilarity(const cv::Mat& color, int y, int x) const;

  std::array<SuperpixelClustering, kMaxCells> engines_;
  std::vector<SuperpixelsCell> cells_;
  int cellCount_ = 0;
  bool refined_ = false;
  int width_ = 0;
  int height_ = 0;
  // Pixels from one colour row to the next: a portrait frame's colour is a view into a wider canvas.
  int colourPitch_ = 0;
  const float firstBackgroundThreshold_;
  const float firstForegroundThreshold_;
  const float secondBackgroundThreshold_;
  const float secondForegroundThreshold_;
  cv::Mat workMask_;
  cv::Mat takenMask_;
  cv::Mat distanceMap_;     // CV_8U: L1 distance to the foreground, saturating at 255
  cv::Mat distancePrior_;   // CV_32F 1 x 256: prior of a non-foreground pixel by distance
  cv::Mat neighbourOffsets_;  // CV_32S 9 x 9: linear offsets of the 9 x 9 window at colourPitch_
  cv::Mat voteMap_;
  cv::Mat kernel3_;
  cv::Mat kernel5_;
};
