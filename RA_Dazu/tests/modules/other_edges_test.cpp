// ConstantEdge, ExternalWeightEdge, MotionEdge and GraphCutStabilizer.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "ModuleScene.h"
#include "modules/ConstantEdge.h"
#include "modules/ExternalWeightEdge.h"
#include "modules/GraphCutStabilizer.h"
#include "modules/GraphModules.h"
#include "modules/MotionEdge.h"
#include "utils/het_mem.h"

namespace {

// Compares four edge modules with weights worked out again in the tests, on a scene small enough
// to check pixel by pixel. A module receives a horizontal and a vertical plane; for MotionEdge an
// entry belongs to the link from a pixel to its left or upper neighbour. ConstantEdge and
// ExternalWeightEdge need only their parameters and the frame. MotionEdge and GraphCutStabilizer
// also use what update() kept from an earlier frame, so the tests cover the calls before and after
// it.
const cv::Size kEdgeSize(24, 16);

// The planes start at 1, so an entry that was added to differs from one that was overwritten, and
// an untouched one from one that was cleared.
struct EdgePlanes {
  explicit EdgePlanes(cv::Size size = kEdgeSize, float value = 1.0f)
      : h(module_test::NodeWeights(size, value)), v(module_test::NodeWeights(size, value)) {}
  vmo::HetMem h, v;
};

int CountEntriesNot(const vmo::HetMem& plane, float value) { return cv::countNonZero(plane.Mat() != value); }

// Subtracting two bytes is done in int, so a negative difference does not wrap. The largest sum, 3
// x 255 x 255 = 195075, is still exact in a float.
float SquaredDistance(const cv::Mat& image, cv::Point a, cv::Point b) {
  const cv::Vec3b p = image.at<cv::Vec3b>(a), q = image.at<cv::Vec3b>(b);
  float d = 0.0f;
  for (int k = 0; k < 3; ++k) d += float((p[k] - q[k]) * (p[k] - q[k]));
  return d;
}

TEST(ConstantEdge, AddsItsConstant) {
  struct Case {
    ParamMap params;
    float added;
  };
  auto frame = module_test::MakeModuleScene({.size = kEdgeSize});
  // Without the key the constant is 0 and the planes keep their 1; with "2.5" they hold 3.5.
  for (const Case& c : {Case{{}, 0.0f}, Case{{{"constant", "2.5"}}, 2.5f}}) {
    ConstantEdge edge(c.params);
    EXPECT_EQ(edge.name, "ConstantEdge");
    EdgePlanes p;
    edge.AddEdgeWeightsAccelerated(*frame, p.h, p.v);
    EXPECT_EQ(CountEntriesNot(p.h, 1.0f + c.added), 0);
    EXPECT_EQ(CountEntriesNot(p.v, 1.0f + c.added), 0);
    EXPECT_FALSE(edge.UsesAccelerated());  // the default entry fell back to the simple one
  }
}

TEST(ExternalWeightEdge, AfterOtherModulesLeavesExactlyTheFramesMatrices) {
  auto frame = module_test::MakeModuleScene({.size = kEdgeSize});
  cv::Mat externalH(kEdgeSize, CV_32FC1), externalV(kEdgeSize, CV_32FC1);
  // The range includes negative weights, so clamping them on the way would be noticed.
  cv::randu(externalH, -5.0f, 5.0f);
  cv::randu(externalV, -5.0f, 5.0f);
  // Seven spare columns make the rows of the view longer in memory than its 24 pixels. Copying it
  // as one block would mix the spare columns into the weights.
  cv::Mat wide(kEdgeSize.height, kEdgeSize.width + 7, CV_32FC1, cv::Scalar(0));
  externalV.copyTo(wide(cv::Rect(cv::Point(3, 0), kEdgeSize)));
  frame->externalEdgeWeightsH = externalH;
  frame->externalEdgeWeightsV = wide(cv::Rect(cv::Point(3, 0), kEdgeSize));  // a view with gaps between rows

  GraphModules modules;
  // Adds 3 everywhere first. None of it may remain, since the external module replaces the planes
  // instead of adding to them.
  modules.AddEdge(std::make_shared<ConstantEdge>(ParamMap{{"constant", "3"}}));
  modules.AddEdge(std::make_shared<ExternalWeightEdge>(ParamMap{}));
  EdgePlanes p(kEdgeSize, 0.0f);
  modules.AddEdgeWeights(*frame, p.h, p.v);
  // A largest difference of 0 means that every entry is equal.
  EXPECT_EQ(cv::norm(p.h.Mat(), externalH, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(p.v.Mat(), externalV, cv::NORM_INF), 0.0);
}

TEST(ExternalWeightEdge, UnfitMatricesKeepBothPlanes) {
  const cv::Mat good(kEdgeSize, CV_32FC1, cv::Scalar(7.0f));
  // In turn an empty matrix, a wrong depth, one row too many and a second channel.
  const cv::Mat unfit[] = {cv::Mat(), cv::Mat(kEdgeSize, CV_64FC1, cv::Scalar(7.0)),
                           cv::Mat(kEdgeSize.height + 1, kEdgeSize.width, CV_32FC1, cv::Scalar(7.0f)),
                           cv::Mat(kEdgeSize, CV_32FC2, cv::Scalar(7.0f))};
  for (const cv::Mat& bad : unfit) {
    // One matrix is always good, yet neither plane may change. The module thus has to check both
    // before it writes the first.
    for (const bool badIsHorizontal : {true, false}) {
      auto frame = module_test::MakeModuleScene({.size = kEdgeSize});
      frame->externalEdgeWeightsH = badIsHorizontal ? bad : good;
      frame->externalEdgeWeightsV = badIsHorizontal ? good : bad;
      ExternalWeightEdge edge({});
      EdgePlanes p;
      edge.AddEdgeWeightsSimple(*frame, p.h, p.v);
      EXPECT_EQ(CountEntriesNot(p.h, 1.0f), 0) << bad.size() << bad.type();
      EXPECT_EQ(CountEntriesNot(p.v, 1.0f), 0) << bad.size() << bad.type();
    }
  }
}

// gamma 2, sigma_inv 0.001; column 0 (horizontal) and row 0 (vertical) are never touched.
class MotionEdgeTest : public ::testing::Test {
protected:
  // Each test gets its own frame, because some of them paint over its colours.
  void SetUp() override { frame = module_test::MakeModuleScene({.size = kEdgeSize, .blockWall = true}); }

  template <typename Want>
  void Expect(const EdgePlanes& p, Want want) {
    // want receives the squared colour distance in the current picture and the two pixels of the
    // link, the left or upper one first. It returns what the module should have added to the
    // starting 1.
    const cv::Mat& cur = frame->colorWork.Mat();
    for (int r = 0; r < kEdgeSize.height; ++r) {
      for (int c = 0; c < kEdgeSize.width; ++c) {
        const float h = c > 0 ? 1.0f + want(SquaredDistance(cur, {c, r}, {c - 1, r}), cv::Point(c - 1, r), cv::Point(c, r)) : 1.0f;
        const float v = r > 0 ? 1.0f + want(SquaredDistance(cur, {c, r}, {c, r - 1}), cv::Point(c, r - 1), cv::Point(c, r)) : 1.0f;
        ASSERT_FLOAT_EQ(p.h.Mat().at<float>(r, c), h) << r << "," << c;
        ASSERT_FLOAT_EQ(p.v.Mat().at<float>(r, c), v) << r << "," << c;
      }
    }
  }

  std::unique_ptr<vmo::Frame> frame;
  // Built anew for each test, so it starts without a previous picture.
  MotionEdge edge{{{"gamma", "2"}, {"sigma_inv", "0.001"}}};
};

TEST_F(MotionEdgeTest, BeforeUpdatePlainContrast) {
  EdgePlanes p;
  edge.AddEdgeWeightsAccelerated(*frame, p.h, p.v);
  // Without a previous picture the full contrast counts: a squared distance of 1000 gives 2 x
  // exp(-1), about 0.74.
  Expect(p, [](float d, cv::Point, cv::Point) { return 2.0f * std::exp(-(d * 0.001f)); });
}

TEST_F(MotionEdgeTest, StillSceneCountsHalfTheContrast) {
  edge.update(*frame);
  // The module keeps its own copy: the pool may refill the frame before the next weights.
  const cv::Mat kept = frame->colorWork.Mat().clone();
  frame->colorWork.Mat().setTo(cv::Scalar(0, 0, 0));
  kept.copyTo(frame->colorWork.Mat());
  EdgePlanes p;
  edge.AddEdgeWeightsSimple(*frame, p.h, p.v);
  // Half the previous contrast is taken off the current one. In an unchanged picture 1000 becomes
  // 500, and the weight rises to 2 x exp(-0.5), about 1.21.
  Expect(p, [](float d, cv::Point, cv::Point) { return 2.0f * std::exp(-(0.5f * d * 0.001f)); });
}

TEST_F(MotionEdgeTest, VanishedEdgeGetsGamma) {
  edge.update(*frame);
  // A clone, because the next line paints over the same buffer and the old distances are still
  // needed.
  const cv::Mat previous = frame->colorWork.Mat().clone();
  frame->colorWork.Mat().setTo(cv::Scalar(90, 90, 90));
  EdgePlanes p;
  edge.AddEdgeWeightsSimple(*frame, p.h, p.v);
  Expect(p, [&](float d, cv::Point a, cv::Point b) {
    // The difference stops at zero. Without that limit a vanished edge would give a positive
    // exponent and a weight above gamma.
    const float x = std::max(0.0f, d - 0.5f * SquaredDistance(previous, a, b));
    return 2.0f * std::exp(-(x * 0.001f));
  });
  // Uniform now: every edge vanished or stayed absent.
  EXPECT_EQ(cv::countNonZero(p.h.Mat().colRange(1, kEdgeSize.width) != 3.0f), 0);
}

TEST(MotionEdge, RequiredKeys) {
  // Each key is left out in turn; neither has a default.
  EXPECT_THROW(MotionEdge(ParamMap{{"gamma", "2"}}), std::out_of_range);
  EXPECT_THROW(MotionEdge(ParamMap{{"sigma_inv", "2"}}), std::out_of_range);
  // The throw itself is already required above; this block compares the text of the message.
  try {
    MotionEdge(ParamMap{{"gamma", "2"}});
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
}

// A grey step of 10 between columns 11 and 12: the Sobel magnitude there is 0.5 x 4 x 10 = 20.
// The person covers columns 0..11, so the band is columns 11 and 12.
TEST(GraphCutStabilizer, AddsGammaExceptOnStrongEdgesOfTheBand) {
  auto frame = module_test::MakeUniformScene(kEdgeSize, {100, 100, 100}, 0.0f);
  frame->colorWork.Mat()(cv::Rect(12, 0, kEdgeSize.width - 12, kEdgeSize.height)).setTo(cv::Scalar(110, 110, 110));
  frame->alphaWork.Mat().setTo(cv::Scalar(0));
  // The right edge of this block is the border of the person, from which update() builds the band.
  frame->alphaWork.Mat()(cv::Rect(0, 0, 12, kEdgeSize.height)).setTo(cv::Scalar(255));

  GraphCutStabilizer equal(ParamMap{{"gamma", "4"}});  // sobel_thres 20: a magnitude of 20 is weak
  EXPECT_EQ(equal.name, "GraphCutStabilizerEdge");
  EdgePlanes p;
  equal.AddEdgeWeightsAccelerated(*frame, p.h, p.v);
  // Adding before the first update() leaves the planes alone, so the same pair can be used again
  // below.
  EXPECT_EQ(CountEntriesNot(p.h, 1.0f), 0);  // not ready: nothing
  equal.update(*frame);
  // Two columns of 16 rows, 32 pixels.
  EXPECT_EQ(cv::countNonZero(equal.BoundaryBand()), 2 * kEdgeSize.height);
  equal.AddEdgeWeightsSimple(*frame, p.h, p.v);
  // The magnitude has to exceed the threshold to count as strong. 20 does not exceed 20, so gamma
  // 4 is added everywhere: 1 + 4 = 5.
  EXPECT_EQ(CountEntriesNot(p.h, 5.0f), 0);
  EXPECT_EQ(CountEntriesNot(p.v, 5.0f), 0);

  // Now 20 is above 19, and the band pixels on the step get nothing.
  GraphCutStabilizer below(ParamMap{{"gamma", "4"}, {"sobel_thres", "19"}});
  below.update(*frame);
  EdgePlanes q;
  below.AddEdgeWeightsSimple(*frame, q.h, q.v);
  cv::Mat want(kEdgeSize, CV_32FC1, cv::Scalar(5.0f));
  // The end of colRange is not included, so this sets columns 11 and 12.
  want.colRange(11, 13).setTo(1.0f);
  EXPECT_EQ(cv::norm(q.h.Mat(), want, cv::NORM_INF), 0.0);
  // The vertical plane has the same gap, although the step runs between columns: a strong pixel is
  // left out of both planes.
  EXPECT_EQ(cv::norm(q.v.Mat(), want, cv::NORM_INF), 0.0);
}

TEST(GraphCutStabilizer, ZeroAlphaAddsGammaEverywhereAndOtherSizesAreSkipped) {
  auto frame = module_test::MakeModuleScene({.size = kEdgeSize, .blockWall = true});
  // Without a person there is no border and the band is empty, so strong edges in the picture do
  // not hold gamma back.
  frame->alphaWork.Mat().setTo(cv::Scalar(0));
  GraphCutStabilizer stabilizer({});
  stabilizer.update(*frame);
  EXPECT_TRUE(stabilizer.Ready());
  EXPECT_EQ(cv::countNonZero(stabilizer.BoundaryBand()), 0);
  EdgePlanes p;
  stabilizer.AddEdgeWeightsSimple(*frame, p.h, p.v);
  // With no parameters gamma is 50, which gives 1 + 50 = 51.
  EXPECT_EQ(CountEntriesNot(p.h, 51.0f), 0);
  EXPECT_EQ(CountEntriesNot(p.v, 51.0f), 0);

  // Four columns wider than the stored band. The module then adds nothing and does not throw.
  const cv::Size other(kEdgeSize.width + 4, kEdgeSize.height);
  auto larger = module_test::MakeModuleScene({.size = other});
  EdgePlanes q(other);
  stabilizer.AddEdgeWeightsSimple(*larger, q.h, q.v);  // band of the old size: skipped
  EXPECT_EQ(CountEntriesNot(q.h, 1.0f), 0);
  // The threshold has to be an integer, so a fraction fails while the module is built.
  EXPECT_THROW(GraphCutStabilizer(ParamMap{{"sobel_thres", "2.5"}}), boost::bad_lexical_cast);
}

}  // namespace
