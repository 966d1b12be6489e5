// Semi-global stereo: Birchfield-Tomasi costs over a square block, aggregated along 5 or 8 paths
// with (optionally intensity-adaptive) smoothness penalties, winner-take-all with uniqueness,
// disparity-1 and left-right checks, then median and speckle filters; optional downsampling.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"

class StereoSGM {
 public:
  // Reads the "sgbm_" keys (readers' errors pass through). std::invalid_argument for a disparity
  // count other than 8 or a positive multiple of 16, a prefilter cap above 127 (the clip table is
  // 8-bit), a downsampling factor outside 0..30 while downsampling is on, or a penalty table whose
  // denominator m x beta + gamma is zero.
  explicit StereoSGM(const ParamMap& params);
  ~StereoSGM();

  StereoSGM(const StereoSGM&) = delete;
  StereoSGM& operator=(const StereoSGM&) = delete;

  // Whole-pixel disparities of left (the reference) against right into out, in out's element
  // type (CV_16S when empty), at left's size: 0..127, -1 where none was found. Sizes and types
  // are checked first (cv::Exception), as is a downsampling factor that empties the images;
  // out is untouched then. Returns 0.
  int ComputeDisparity(const cv::Mat& left, const cv::Mat& right, cv::Mat& out);

  // The matching run: 1/16-pixel disparities (CV_16S, created at left's size), -16 invalid,
  // before the median and speckle filters. Checks sizes and types first (cv::Exception).
  void Compute(const cv::Mat& left, const cv::Mat& right, cv::Mat& disparity);

  // Penalty of the intensity step t (-255..255) at entry t + 255, clamped to 0..32767.
  const std::array<int16_t, 511>& P1Table() const { return p1Table_; }
  const std::array<int16_t, 511>& P2Table() const { return p2Table_; }
  int P1() const { return p1_; }
  int P2() const { return p2_; }

  // How the winner of one position's aggregated costs is chosen and kept.
  struct SelectRules {
    int disparities = 8;
    bool laneTies = false;  // one-pass rule: among equal minima the smallest d mod 8, then lowest d
    int uniquenessRatio = 40;
    bool invalidReduce = false;
    bool disparity1Check = true;
    int disparity1Confidence = 55;
  };
  // Selection of one row: s holds width1 x D aggregated costs (position x is image column x + D);
  // row, second and secondCost hold `width` columns. Every column is first reset (-16, -16,
  // 32767), then the positions are visited right to left. Without invalid reduce the left-right
  // check follows. `vector` picks the SSE2 path where built; both give the same values.
  static void SelectRow(const int16_t* s, int width, const SelectRules& rules, bool vector, int16_t* row,
                        int16_t* second, int16_t* secondCost);

 private:
  struct Layout;
  void Run(const cv::Mat& left, const cv::Mat& right, cv::Mat& disparity);
  void CheckPair(const cv::Mat& left, const cv::Mat& right) const;

  cv::Mat workBuffer_;
  cv::Mat speckleBuffer_;
  cv::Mat disparityMap_;
  cv::Mat wholePixelMap_;
  cv::Mat enlargedMap_;
  cv::Mat reducedLeft_;
  cv::Mat reducedRight_;
  std::array<int16_t, 511> p1Table_{};
  std::array<int16_t, 511> p2Table_{};
  int minDisparity_ = 0;
  int numDisparities_ = 8;
  int blockSide_ = 7;
  int preFilterCap_ = 15;
  int uniquenessRatio_ = 40;
  int p1_ = 0;
  int p2_ = 0;
  bool adaptiveP1_ = false;
  float p1Beta_ = 0;
  float p1Gamma_ = 0;
  bool adaptiveP2_ = true;
  float p2Beta_ = 0.5f;
  float p2Gamma_ = 0;
  int speckleWindowSize_ = 200;
  bool fullDp_ = true;
  bool invalidReduce_ = false;
  bool disparity1Check_ = true;
  int disparity1Confidence_ = 55;
  bool downsample_ = false;
  int downsampleFactor_ = 1;
  int scale_ = 1;
  int gaussSize_ = 7;
  int gaussSigma_ = 10;
};
