// Geometry utilities: UV sampling with every index checked, angles with a clamped cosine.
#include "depth/GeometryUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "depth/LineSegment.h"

// Samples a colour picture through a map of UV coordinates, and measures distances, segment angles
// and rectangle corners for callers working in image space. The functions share no state. The
// sampler checks all sizes before it writes, then visits each grid cell, finds its UV pair, turns
// that into a limited pixel position and copies three bytes.
void SampleColourByUv(const UvGrid& g, std::span<const uint8_t> colour, std::span<const float> uv, int colourWidth,
                      int colourHeight, std::span<uint8_t> output) {
  if (g.width < 0 || g.height < 0) throw std::invalid_argument("SampleColourByUv: negative grid size");
  if (g.subsample && (g.shift < 0 || g.shift > 15))
    throw std::invalid_argument("SampleColourByUv: shift " + std::to_string(g.shift) + " outside 0..15");
  // Has to precede the size checks, since an empty grid has no last element.
  if (g.width == 0 || g.height == 0) return;
  if (colourWidth < 1 || colourHeight < 1 || colour.size() < size_t(colourWidth) * size_t(colourHeight) * 3)
    throw std::invalid_argument("SampleColourByUv: colour picture too small");
  const int64_t scale = g.subsample ? int64_t(1) << g.shift : 1;
  // The UV map is scale times as wide as the grid, and one grid row skips scale map rows: width
  // 160 and shift 2 give 640 * 4 = 2560 elements.
  const int64_t rowStride = int64_t(g.width) * scale * scale;  // UV elements from one grid row to the next
  const int64_t lastElement = (int64_t(g.width) - 1) * scale + rowStride * (int64_t(g.height) - 1);
  if (uint64_t(lastElement + 1) * 2 > uv.size()) throw std::invalid_argument("SampleColourByUv: UV map too small");
  if (output.size() < size_t(g.width) * size_t(g.height) * 3)
    throw std::invalid_argument("SampleColourByUv: output too small");

  uint8_t* out = output.data();
  for (int64_t i = 0; i < g.height; ++i)
    for (int64_t j = 0; j < g.width; ++j, out += 3) {
      const float* e = uv.data() + 2 * (j * scale + rowStride * i);
      const float u = e[0], v = e[1];
      // Limited before the cast: a float beyond int range, or NaN, has no defined conversion.
      int column = 0;
      // u runs against the columns: for a width of 640, u 0.25 gives column 480 and u 0 is limited
      // to 639. Values outside 0 to 1, and NaN, use column 0, whereas v is limited to the nearest
      // row.
      if (u >= 0.0f && u <= 1.0f)
        column = int(std::clamp(double(1.0f - u) * colourWidth, 0.0, double(colourWidth - 1)));
      const int row = std::isnan(v) ? 0 : int(std::clamp(double(v) * colourHeight, 0.0, double(colourHeight - 1)));
      const uint8_t* c = colour.data() + (size_t(row) * colourWidth + column) * 3;
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
    }
}

// Works in double so that squaring large float coordinates cannot overflow.
float PointDistance(cv::Point2f p, cv::Point2f q) {
  const double dx = double(q.x) - p.x, dy = double(q.y) - p.y;
  return float(std::sqrt(dx * dx + dy * dy));
}

float SegmentAngle(const LineSegment& a, const LineSegment& b) {
  const double ax = double(a.x1) - a.x2, ay = double(a.y1) - a.y2;
  const double bx = double(b.x1) - b.x2, by = double(b.y1) - b.y2;
  const double norms = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
  // A segment of zero length has no direction; returning 0 avoids dividing by zero.
  if (norms == 0.0) return 0.0f;
  // Rounding can push the cosine of parallel segments just past 1, where acos is NaN.
  const double cosine = std::clamp((ax * bx + ay * by) / norms, -1.0, 1.0);
  double degrees = std::acos(cosine) * 180.0 / M_PI;
  // Segments are treated as undirected lines, so swapping end points does not matter: 120 degrees
  // becomes 60, and the result lies between 0 and 90.
  if (degrees > 90.0) degrees = 180.0 - degrees;
  return float(degrees);
}

// Keeps the corner order of cv::RotatedRect::points and rounds to the nearest pixel instead of
// truncating; in the default rounding mode halves go to the even number, so 2.5 becomes 2.
std::array<cv::Point, 4> RotatedRectCorners(const cv::RotatedRect& rect) {
  cv::Point2f corners[4];
  rect.points(corners);
  std::array<cv::Point, 4> out;
  for (int i = 0; i < 4; ++i) out[i] = cv::Point(int(std::lrint(corners[i].x)), int(std::lrint(corners[i].y)));
  return out;
}
