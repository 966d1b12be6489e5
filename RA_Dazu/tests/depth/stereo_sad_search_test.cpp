// The stripe search's refinement windows and its cost writes, observed from outside.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "depth/DepthProcess.h"
#include "depth/FindStereoCorrespInvoker.h"
#include "depth/PrefilterInvoker.h"
#include "depth/StereoSAD.h"

namespace {

ParamMap Params(std::initializer_list<std::pair<const char*, const char*>> changes) {
  ParamMap p = DepthProcess::CreateDepthParams();
  for (const auto& [k, v] : changes) p[k] = v;
  return p;
}

// Random texture in first and the same texture moved left by shift pixels in second.
void ShiftedTexture(int width, int height, int shift, cv::Mat& first, cv::Mat& second) {
  cv::Mat wide(height, width + shift, CV_8U);
  cv::RNG rng(11);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
  first = wide.colRange(0, width).clone();
  second = wide.colRange(shift, width + shift).clone();
}

TEST(StereoSADSearch, RefinementPassesGrowTheWindow) {
  // Texture only in a band of columns; elsewhere the image equals the cap, so without a
  // pre-filter a pixel has texture only when its window reaches the band.
  const int W = 200, H = 60, bandEnd = 120;  // band: columns 80..119, shifted by 4
  cv::Mat a(H, W, CV_8U, cv::Scalar(31)), b;
  cv::Mat band(H, 40, CV_8U);
  cv::RNG rng(5);
  rng.fill(band, cv::RNG::UNIFORM, 0, 256);
  band.copyTo(a.colRange(80, bandEnd));
  b = cv::Mat(H, W, CV_8U, cv::Scalar(31));
  band.copyTo(b.colRange(76, bandEnd - 4));
  auto run = [&](const char* iters) {
    StereoSAD sad(Params({{"sad_window_size", "23"}, {"sad_refine_iters", iters},
                          {"sad_pre_filter_type", "none"}, {"sad_texture_threshold", "1"},
                          {"sad_speckle_window_size", "0"}, {"sad_disp12_max_diff", "-1"}}));
    cv::Mat disp(H, W, CV_16S);
    sad.ComputeDisparity(a, b, disp);
    return disp;
  };
  // Reach beyond the band's last column: window 23 reaches 11, 27 reaches 13, 31 reaches 15.
  const int y = 30, last = bandEnd - 1;
  const struct {
    const char* iters;
    int reach;
  } cases[] = {{"0", 11}, {"1", 13}, {"2", 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iters);
    const cv::Mat d = run(c.iters);
    EXPECT_GE(d.at<int16_t>(y, last + c.reach), 0);
    EXPECT_EQ(d.at<int16_t>(y, last + c.reach + 1), -1);
    EXPECT_EQ(d.at<int16_t>(y, 100), 4);
  }
}

TEST(StereoSADSearch, EarlierCostsLeaveNoTrace) {
  // Whatever the cost image held before (an earlier frame), the result is the same: pixels
  // without a match store a cost of their own for the consistency check.
  cv::Mat first, second;
  ShiftedTexture(320, 240, 5, first, second);
  cv::Mat farther;
  ShiftedTexture(320, 240, 2, farther, farther);
  for (int x = 40; x < 300; x += 37) {
    first.colRange(x, x + 12).setTo(90);  // untextured patches: texture failures
    second.colRange(x - 5, x + 7).setTo(90);
    // a strip seen at another disparity, so claims on the second image's columns conflict
    farther.colRange(x + 14, x + 20).copyTo(first.colRange(x + 14, x + 20));
    farther.colRange(x + 12, x + 18).copyTo(second.colRange(x + 12, x + 18));
  }
  for (const int cap : {31, 40}) {
    SCOPED_TRACE(cap);
    BlockMatchParams p;
    p.preFilterCap = cap;
    cv::Mat a, b;
    vmo::PrefilterInvoker::XSobel(first, a, cap);
    vmo::PrefilterInvoker::XSobel(second, b, cap);
    const cv::Rect valid(20, 5, 320 - 25, 240 - 10);
    cv::Mat results[2];
    for (int stale = 0; stale < 2; ++stale) {
      cv::Mat disp(240, 320, CV_16S), cost(240, 320, CV_16S, cv::Scalar(stale ? 0 : 32767));
      vmo::FindStereoCorrespInvoker body(a, b, disp, cost, p, 1, cap <= 31, valid, 0, 4);
      body(cv::Range(0, 1));
      results[stale] = disp;
    }
    EXPECT_EQ(cv::countNonZero(results[0] != results[1]), 0);
    EXPECT_GT(cv::countNonZero(results[0] >= 0), 320 * 240 / 2);
  }
}

}  // namespace
