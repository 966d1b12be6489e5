// HeadShape: extreme points, area and moments of a head outline.
#include "head/HeadShape.h"

#include <utility>

#include <opencv2/imgproc.hpp>

// Derives all its fields from one outline at construction, seeding the four extreme points with
// its first point, so an empty list has nothing to start from.
HeadShape::HeadShape(std::vector<cv::Point> points) : outline(std::move(points)) {
  area = cv::contourArea(outline, false);
  moments = cv::moments(outline);
  leftmost = rightmost = topmost = bottommost = outline.front();
  for (const cv::Point& p : outline) {
    if (p.x < leftmost.x) leftmost = p;
    if (p.x > rightmost.x) rightmost = p;
    if (p.y < topmost.y) topmost = p;
    if (p.y > bottommost.y) bottommost = p;
  }
  // Coordinate differences: columns 10 to 14 give a width of 4.
  width = rightmost.x - leftmost.x;
  height = bottommost.y - topmost.y;
  if (moments.m00 != 0.0) {
    centroid = cv::Point(static_cast<int>(moments.m10 / moments.m00), static_cast<int>(moments.m01 / moments.m00));
  }
}
