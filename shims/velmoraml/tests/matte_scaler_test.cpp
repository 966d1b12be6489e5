// The 8-bit matte from the network's probabilities against cv::resize(INTER_LINEAR) of the same
// probabilities, for enlarging, shrinking, odd and unchanged sizes, and a second frame on the
// same tables.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "engine/matte_scaler.h"

namespace vmo::ml {
namespace {

TEST(MatteScaler, MatchesLinearResizeWithinOneStep) {
  const struct {
    cv::Size from, to;
  } cases[] = {{{256, 256}, {1280, 720}}, {{256, 144}, {1280, 720}}, {{256, 256}, {640, 480}}, {{256, 256}, {256, 256}},
               {{256, 144}, {101, 37}},   {{1, 1}, {5, 3}},           {{7, 5}, {1, 1}}};
  cv::RNG rng(7);
  MatteScaler scaler;
  for (const auto& c : cases) {
    for (int frame = 0; frame < 2; ++frame) {
      cv::Mat prob(c.from, CV_32F);
      rng.fill(prob, cv::RNG::UNIFORM, 0.0, 1.0);
      cv::Mat want;
      cv::resize(prob, want, c.to, 0, 0, cv::INTER_LINEAR);
      want.convertTo(want, CV_8U, 255.0);
      cv::Mat alpha(c.to, CV_8UC1, cv::Scalar(77));
      scaler.Run(prob, alpha);
      EXPECT_LE(cv::norm(alpha, want, cv::NORM_INF), 1.0) << c.from << " -> " << c.to << ", frame " << frame;
    }
  }
}

// A large matte is written in bands of rows on the task pool: the same bytes as on one thread,
// band edges included, for sizes that do and do not split evenly.
TEST(MatteScaler, BandsMatchOneThread) {
  const struct {
    cv::Size from, to;
  } cases[] = {{{256, 256}, {1280, 720}}, {{256, 144}, {1917, 1079}}};
  cv::RNG rng(11);
  for (const auto& c : cases) {
    cv::Mat prob(c.from, CV_32F);
    rng.fill(prob, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat banded(c.to, CV_8UC1, cv::Scalar(77)), single(c.to, CV_8UC1, cv::Scalar(77));
    MatteScaler all, one;
    all.Run(prob, banded);
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one.Run(prob, single);
    }
    EXPECT_EQ(cv::norm(banded, single, cv::NORM_INF), 0.0) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace vmo::ml
