// The network's input planes against cv::resize(INTER_AREA) of the same picture, for shrinking (to
// widths of whole groups of four pixels and not), enlarging, mixed and unchanged sizes and for a
// picture that is a view into a wider one; and the vector passes' values against one fused
// multiply-add chain per value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "engine/conv_kernels.h"
#include "engine/input_scaler.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

struct ScaleCase {
  cv::Size from, to;
};

class InputScalerSizes : public ::testing::TestWithParam<ScaleCase> {};

// Max |plane value - cv::resize value / 255| over the three planes, RGB order.
double worstDifference(const cv::Mat& picture, cv::Size to, const std::vector<float>& planes) {
  cv::Mat want;
  cv::resize(picture, want, to, 0, 0, cv::INTER_AREA);
  const size_t plane = static_cast<size_t>(to.area());
  double worst = 0;
  for (int y = 0; y < to.height; ++y)
    for (int x = 0; x < to.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const float got = planes[plane * static_cast<size_t>(2 - c) + static_cast<size_t>(y) * to.width + x];
        worst = std::max(worst, std::abs(got - want.at<cv::Vec3b>(y, x)[c] / 255.0));
      }
  return worst;
}

TEST_P(InputScalerSizes, MatchesAreaResize) {
  const ScaleCase& c = GetParam();
  cv::Mat picture;
  cv::resize(test::Astronaut(), picture, c.from, 0, 0, cv::INTER_LINEAR);
  std::vector<float> planes(static_cast<size_t>(c.to.area()) * 3, -1.0f);
  InputScaler scaler;
  for (int round = 0; round < 2; ++round) {  // the second run reuses the cached tables
    scaler.Run(picture, c.to, planes.data());
    // cv::resize rounds its averages to 8 bits; the planes keep them unrounded.
    EXPECT_LE(worstDifference(picture, c.to, planes), 0.5 / 255 + 1e-5) << c.from << " -> " << c.to;
  }
  // Interleaved, the same values one pixel after another.
  std::vector<float> pixels(planes.size(), -1.0f);
  scaler.Run(picture, c.to, pixels.data(), true);
  const size_t plane = static_cast<size_t>(c.to.area());
  for (size_t p = 0; p < plane; ++p)
    for (size_t ch = 0; ch < 3; ++ch) ASSERT_EQ(pixels[p * 3 + ch], planes[ch * plane + p]) << p;
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputScalerSizes,
                         ::testing::Values(ScaleCase{{1280, 720}, {256, 256}}, ScaleCase{{1280, 720}, {256, 144}},
                                           ScaleCase{{640, 480}, {256, 256}}, ScaleCase{{1920, 1080}, {256, 144}},
                                           ScaleCase{{512, 512}, {256, 256}}, ScaleCase{{256, 256}, {256, 256}},
                                           ScaleCase{{257, 999}, {256, 256}}, ScaleCase{{300, 100}, {256, 256}},
                                           ScaleCase{{100, 60}, {256, 144}}, ScaleCase{{1, 1}, {256, 256}},
                                           ScaleCase{{640, 480}, {203, 150}}, ScaleCase{{1280, 720}, {6, 5}}));

TEST(InputScaler, ReadsAViewIntoAWiderPicture) {
  cv::Mat wide;
  cv::resize(test::Astronaut(), wide, {700, 480}, 0, 0, cv::INTER_LINEAR);
  const cv::Mat view = wide(cv::Rect(0, 0, 640, 480));  // rows 700 pixels apart
  std::vector<float> planes(256 * 256 * 3);
  InputScaler scaler;
  scaler.Run(view, {256, 256}, planes.data());
  EXPECT_LE(worstDifference(view, {256, 256}, planes), 0.5 / 255 + 1e-5);
  // A different picture size afterwards gets tables of its own.
  scaler.Run(wide, {256, 256}, planes.data());
  EXPECT_LE(worstDifference(wide, {256, 256}, planes), 0.5 / 255 + 1e-5);
}

// A large picture is read in bands of output rows on the task pool: the same values as on one
// thread, band edges included, planar and interleaved.
TEST(InputScaler, BandsMatchOneThread) {
  const struct {
    cv::Size from, to;
  } cases[] = {{{1280, 720}, {256, 256}}, {{1921, 1081}, {256, 144}}};
  for (const auto& c : cases) {
    cv::Mat picture;
    cv::resize(test::Astronaut(), picture, c.from, 0, 0, cv::INTER_LINEAR);
    for (bool interleaved : {false, true}) {
      std::vector<float> banded(static_cast<size_t>(c.to.area()) * 3, -1.0f), single(banded);
      InputScaler all, one;
      all.Run(picture, c.to, banded.data(), interleaved);
      {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one.Run(picture, c.to, single.data(), interleaved);
      }
      EXPECT_EQ(banded, single) << c.from << " -> " << c.to << (interleaved ? " interleaved" : " planar");
    }
  }
}

// Where the vector passes run, every value is the chain they are written to give: per picture
// value w0 * b0, then one fused step per further cell row of weight not 0; per output value the
// cells' fused steps from 0 along the row, times 1/255. To the bit, planar and interleaved, on one
// thread (where consecutive output rows share their picture rows' floats) and in bands; sizes with
// 1 to 9 cell rows and 2 to 8 cell columns per output value, the same or different column weights
// for every pair of pixels, and pictures of random bytes.
TEST(InputScaler, VectorPassesGiveTheFusedChainsValues) {
  if (!kernels::V3ClonesRun()) GTEST_SKIP() << "the plain passes run here";
  const struct {
    cv::Size from, to;
    bool noise;
  } cases[] = {{{1280, 720}, {256, 256}, false}, {{1280, 720}, {256, 256}, true}, {{640, 480}, {256, 256}, false},
               {{1920, 1080}, {256, 144}, false}, {{1281, 721}, {203, 150}, true}, {{1000, 1300}, {256, 144}, true},
               {{512, 290}, {256, 256}, true}, {{1024, 600}, {256, 256}, true}, {{691, 400}, {256, 256}, true}};
  cv::RNG rng(11);
  for (const auto& c : cases) {
    cv::Mat picture;
    cv::resize(test::Astronaut(), picture, c.from, 0, 0, cv::INTER_LINEAR);
    if (c.noise) rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    InputScaler::AxisTable ax, ay;
    InputScaler::BuildAxis(c.from.width, c.to.width, ax);
    InputScaler::BuildAxis(c.from.height, c.to.height, ay);
    const size_t plane = static_cast<size_t>(c.to.area());
    std::vector<float> want(plane * 3), acc(static_cast<size_t>(c.from.width) * 3);
    for (int oy = 0; oy < c.to.height; ++oy) {
      bool first = true;
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int k = 0; k < ay.taps; ++k) {
        const float wk = ay.weights[static_cast<size_t>(oy) * ay.taps + k];
        if (wk == 0.0f) continue;
        const uint8_t* row = picture.ptr<uint8_t>(ay.first[static_cast<size_t>(oy)] + k);
        for (size_t i = 0; i < acc.size(); ++i) acc[i] = first ? wk * float(row[i]) : std::fma(wk, float(row[i]), acc[i]);
        first = false;
      }
      for (int ox = 0; ox < c.to.width; ++ox)
        for (int ch = 0; ch < 3; ++ch) {
          float sum = 0.0f;
          for (int k = 0; k < ax.taps; ++k)
            sum = std::fma(ax.weights[static_cast<size_t>(ox) * ax.taps + k],
                           acc[static_cast<size_t>(ax.first[static_cast<size_t>(ox)] + k) * 3 + ch], sum);
          // Planes in R G B order; the picture's channels are B G R.
          want[plane * static_cast<size_t>(2 - ch) + static_cast<size_t>(oy) * c.to.width + ox] = sum * (1.0f / 255.0f);
        }
    }
    for (int threads : {1, 4})
      for (bool interleaved : {false, true}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        std::vector<float> got(plane * 3 + 1, -1.0f);
        InputScaler scaler;
        scaler.Run(picture, c.to, got.data(), interleaved);
        ASSERT_EQ(got.back(), -1.0f) << "written past the input";
        size_t wrong = 0;
        for (size_t p = 0; p < plane; ++p)
          for (size_t ch = 0; ch < 3; ++ch) {
            const float g = interleaved ? got[p * 3 + ch] : got[ch * plane + p];
            wrong += std::memcmp(&g, &want[ch * plane + p], sizeof g) != 0;
          }
        EXPECT_EQ(wrong, 0u) << c.from << " -> " << c.to << ", " << threads << " threads" << (interleaved ? ", interleaved" : ", planar");
      }
  }
}

}  // namespace
}  // namespace vmo::ml
