// CornerDetectorNode: lowers the node weight inside the wedges of near right-angle corners of
// straight edges around the first user's head where depth does not claim the person, so the graph
// cut gives such corners (door frames, shelves) to the background. Corners are followed over frames.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "modules/Corner.h"
#include "modules/MaskedLineDetector.h"
#include "modules/NodeWeightModule.h"

// Line segment end points (x1, y1, x2, y2), region coordinates.
using Segment = cv::Vec4i;

// The library's detector with the node's fixed settings (the reference of the node's own detector).
cv::Ptr<cv::LineSegmentDetector> CreateCornerLineDetector();
// The node's detector: the same settings, with an input mask and a smallest region size.
MaskedLineDetector CreateCornerMaskedDetector();

class CornerDetectorNode : public NodeWeightModule {
public:
  explicit CornerDetectorNode(const ParamMap& params);
  ~CornerDetectorNode() override;

  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;

  // Per-frame steps, public for tests.
  cv::Rect UserSearchRegion(const vmo::Frame& frame);
  bool DetectCorners(const vmo::Frame& frame, cv::Rect& region, std::vector<Corner>& out);
  bool FindLineSegments(const vmo::Frame& frame, const cv::Rect& region, std::vector<Segment>& out);
  bool FindContourLines(const vmo::Frame& frame, const cv::Rect& region, std::vector<Segment>& out);
  void CornersFromLines(const cv::Mat& signedRegion, const std::vector<Segment>& segments, std::vector<Corner>& out) const;
  static std::vector<Corner> CornersFromLinePair(const Segment& a, const Segment& b);
  // `signedRegion` is the plane's view over the search region.
  bool ValidateCorners(std::vector<Corner>& candidates, const cv::Mat& signedRegion) const;
  static std::vector<cv::Point> HeadArcPolygon(const cv::RotatedRect& head, const cv::RotatedRect& outer);
  std::vector<int> TrackedInRegion(const cv::Rect& region) const;
  // Matching, candidates and promotion of one detection frame; `newCorners` sorted.
  void TrackNewCorners(std::vector<Corner>& newCorners, const std::vector<int>& inRegion, const cv::Mat& appearance);
  void RematchTracked(const std::vector<int>& inRegion, const cv::Mat& appearance, std::vector<Corner>& out);
  void PruneTracked();
  // Fills the corners' wedges into the paint mask and lowers open pixels under them in the region.
  void PaintCorners(const vmo::Frame& frame, const cv::Rect& region, const std::vector<Corner>& corners, vmo::HetMem& weights);

  float min_roi_size, corner_angle_from, corner_angle_to, fg_threshold, min_line_length;
  int stateCounter = 0;
  int frameCounter = 0;
  std::vector<Corner> tracked;
  std::vector<Corner> candidates;
  cv::Mat grey, bandMask, paintMask;
  cv::Rect previousRegion;
  cv::RotatedRect headEllipse, outerHeadEllipse;
  std::vector<cv::Point> headArc;

private:
  MaskedLineDetector detector_;
  cv::Size frameSize_;
};
