// The network's input planes against cv::resize(INTER_AREA) of the same picture, for shrinking (to
// widths of whole groups of four pixels and not), enlarging, mixed and unchanged sizes and for a
// picture that is a view into a wider one.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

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

}  // namespace
}  // namespace vmo::ml
