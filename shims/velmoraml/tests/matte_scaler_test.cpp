// The 8-bit matte from the network's probabilities against cv::resize(INTER_LINEAR) of the same
// probabilities, for enlarging, shrinking, odd and unchanged sizes, and a second frame on the
// same tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "engine/conv_kernels.h"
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

// Whether the kernels' loaded forms fuse a multiply and add, as optimised builds compile them and
// as the hand-written vector forms always do; an unoptimised build's (the sanitizer build's) do not.
bool kernelsFuse() {
  const float top[8] = {0.1f, 0.7f, 0.3f, 0.9f, 0.2f, 0.55f, 0.05f, 0.8f};
  const float bottom[8] = {0.6f, 0.2f, 0.95f, 0.1f, 0.4f, 0.35f, 0.75f, 0.15f};
  float out[8];
  kernels::LerpRows(out, 8, top, bottom, 0.3f);
  for (int i = 0; i < 8; ++i)
    if (out[i] != std::fma(bottom[i] - top[i], 0.3f, top[i])) return false;
  return true;
}

// Whichever vector form this processor runs gives the plain form's bytes: each row lerped along
// its length one value at a time, then blended and rounded by the kernel. Widths around the
// vector steps, and values past 0..1, huge ones and NaNs for the clamps.
TEST(MatteScaler, VectorFormsGiveThePlainFormsBytes) {
  if (kernels::V3ClonesRun() && !kernelsFuse()) GTEST_SKIP() << "the kernels here do not fuse as the vector forms do";
  const struct {
    cv::Size from, to;
  } cases[] = {{{256, 256}, {1280, 720}}, {{256, 144}, {1917, 1079}}, {{40, 30}, {79, 23}}, {{17, 9}, {16, 5}}, {{3, 2}, {100, 4}}};
  cv::RNG rng(5);
  for (const auto& c : cases) {
    cv::Mat prob(c.from, CV_32F);
    rng.fill(prob, cv::RNG::UNIFORM, -0.25, 1.25);
    for (int i = 0; i < 40; ++i) {
      const float odd[] = {std::nanf(""), 1e30f, -1e30f, 3e9f, -3e9f, 0.0f, 1.0f};
      prob.at<float>(rng.uniform(0, c.from.height), rng.uniform(0, c.from.width)) = odd[i % 7];
    }
    MatteScaler::Axis ax, ay;
    MatteScaler::BuildAxis(c.from.width, c.to.width, ax);
    MatteScaler::BuildAxis(c.from.height, c.to.height, ay);
    const auto lerped = [&](int y) {
      std::vector<float> row(static_cast<size_t>(c.to.width));
      const float* s = prob.ptr<float>(y);
      for (size_t x = 0; x < row.size(); ++x) row[x] = s[ax.lo[x]] + (s[ax.hi[x]] - s[ax.lo[x]]) * ax.frac[x];
      return row;
    };
    cv::Mat want(c.to, CV_8UC1), alpha(c.to, CV_8UC1, cv::Scalar(77));
    for (int y = 0; y < c.to.height; ++y) {
      const std::vector<float> top = lerped(ay.lo[static_cast<size_t>(y)]), bottom = lerped(ay.hi[static_cast<size_t>(y)]);
      kernels::LerpRowsToBytes(want.ptr<uint8_t>(y), top.size(), top.data(), bottom.data(), ay.frac[static_cast<size_t>(y)]);
    }
    MatteScaler scaler;
    scaler.Run(prob, alpha);
    EXPECT_EQ(cv::norm(alpha, want, cv::NORM_INF), 0.0) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace vmo::ml
