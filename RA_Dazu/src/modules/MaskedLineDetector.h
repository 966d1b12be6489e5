// MaskedLineDetector: the LSD line-segment detector (standard refinement, scale 1) with an input
// mask, a smallest region size and integer end points, which the library's detector lacks.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

class MaskedLineDetector {
public:
  MaskedLineDetector(double quant = 2.0, double angleTolerance = 22.5, double densityThreshold = 0.7, int bins = 1024);

  // `grey` 8-bit one channel; `mask` empty or 8-bit of the same size (0: the pixel takes no part
  // in any line-support region). Regions smaller than max(minRegion, the algorithm's own) are dropped.
  void detect(const cv::Mat& grey, std::vector<cv::Vec4i>& lines, int minRegion, const cv::Mat& mask = cv::Mat());
  // The same segments as floats (for comparison with the library's detector).
  void detect(const cv::Mat& grey, std::vector<cv::Vec4f>& lines, int minRegion, const cv::Mat& mask = cv::Mat());

private:
  struct Point {
    int x, y;
  };
  struct Rect {
    double x1, y1, x2, y2, width, x, y, theta, dx, dy;
  };

  void Gradient(const cv::Mat& grey, const cv::Mat& mask);
  void Grow(Point seed, double& regAngle, double prec);
  void ToRect(double regAngle, double prec, Rect& rec) const;
  bool Refine(double& regAngle, double prec, Rect& rec);
  bool ReduceRadius(double regAngle, double prec, Rect& rec, double density);
  bool Aligned(int x, int y, double theta, double prec) const;

  double quant_, angTh_, densityTh_;
  int bins_;
  cv::Mat angles_, modgrad_, used_;
  std::vector<Point> order_, reg_;
};
