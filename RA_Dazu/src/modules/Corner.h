// Corner: a corner of two straight edges (vertex and two arm ends) with its appearance (a colour
// patch around the vertex and grey profiles along the arms) for following it over frames.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

struct Corner;

// Grey samples along one arm: per arm pixel the pixel itself and +1, -1, +2, -2 across the arm.
struct ArmProfile {
  cv::Mat indices;  // 1 x 5M, CV_32S linear indices
  cv::Mat samples;  // 1 x 5M, CV_8U, stored when built
  cv::Mat current;  // scratch

  void Build(const Corner& corner, cv::Point2f armEnd, const cv::Mat& image);
  void Sample(const cv::Mat& image, cv::Mat& out) const;
  // Share of the profile (in storage order) that still matches the image; 1.0 when all does.
  double MatchFraction(const cv::Mat& image);
};

struct Corner {
  cv::Point2f p0, p1, p2;
  int quadrant = 0;
  int cellKey = 0;
  int stamp = 0;
  int hits = 0;
  cv::Mat templateIndices;  // 1 x N, CV_32S
  cv::Mat templ;            // 1 x N*channels, CV_8U
  cv::Mat currentPatch;
  double templSum = 0.0, templSumSq = 0.0;
  ArmProfile arm1, arm2;

  Corner() = default;
  Corner(cv::Point2f vertex, cv::Point2f end1, cv::Point2f end2);

  // Quadrant of the wedge's bisector: 0 right-down, 1 left-down, 2 left-up, 3 right-up.
  void UpdateQuadrant();
  bool InRegion(const cv::Rect& r) const;
  void CaptureTemplate(const cv::Mat& image);
  double MatchScore(const cv::Mat& image);
  double Match(const cv::Mat& image, double& f1, double& f2, double threshold = 0.85);
  void UpdateArms(const Corner& other, const cv::Mat& image);
  // Shortens both arms by t (not below minLength) and puts the arm nearer horizontal first.
  void TrimArms(float minLength, float t = 3.0f);

  bool operator<(const Corner& o) const { return cellKey != o.cellKey ? cellKey < o.cellKey : quadrant < o.quadrant; }
  bool SameAs(const Corner& o) const { return cellKey == o.cellKey && quadrant == o.quadrant; }
};

// Grey value of a BGR pixel as the image library's 8-bit conversion computes it.
int GreyOfBgr(const uint8_t* bgr);
// Pixels of the 8-connected line a..b (rounded), clipped to size, in order.
std::vector<cv::Point> LinePixels(cv::Size size, cv::Point2f a, cv::Point2f b);
