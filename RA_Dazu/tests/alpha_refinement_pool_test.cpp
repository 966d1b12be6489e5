// The joint-bilateral upscaler's passes (enlargement, band refinement, majority vote) on the task
// pool give the bytes of the same passes held to one thread.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "engines/UpscaleJBF.h"

TEST(UpscaleJBFConcurrent, PoolMatchesOneThreadInEveryMode) {
  const cv::Size low(160, 90), full(640, 360);
  cv::Mat alpha = cv::Mat::zeros(low, CV_8UC1);
  cv::ellipse(alpha, {80, 90}, {50, 70}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::GaussianBlur(alpha, alpha, {7, 7}, 0);
  cv::Mat band;
  cv::morphologyEx(alpha, band, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::Mat guide(full, CV_8UC1);
  cv::RNG(3).fill(guide, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(guide, guide, {5, 5}, 0);
  struct Mode {
    bool adaptive, binarize;
  } modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "adaptive " << m.adaptive << " binarize " << m.binarize);
    vmo::UpscaleJBF<15, 2> pooled(m.adaptive, m.binarize), single(m.adaptive, m.binarize);
    cv::Mat all, one;
    ASSERT_TRUE(pooled.Process(alpha, guide, band, all));
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      ASSERT_TRUE(single.Process(alpha, guide, band, one));
    }
    EXPECT_EQ(cv::countNonZero(all != one), 0);
    // A second frame on the same object reuses its pictures.
    ASSERT_TRUE(pooled.Process(alpha, guide, band, all));
    EXPECT_EQ(cv::countNonZero(all != one), 0);
  }
}
