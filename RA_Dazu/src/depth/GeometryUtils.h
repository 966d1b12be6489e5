// Geometry utilities of the depth pipeline: colour sampling through a UV map, point distance, segment angle, rotated-rectangle corners.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <opencv2/core/types.hpp>

class LineSegment;

// Output grid of SampleColourByUv: its size and, when subsampling, the shift s that spreads the
// grid over a UV map 2^s times finer in each direction.
struct UvGrid {
  int32_t width = 0;
  int32_t height = 0;
  bool subsample = false;
  int32_t shift = 0;
};

// For each grid position, the colour pixel its (u, v) element names, mirrored (u = 0 is the right
// edge); u outside [0, 1] or not a number samples column 0, v is limited to the picture and a v
// that is not a number samples row 0. colour: width x height x 3 bytes; uv: two floats an element;
// output: grid width x height x 3 bytes. Throws std::invalid_argument, writing nothing, for a
// shift outside 0..15, a colour picture without pixels or any span too short.
void SampleColourByUv(const UvGrid& grid, std::span<const uint8_t> colour, std::span<const float> uv, int colourWidth,
                      int colourHeight, std::span<uint8_t> output);

// Euclidean distance, squares and root in double precision.
float PointDistance(cv::Point2f p, cv::Point2f q);
// Degrees between the two segments' directions, folded into 0..90; 0 when either has no length.
float SegmentAngle(const LineSegment& first, const LineSegment& second);
// The four corners as OpenCV computes them, each coordinate rounded to nearest (ties to even).
std::array<cv::Point, 4> RotatedRectCorners(const cv::RotatedRect& rect);
inline void CopyPoint(const cv::Point& from, cv::Point& to) { to = from; }
