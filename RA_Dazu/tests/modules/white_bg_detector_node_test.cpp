// WhiteBGDetectorNode: bright pixels without depth (mirrored UV map, invalid samples), the mean
// threshold and its 255 case, frames without depth and the required gamma.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "frames/VmoFrame3D.h"
#include "modules/WhiteBGDetectorNode.h"
#include "utils/het_mem.h"

namespace {

const cv::Size kWhiteBgSize(40, 30);
constexpr int kThreshold = 200;

// A depth frame of grey `level` whose depth sample (r, c) lands on colour pixel (r, W - 1 - c):
// the picture is mirrored against the map's u.
std::unique_ptr<vmo::Frame> CoveredFrame(uint8_t level) {
  auto frame = module_test::MakeModuleScene({.size = kWhiteBgSize, .withUsers = false, .depth = true});
  module_test::PaintScene(*frame, cv::Rect(cv::Point(0, 0), kWhiteBgSize), {level, level, level}, 0.0f);
  cv::Mat& uv = dynamic_cast<vmo::Frame3D&>(*frame).uv.Mat();
  for (int r = 0; r < kWhiteBgSize.height; ++r) {
    for (int c = 0; c < kWhiteBgSize.width; ++c) {
      uv.at<float>(r, 2 * c) = (static_cast<float>(c) + 0.5f) / kWhiteBgSize.width;
      uv.at<float>(r, 2 * c + 1) = (static_cast<float>(r) + 0.5f) / kWhiteBgSize.height;
    }
  }
  return frame;
}

void Grey(vmo::Frame& frame, const cv::Rect& area, uint8_t level) {
  module_test::PaintScene(frame, area, {level, level, level}, 0.0f);
}

// Takes the depth samples at depth columns [0, 8) of `rows` off the picture, each row with
// another invalid value.
void Uncover(vmo::Frame& frame, int firstRow, int lastRow) {
  const float invalid[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 1.5f, -0.25f};
  cv::Mat& uv = dynamic_cast<vmo::Frame3D&>(frame).uv.Mat();
  for (int r = firstRow; r < lastRow; ++r) {
    for (int c = 0; c < 8; ++c) uv.at<float>(r, 2 * c + (r % 2)) = invalid[r % 5];
  }
}

cv::Mat WeightsAfter(WhiteBGDetectorNode& node, const vmo::Frame& frame) {
  vmo::HetMem weights = module_test::NodeWeights(kWhiteBgSize, 1.0f);
  node.AddNodeWeightsSimple(frame, weights);
  return weights.Mat().clone();
}

TEST(WhiteBGDetectorNode, UncoveredPatchAboveItsMeanGetsGamma) {
  for (const char* gamma : {"2.5", "-4"}) {
    auto frame = CoveredFrame(120);
    // Bright on both sides of the picture; depth misses only the right-hand one (samples at the
    // depth's left columns): 250 and 210 in equal parts, so the mean is 230.
    Grey(*frame, cv::Rect(32, 5, 8, 10), 250);
    Grey(*frame, cv::Rect(32, 15, 8, 10), 210);
    Grey(*frame, cv::Rect(0, 5, 8, 20), 250);
    Uncover(*frame, 5, 25);
    WhiteBGDetectorNode node({{"gamma", gamma}}, kThreshold);
    const cv::Mat w = WeightsAfter(node, *frame);
    EXPECT_EQ(node.MeanThreshold(), 230) << gamma;
    const float g = boost::lexical_cast<float>(gamma);
    cv::Mat expected(kWhiteBgSize, CV_32F, cv::Scalar(1.0f));
    expected(cv::Rect(32, 5, 8, 10)).setTo(cv::Scalar(1.0f + g));
    EXPECT_EQ(cv::countNonZero(w != expected), 0) << gamma;
    EXPECT_EQ(cv::countNonZero(node.CandidateMask()), 80) << gamma;
  }
}

TEST(WhiteBGDetectorNode, NoDetectionLeavesThePlane) {
  struct Case {
    const char* name;
    uint8_t wall;
    uint8_t patch;  // the uncovered patch's grey level
  };
  // Every bright pixel covered; uncovered pixels at or below the brightness threshold; an
  // uncovered patch of pure white, whose mean is 255.
  for (const Case c : {Case{"all covered", 240, 0}, Case{"uncovered at the threshold", 240, 200},
                       Case{"mean of 255", 240, 255}}) {
    auto frame = CoveredFrame(c.wall);
    if (c.patch) {
      Grey(*frame, cv::Rect(32, 5, 8, 20), c.patch);
      Uncover(*frame, 5, 25);
    }
    WhiteBGDetectorNode node({{"gamma", "3"}}, kThreshold);
    const cv::Mat w = WeightsAfter(node, *frame);
    EXPECT_EQ(node.MeanThreshold(), 255) << c.name;
    EXPECT_EQ(cv::countNonZero(w != 1.0f), 0) << c.name;
    EXPECT_EQ(cv::countNonZero(node.CandidateMask()), 0) << c.name;
  }

  // A colour-only frame has no UV map: nothing is detected.
  auto flat = module_test::MakeUniformScene(kWhiteBgSize, {250, 250, 250}, 0.0f);
  WhiteBGDetectorNode node({{"gamma", "3"}}, kThreshold);
  EXPECT_EQ(cv::countNonZero(WeightsAfter(node, *flat) != 1.0f), 0);
}

TEST(WhiteBGDetectorNode, GammaIsRequired) {
  try {
    WhiteBGDetectorNode node({}, kThreshold);
    FAIL() << "constructed without gamma";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
  EXPECT_THROW(WhiteBGDetectorNode({{"gamma", "bright"}}, kThreshold), boost::bad_lexical_cast);
  const WhiteBGDetectorNode node({{"gamma", "-7"}}, kThreshold);
  EXPECT_EQ(node.gamma, -7.0f);
  EXPECT_EQ(node.BrightnessThreshold(), kThreshold);
  EXPECT_EQ(node.name, "WhiteBGDetectorNode");
}

}  // namespace
