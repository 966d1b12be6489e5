// LurkerDetectorNode: edge regions from the 10-pixel grid, the background sample threshold, the
// bg_prob boundary, protected pixels, the blend, plane sizes off the grid, and the parallel
// region loop against the serial one.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "ModuleScene.h"
#include "modules/LurkerDetectorNode.h"
#include "utils/het_mem.h"

namespace {

// Feeds the detector planes with known signs and colours, then compares its regions and the
// lowered weights with figures worked out by hand. In the signed plane positive pixels are person,
// negative ones background and zero undecided. Regions come from the edges of that plane, and
// their penalty from the colour votes of nearby background samples. The module uses a tenth of
// gamma, so 800 becomes the factor 80 in the expected penalties.
const ParamMap kParams = {{"gamma", "800"}, {"bg_prob", "0.1"}};
// Starting at 1 instead of 0 tells an untouched weight from one that was cleared.
constexpr float kStart = 1.0f;

// The scene takes its size from the plane, so the copy fits. One colour for the whole picture puts
// all samples in the same histogram bin, which makes the vote share predictable.
std::unique_ptr<vmo::Frame> PlaneFrame(const cv::Mat& signedRegion, cv::Vec3b hsv) {
  auto frame = module_test::MakeModuleScene({.size = signedRegion.size(), .withUsers = false});
  signedRegion.copyTo(frame->floatWorkA.Mat());
  frame->hsvWork.Mat().setTo(cv::Scalar(hsv[0], hsv[1], hsv[2]));
  return frame;
}

vmo::HetMem Weights(cv::Size size) {
  vmo::HetMem w(size.width, size.height, vmo::HetMem::FMT_32FC1);
  w.Mat().setTo(cv::Scalar(kStart));
  return w;
}

TEST(LurkerDetectorNode, EdgeDensityDecidesRegions) {
  struct Case {
    int central;  // edge pixels inside the block's central 10 x 10 square
    int outer;    // edge pixels outside it, in the same cell
    size_t regions;
  };
  // Neighbouring points are two pixels apart, so no two person pixels touch and each counts once.
  // All coordinates stay below 10, inside cell (0, 0).
  const std::vector<cv::Point> central = {{5, 5}, {7, 5}, {9, 5}, {5, 7}, {7, 7}, {9, 7}, {5, 9}, {7, 9}, {9, 9}};
  const std::vector<cv::Point> outer = {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}};
  // Nine edge pixels fail although all are central, and five central plus five outer fail although
  // they make ten. Six plus four pass, so both the total and the central share have to be high
  // enough.
  for (const Case c : {Case{9, 0, 0}, Case{6, 4, 1}, Case{5, 5, 0}}) {
    // Isolated person pixels on background: each is one edge pixel, all in cell (0, 0).
    cv::Mat plane(40, 40, CV_32F, cv::Scalar(-1.0f));
    for (int i = 0; i < c.central; ++i) plane.at<float>(central[i]) = 1.0f;
    for (int i = 0; i < c.outer; ++i) plane.at<float>(outer[i]) = 1.0f;
    LurkerDetectorNode node(kParams);
    vmo::HetMem w = Weights(plane.size());
    node.AddNodeWeightsSimple(*PlaneFrame(plane, {90, 128, 200}), w);
    ASSERT_EQ(node.Regions().size(), c.regions) << c.central << " central, " << c.outer << " outer";
    if (c.regions) {
      // The region is the 20 x 20 block, larger than the 10-pixel cell that holds the edge pixels.
      EXPECT_EQ(node.Regions()[0].rect, cv::Rect(0, 0, 20, 20));
    }
  }
}

TEST(LurkerDetectorNode, PlanesWithoutEdgesLeaveWeights) {
  // A uniform plane has no sign change, whether it is all background, all undecided or all person.
  for (float value : {-3.0f, 0.0f, 2.0f}) {
    const cv::Mat plane(40, 40, CV_32F, cv::Scalar(value));
    LurkerDetectorNode node(kParams);
    vmo::HetMem w = Weights(plane.size());
    node.AddNodeWeightsSimple(*PlaneFrame(plane, {90, 128, 200}), w);
    EXPECT_TRUE(node.Regions().empty()) << value;
    EXPECT_EQ(cv::countNonZero(w.Mat() != kStart), 0) << value;
  }
}

// Undecided plane with a 2 x 6 background patch whose sample band is 6 x 10 = 60 pixels of the
// region at (0, 0); a lone background pixel at (21, 21) adds the band pixel (19, 19), one at
// (22, 22) adds none. A person pixel at (16, 3) protects its 3 x 3 neighbourhood.
TEST(LurkerDetectorNode, SampleCountBgProbBoundaryAndProtectedPixels) {
  struct Case {
    cv::Point lone;
    cv::Vec3b hsv;
    const char* bgProb;
    float penalty;  // at undecided pixels of the region
  };
  const cv::Vec3b inner(90, 128, 200);  // interior bin: 3 of 7 votes per sample
  const cv::Vec3b rim(0, 128, 200);     // hue bin 0: 3 of 6 votes, exactly 0.5
  // With 60 samples there is no penalty; the 61st brings 80 x ln(4.286), about 116.4. In the third
  // row the share equals bg_prob, so the logarithm of 1 gives 0. In the last the ratio is 0.5 /
  // 0.25 = 2, about 55.5.
  const std::vector<Case> cases = {
      {{22, 22}, inner, "0.1", 0.0f},
      {{21, 21}, inner, "0.1", 80.0f * std::log((3.0f / 7.0f) / 0.1f)},
      {{21, 21}, rim, "0.5", 0.0f},
      {{21, 21}, rim, "0.25", 80.0f * std::log(2.0f)},
  };
  for (const Case& c : cases) {
    cv::Mat plane(40, 40, CV_32F, cv::Scalar(0.0f));
    // The patch covers columns 8 to 9 and rows 6 to 11. Growing it by two pixels on each side
    // gives the 6 x 10 band. By the same reach (21, 21) touches (19, 19), while (22, 22) stops at
    // 20, outside the region.
    plane(cv::Rect(8, 6, 2, 6)).setTo(cv::Scalar(-5.0f));
    plane.at<float>(c.lone) = -5.0f;
    // at() takes the row first, so this is the point (16, 3).
    plane.at<float>(3, 16) = 4.0f;
    LurkerDetectorNode node({{"gamma", "800"}, {"bg_prob", c.bgProb}});
    vmo::HetMem w = Weights(plane.size());
    node.AddNodeWeightsSimple(*PlaneFrame(plane, c.hsv), w);
    // Fatal checks, since the lines below index the first region and rely on its place at the
    // origin.
    ASSERT_FALSE(node.Regions().empty());
    ASSERT_EQ(node.Regions()[0].rect, cv::Rect(0, 0, 20, 20));
    const cv::Mat& own = node.Regions()[0].penalty;
    const cv::Mat& weights = w.Mat();
    SCOPED_TRACE(::testing::Message() << "lone " << c.lone << ", bg_prob " << c.bgProb);
    EXPECT_NEAR(own.at<float>(0, 0), c.penalty, 1e-3f);
    EXPECT_NEAR(weights.at<float>(0, 0), kStart - c.penalty, 1e-3f);
    EXPECT_NEAR(weights.at<float>(19, 19), kStart - c.penalty, 1e-3f);  // band pixel without evidence
    // Column 18 is the first one right of the protected square, which spans columns 15 to 17, so
    // it takes the full penalty.
    EXPECT_NEAR(weights.at<float>(3, 18), kStart - c.penalty, 1e-3f);
    // Two opposite corners of the background patch, then the person pixel and its protected
    // neighbours. They are compared exactly, because nothing may be subtracted there.
    for (const cv::Point p : {cv::Point(8, 6), cv::Point(9, 11), cv::Point(16, 3), cv::Point(15, 2),
                              cv::Point(17, 4), cv::Point(17, 3)}) {
      EXPECT_EQ(weights.at<float>(p), kStart) << p;
    }
  }
}

TEST(LurkerDetectorNode, OverlappingPenaltiesBlendTowardsTheLarger) {
  struct Case {
    float current, value, blended;
  };
  // Two positive values give 0.7 of the larger plus 0.3 of the smaller: 70 + 15 = 85 in either
  // order. A value of zero or below counts as no penalty; blending 0 with 50 by the formula would
  // give 35 instead of 50.
  for (const Case c : {Case{0, 50, 50}, Case{100, 50, 85}, Case{50, 100, 85}, Case{-1, 20, 20}, Case{30, 0, 30},
                       Case{30, -5, 30}}) {
    EXPECT_FLOAT_EQ(LurkerDetectorNode::Blend(c.current, c.value), c.blended) << c.current << " " << c.value;
  }
}

TEST(LurkerDetectorNode, RegionsStayInsidePlanesOffTheGrid) {
  // 325 x 185 leaves five pixels over in both directions, 320 x 180 fits the grid, and 29 x 31 has
  // room for little more than one block.
  for (const cv::Size size : {cv::Size(325, 185), cv::Size(320, 180), cv::Size(29, 31)}) {
    auto frame = module_test::MakeModuleScene({.size = size, .withUsers = false});
    LurkerDetectorNode node(kParams);
    vmo::HetMem w = Weights(size);
    node.AddNodeWeightsAccelerated(*frame, w);
    // Both bits are still set, so this accelerated entry did not go through the fallback that
    // clears bit 0.
    EXPECT_EQ(node.flags.load(), 3);
    const cv::Rect plane(cv::Point(0, 0), size);
    if (size.width > 100) {
      EXPECT_FALSE(node.Regions().empty()) << size;
    }
    // The intersection with the plane equals the region only when the region lies wholly inside.
    for (const auto& region : node.Regions()) EXPECT_EQ(region.rect & plane, region.rect) << size;
    double maxWeight = 0;
    cv::minMaxLoc(w.Mat(), nullptr, &maxWeight);
    EXPECT_LE(maxWeight, kStart) << "weights only fall";
  }
}

TEST(LurkerDetectorNode, ParametersAndMismatchedPlanes) {
  // A try block instead of EXPECT_THROW, because the message is compared too, including its two
  // spaces after the colon.
  try {
    LurkerDetectorNode node(ParamMap{{"bg_prob", "0.1"}});
    ADD_FAILURE() << "constructed without gamma";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
  EXPECT_THROW(LurkerDetectorNode(ParamMap{{"gamma", "800"}, {"bg_prob", "tenth"}}), boost::bad_lexical_cast);
  LurkerDetectorNode node(kParams);
  EXPECT_EQ(node.name, "LurkerDetectorNode");
  EXPECT_FALSE(node.serial);
  EXPECT_FLOAT_EQ(node.gamma10, 80.0f);
  auto frame = module_test::MakeModuleScene({.size = {40, 30}, .withUsers = false});
  // Half the width of the other planes, with the right height and type, so only a comparison of
  // the widths can refuse it.
  frame->hsvWork = vmo::HetMem(20, 30, vmo::HetMem::FMT_8UC3);
  vmo::HetMem w = Weights({40, 30});
  EXPECT_THROW(node.AddNodeWeightsSimple(*frame, w), std::invalid_argument);
}

// Blending depends on the order once three regions overlap: 10 and 20 give 17, then 100 gives
// 75.1, but 10 and 100 give 73, then 20 gives 57.1. An exact match therefore needs the parallel
// results merged in the serial order.
TEST(LurkerDetectorNode, ConcurrentRegionsEqualSerial) {
  auto frame = module_test::MakeModuleScene({.size = {320, 180}, .withUsers = false});
  LurkerDetectorNode parallel(kParams), serial(kParams);
  serial.serial = true;
  vmo::HetMem a = Weights({320, 180}), b = Weights({320, 180});
  // The weights are not reset between runs, so a difference in one run stays visible at the end,
  // and so does state wrongly carried over.
  for (int run = 0; run < 3; ++run) {
    parallel.AddNodeWeightsSimple(*frame, a);
    serial.AddNodeWeightsSimple(*frame, b);
  }
  // Enough regions to share out; with none, the comparison below would pass without testing the
  // loop.
  ASSERT_GT(parallel.Regions().size(), 4u);
  EXPECT_EQ(cv::norm(a.Mat(), b.Mat(), cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(parallel.PenaltyMap()), 0);
}

}  // namespace
