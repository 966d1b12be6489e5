// PixelWiseHistory: ring writes per side, the neighbourhood kernel sum, refused parameters and
// frames of another size.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <stdexcept>
#include <string>

#include "ModuleScene.h"
#include "modules/PixelWiseHistory.h"
#include "utils/het_mem.h"

namespace {

// Feeds single-colour frames to a history node through update, then has it score another frame
// into a float plane that starts at zero. The alpha given to a frame picks the side that records
// it: 255 stores the colour as foreground, 0 as background. Since a frame has one colour
// throughout, expected scores come from counting neighbours and ring entries, positive for
// foreground matches and negative for background ones. The updates have to come before the scoring
// call, which compares against what they stored.
std::unique_ptr<vmo::Frame> Uniform(cv::Size size, cv::Vec3b colour, uint8_t alpha) {
  auto frame = module_test::MakeModuleScene({.size = size, .withUsers = false});
  frame->colorWork.Mat().setTo(cv::Scalar(colour[0], colour[1], colour[2]));
  frame->alphaWork.Mat().setTo(cv::Scalar(alpha));
  return frame;
}

// The plane is cleared explicitly so that a value read back is the node's contribution alone, and
// an exact 0 means nothing was added.
vmo::HetMem Zeros(cv::Size size) {
  vmo::HetMem w(size.width, size.height, vmo::HetMem::FMT_32FC1);
  w.Mat().setTo(cv::Scalar(0));
  return w;
}

TEST(PixelWiseHistory, MatchingForegroundAndDistantBackgroundSumOverTheNeighbourhood) {
  const cv::Size size(9, 9);
  PixelWiseHistory node({{"width", "9"}, {"height", "9"}, {"history_length", "1"}, {"radius", "2"}, {"sigma", "1"}});
  EXPECT_EQ(node.name, "PixelHistoryNode");
  node.update(*Uniform(size, cv::Vec3b(0, 0, 0), 255));
  node.update(*Uniform(size, cv::Vec3b(255, 255, 255), 0));
  vmo::HetMem w = Zeros(size);
  node.AddNodeWeightsAccelerated(*Uniform(size, cv::Vec3b(0, 0, 0), 0), w);
  EXPECT_FALSE(node.UsesAccelerated());  // the base default falls back to the simple entry
  // Radius 2 gives a 5 x 5 window. Each neighbour holds one foreground entry equal to the black
  // query and adds 1, while the white background entry is too distant to show, so the sum is 25.
  EXPECT_FLOAT_EQ(w.Mat().at<float>(4, 4), 25.0f);
  EXPECT_FLOAT_EQ(w.Mat().at<float>(0, 0), 9.0f);   // corner: 3 x 3 neighbours inside
  EXPECT_FLOAT_EQ(w.Mat().at<float>(4, 0), 15.0f);  // left border: 5 x 3
  EXPECT_FLOAT_EQ(w.Mat().at<float>(8, 8), 9.0f);

  // The opposite colour matches the background rings instead.
  vmo::HetMem w2 = Zeros(size);
  node.AddNodeWeightsSimple(*Uniform(size, cv::Vec3b(255, 255, 255), 0), w2);
  EXPECT_FLOAT_EQ(w2.Mat().at<float>(4, 4), -25.0f);
}

TEST(PixelWiseHistory, ZeroAlphaWritesOnlyBackgroundRings) {
  const cv::Size size(5, 4);
  PixelWiseHistory node({{"width", "5"}, {"height", "4"}, {"history_length", "2"}, {"radius", "0"}});
  node.update(*Uniform(size, cv::Vec3b(1, 2, 3), 0));
  node.update(*Uniform(size, cv::Vec3b(4, 5, 6), 0));
  // With two entries the write position goes 0, 1, 0, 1 over the three updates, so this third
  // colour replaces the first and the second stays in entry 1.
  node.update(*Uniform(size, cv::Vec3b(7, 8, 9), 0));
  for (int i = 0; i < size.area(); ++i) {
    EXPECT_EQ(node.BackgroundPosition(i), 1);
    EXPECT_EQ(node.ForegroundPosition(i), 0);
    EXPECT_EQ(node.BackgroundEntry(i, 0)[0], 7);  // the ring wrapped onto entry 0
    EXPECT_EQ(node.BackgroundEntry(i, 0)[2], 9);
    EXPECT_EQ(node.BackgroundEntry(i, 1)[1], 5);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(node.ForegroundEntry(i, j)[0] + node.ForegroundEntry(i, j)[1] + node.ForegroundEntry(i, j)[2], 0);
    }
  }
  // Only the background entry equal to the colour counts; the history length divides.
  vmo::HetMem w = Zeros(size);
  node.AddNodeWeightsSimple(*Uniform(size, cv::Vec3b(4, 5, 6), 0), w);
  // Entry 1 matches exactly and gives -1, divided by history length 2. Entry 0 differs by 3 in
  // each channel, squared distance 27, and must stay below the tolerance.
  EXPECT_NEAR(w.Mat().at<float>(0, 0), -0.5f, 1e-6f);
}

TEST(PixelWiseHistory, RefusedParametersAndForeignFrameSizes) {
  const std::vector<ParamMap> refused = {{{"history_length", "0"}}, {{"history_length", "257"}},
                                         {{"radius", "-1"}},        {{"width", "0"}},
                                         {{"height", "-3"}},        {{"sigma", "0"}},
                                         {{"width", "100000"}, {"height", "100000"}}};
  for (const ParamMap& p : refused) {
    // A small valid size is the base, so the setting under test is the reason for the refusal. The
    // last case overrides both sides, whose product of 10^10 does not fit in 32 bits.
    ParamMap small = {{"width", "4"}, {"height", "4"}};
    for (const auto& [k, v] : p) small[k] = v;
    EXPECT_THROW(PixelWiseHistory{small}, std::invalid_argument) << p.begin()->first << " " << p.begin()->second;
  }
  EXPECT_THROW(PixelWiseHistory(ParamMap{{"radius", "two"}}), boost::bad_lexical_cast);
  // 256 is the longest history accepted; 257 is refused above.
  EXPECT_NO_THROW(PixelWiseHistory({{"width", "2"}, {"height", "2"}, {"history_length", "256"}}));

  PixelWiseHistory node({{"width", "8"}, {"height", "6"}});
  const auto other = Uniform({9, 9}, cv::Vec3b(50, 50, 50), 255);
  // Alpha 255 would write the foreground ring, so a position still at 0 shows that the 9 x 9 frame
  // was ignored by the 8 x 6 history.
  node.update(*other);
  EXPECT_EQ(node.ForegroundPosition(0), 0);
  vmo::HetMem w = Zeros({9, 9});
  node.AddNodeWeightsSimple(*other, w);
  EXPECT_EQ(cv::countNonZero(w.Mat()), 0);
  vmo::HetMem narrow = Zeros({7, 6});  // right frame, wrong weight plane
  node.AddNodeWeightsSimple(*Uniform({8, 6}, cv::Vec3b(0, 0, 0), 0), narrow);
  EXPECT_EQ(cv::countNonZero(narrow.Mat()), 0);
}

}  // namespace
