// Disparity nodes: the table and exact entries pixel by pixel, the quadratic form, parameters and
// values that would break an integer conversion.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/BgDisparityNode.h"
#include "modules/DisparityNode.h"
#include "utils/het_mem.h"

namespace {

// Checks the two disparity nodes on single pixels, where each case pairs an input with the weight
// change expected from the accelerated and from the simple entry. RunEntry lays the cases out as a
// one-row frame, calls the chosen entry through a member pointer and hands the changes to
// ExpectChanges, which compares them with one of the two expected columns. The last test covers
// missing or malformed parameters and a region plane of the wrong size.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kStart = 1.0f;  // weights start here, so "unchanged" is visible

struct Pixel {
  float x;        // signed region value
  uint8_t r;      // region value
  double table;   // expected change by the accelerated entry
  double simple;  // expected change by the simple entry
};

// One frame row holding every case, run through one entry; returns the changes.
template <typename Node, typename Entry>
std::vector<float> RunEntry(Node& node, const std::vector<Pixel>& pixels, Entry entry) {
  const int n = static_cast<int>(pixels.size());
  auto frame = module_test::MakeModuleScene({.size = {n, 1}, .withUsers = false});
  for (int i = 0; i < n; ++i) {
    frame->floatWorkA.Mat().at<float>(0, i) = pixels[i].x;
    frame->maskWork.Mat().at<uint8_t>(0, i) = pixels[i].r;
  }
  vmo::HetMem weights(n, 1, vmo::HetMem::FMT_32FC1);
  weights.Mat().setTo(cv::Scalar(kStart));
  (node.*entry)(*frame, weights);
  std::vector<float> changes;
  // Subtracting the start value proves that an entry adds to the plane: one that overwrote a
  // weight with 0 would show up here as -1 instead of 0.
  for (int i = 0; i < n; ++i) changes.push_back(weights.Mat().at<float>(0, i) - kStart);
  return changes;
}

void ExpectChanges(const std::vector<Pixel>& pixels, const std::vector<float>& got, bool table) {
  for (size_t i = 0; i < pixels.size(); ++i) {
    const double want = table ? pixels[i].table : pixels[i].simple;
    // The tolerance is 0.001 up to a magnitude of 1 and a thousandth of the value beyond it, so 10
    // for 10000. A float near 1e9 could not meet a fixed small bound. A NaN result fails the
    // comparison.
    EXPECT_NEAR(got[i], want, 1e-3 * std::max(1.0, std::abs(want)))
        << (table ? "table" : "simple") << " entry, x = " << pixels[i].x << ", region " << int(pixels[i].r);
  }
}

const ParamMap kBgParams = {
    {"bg_gamma", "300"}, {"hair_gamma", "200"}, {"sigma_inv_hair", "0.05"}, {"sigma_inv_bg", "0.02"}};

TEST(BgDisparityNode, TableAndSimpleEntriesDifferAsIntended) {
  BgDisparityNode node(kBgParams);
  EXPECT_EQ(node.name, "BgDisparityNode");
  EXPECT_EQ(node.gamma, 10000.0f);
  const double bg = 300, hair = 200;
  // The table works on whole distances, so -5.9 is looked up as 5 and 7.9 as 7. For 7.9 that gives
  // 200 * (1 - e^-0.35), about 59.1, where the simple entry gives about 65.3.
  const double bg5 = bg * (1 - std::exp(-0.02 * 5)), hair7 = hair * (1 - std::exp(-0.05 * 7));
  // Region 3 stands for +10000 and region 1 for -10000. The simple entry follows the region
  // whatever x is, even NaN, while the table entry needs x to have the matching sign.
  const std::vector<Pixel> pixels = {
      {-5.0f, 3, -bg5, 10000},  // a region decision against the sign: the table entry ignores it
      {-5.9f, 0, -bg5, -bg * (1 - std::exp(-5.9 * 0.02))},
      {0.0f, 0, 0, 0},
      {0.0f, 1, 0, -10000},
      {0.0f, 3, 0, 10000},
      {5.0f, 3, 10000, 10000},
      {-5.0f, 1, -10000, -10000},
      {7.9f, 0, hair7, hair * (1 - std::exp(-7.9 * 0.05))},
      {2000.0f, 0, hair, hair},
      {-2000.0f, 0, -bg, -bg},
      {1023.5f, 0, hair * (1 - std::exp(-0.05 * 1023)), hair},
      {1e12f, 0, hair, hair},
      {-1e12f, 2, -bg, -bg},
      {kNaN, 0, 0, 0},
      {kNaN, 3, 0, 10000},
      {std::numeric_limits<float>::infinity(), 0, hair, hair},
  };
  ExpectChanges(pixels, RunEntry(node, pixels, &BgDisparityNode::AddNodeWeightsAccelerated), true);
  ExpectChanges(pixels, RunEntry(node, pixels, &BgDisparityNode::AddNodeWeightsSimple), false);
  EXPECT_TRUE(node.UsesAccelerated());
  // The table holds positive magnitudes, about 28.5 at index 5; the minus sign in the expected
  // changes comes in when the entry applies it.
  EXPECT_NEAR(node.BackgroundTable()[5], bg5, 1e-3);
}

ParamMap DisparityParams(const std::string& useExp = "") {
  ParamMap p = {{"gamma", "5000"},        {"hair_gamma", "400"},   {"sigma_inv_hair", "0.01"},
                {"sigma_inv_fg", "0.5"},  {"offset_fg", "10"},     {"sigma_inv_bg", "0.03"},
                {"offset_bg", "4"}};
  if (!useExp.empty()) p["use_exp"] = useExp;
  return p;
}

TEST(DisparityNode, ExponentialEntries) {
  const double gamma = 5000, hair = 400;
  // The offsets 10 and 4 play no part in the exponential form: -5.7 uses its full distance. The
  // table cuts it to 5 and gives about -696, the simple entry about -786. At 1000 the scale is
  // gamma, yet at 700 and at 1e12 it is hair_gamma.
  const std::vector<Pixel> pixels = {
      {1000.0f, 0, gamma, gamma * (1 - std::exp(-1000 * 0.5))},
      {700.0f, 0, hair, hair * (1 - std::exp(-700 * 0.01))},
      {0.5f, 0, 0, hair * (1 - std::exp(-0.5 * 0.01))},
      {-0.5f, 0, 0, -gamma * (1 - std::exp(-0.5 * 0.03))},
      {5.7f, 0, hair * (1 - std::exp(-0.05)), hair * (1 - std::exp(-5.7 * 0.01))},
      {-5.7f, 0, -gamma * (1 - std::exp(-0.15)), -gamma * (1 - std::exp(-5.7 * 0.03))},
      {511.0f, 0, hair * (1 - std::exp(-5.11)), hair * (1 - std::exp(-5.11))},
      {-600.0f, 0, -gamma, -gamma * (1 - std::exp(-18.0))},
      {1e12f, 0, hair, hair},
      {-1e12f, 0, -gamma, -gamma},
      {kNaN, 0, 0, 0},
  };
  // "use_exp" absent and "1" give the same exponential module.
  for (const std::string useExp : {"", "1"}) {
    DisparityNode node(DisparityParams(useExp));
    EXPECT_TRUE(node.use_exp);
    EXPECT_EQ(node.gamma, 5000.0f);
    ExpectChanges(pixels, RunEntry(node, pixels, &DisparityNode::AddNodeWeightsAccelerated), true);
    ExpectChanges(pixels, RunEntry(node, pixels, &DisparityNode::AddNodeWeightsSimple), false);
    EXPECT_TRUE(node.UsesAccelerated());
  }
}

TEST(DisparityNode, QuadraticFormInBothEntries) {
  DisparityNode node(DisparityParams("0"));
  EXPECT_FALSE(node.use_exp);
  // The distance beyond the offset is scaled and then squared: (1000 - 10) * 0.5 = 495, and 5000 *
  // 495^2 is about 1.2e9. Values inside the offsets, such as 5 and -3, change nothing, and -6
  // gives -5000 * (2 * 0.03)^2 = -18.
  const double a1000 = (1000 - 10) * 0.5;
  const std::vector<Pixel> pixels = {
      {5.0f, 0, 0, 0},
      {12.0f, 0, 400 * 1.0, 400 * 1.0},  // hair_gamma * (2 * sigma_inv_fg)^2
      {1000.0f, 0, 5000 * a1000 * a1000, 5000 * a1000 * a1000},
      {-3.0f, 0, 0, 0},
      {-6.0f, 0, -5000 * 0.06 * 0.06, -5000 * 0.06 * 0.06},
      {kNaN, 0, 0, 0},
  };
  ExpectChanges(pixels, RunEntry(node, pixels, &DisparityNode::AddNodeWeightsAccelerated), true);
  ExpectChanges(pixels, RunEntry(node, pixels, &DisparityNode::AddNodeWeightsSimple), false);
  // The zeros are only fillers, since these results are not compared with them; the loop asks just
  // for finite weights.
  const std::vector<Pixel> huge = {{1e12f, 0, 0, 0}, {-1e12f, 0, 0, 0}};
  for (float w : RunEntry(node, huge, &DisparityNode::AddNodeWeightsAccelerated)) EXPECT_TRUE(std::isfinite(w));
}

TEST(DisparityNodes, RequiredKeysAndWrongPlanes) {
  ParamMap bg = kBgParams;
  bg.erase("sigma_inv_bg");
  ParamMap plain = DisparityParams();
  plain.erase("sigma_inv_bg");
  for (int which = 0; which < 2; ++which) {
    try {
      // Braces matter here: with parentheses the statement would declare a new variable called bg
      // instead of constructing a node from the map.
      if (which == 0) BgDisparityNode{bg};
      else DisparityNode{plain};
      ADD_FAILURE() << "constructed without sigma_inv_bg";
    } catch (const std::out_of_range& e) {
      // The text is compared exactly, both spaces included, so another wording fails even when the
      // exception type is right.
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
  }
  EXPECT_THROW(DisparityNode(DisparityParams("yes")), std::exception);

  auto frame = module_test::MakeModuleScene({.size = {8, 6}, .withUsers = false});
  // The region plane is now 4 wide while the weights stay 8 wide, and both kinds of node must
  // refuse the mismatch.
  frame->floatWorkA = vmo::HetMem(4, 6, vmo::HetMem::FMT_32FC1);
  vmo::HetMem weights(8, 6, vmo::HetMem::FMT_32FC1);
  weights.Mat().setTo(cv::Scalar(0));
  BgDisparityNode node(kBgParams);
  EXPECT_THROW(node.AddNodeWeightsAccelerated(*frame, weights), std::invalid_argument);
  EXPECT_THROW(DisparityNode(DisparityParams()).AddNodeWeightsSimple(*frame, weights), std::invalid_argument);
}

}  // namespace
