// PantsDetectorNode: the skip rules, the rectangle and its inclusive weight rows, learning by
// infrared brightness, the pant_prob boundary, frames without depth and parallel rows.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleScene.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "modules/BgrHistogram.h"
#include "modules/PantsDetectorNode.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

const ParamMap kDefaults;  // gamma 1, update_rate 0.9, pant_prob 0.008
const cv::Size kPantsSize(60, 80);
const cv::Vec3b kPantsWall(150, 150, 150);
const cv::Vec3b kPants(40, 50, 120);

struct Legs {
  int left = 20;  // definite foreground columns [left, right), rows [30, 80)
  int right = 36;
};
struct UserPlacement {
  int centroidColumn = 30;
  int centroidRow = 30;
  int bottomRow = 79;
};

// A depth frame of kPantsSize: wall colour, region 0 except the legs (3), one user with box columns
// 10-49. With the default centroid the rectangle of the rules is columns 17-43 (27 wide), rows
// centroid row to bottom; 16 foreground columns at its bottom are the most that do not skip.
std::unique_ptr<vmo::Frame> PantsFrame(Legs legs = {}, UserPlacement u = {}) {
  auto frame = module_test::MakeModuleScene({.size = kPantsSize, .withUsers = false, .depth = true});
  module_test::PaintScene(*frame, cv::Rect(cv::Point(0, 0), kPantsSize), kPantsWall, 0.0f);
  frame->maskWork.Mat().setTo(cv::Scalar(0));
  const cv::Rect legArea(legs.left, 30, legs.right - legs.left, kPantsSize.height - 30);
  module_test::PaintScene(*frame, legArea, kPants, 5.0f);
  frame->maskWork.Mat()(legArea).setTo(cv::Scalar(3));
  vmo::userInfo user;
  user.id = 1;
  user.body.left = 10;
  user.body.right = 49;
  user.body.top = 5;
  user.body.bottom = u.bottomRow;
  user.body.mean0 = u.centroidColumn;
  user.body.mean1 = u.centroidRow;
  frame->users->push_back(user);
  return frame;
}

cv::Mat& Infrared(vmo::Frame& frame) { return dynamic_cast<vmo::Frame3D&>(frame).infraredProc.Mat(); }

// SetupParallel and the rows on a plane of 0, then update: one frame of the engine.
cv::Mat RunFrame(PantsDetectorNode& node, const vmo::Frame& frame) {
  vmo::HetMem weights = module_test::NodeWeights(kPantsSize);
  node.AddNodeWeightsSimple(frame, weights);
  node.update(frame);
  return weights.Mat().clone();
}

bool ModelEmpty(const PantsDetectorNode& node) {
  return node.pantsModel.total == 0.0f && cv::countNonZero(node.pantsModel.bins) == 0;
}

TEST(PantsDetectorNode, RectangleFromTheFirstUserAndTheBottomColumns) {
  PantsDetectorNode node(kDefaults);
  auto frame = PantsFrame();
  vmo::HetMem weights = module_test::NodeWeights(kPantsSize);
  node.SetupParallel(*frame, weights);
  EXPECT_FALSE(node.Skip());
  // Rows from the centroid to the box bottom; columns of the foreground in the bottom 20 rows.
  EXPECT_EQ(node.PantsRect(), cv::Rect(20, 30, 16, 49));
  EXPECT_EQ(cv::countNonZero(node.Mask()), 16 * 49);
  EXPECT_EQ(cv::countNonZero(node.Mask()(cv::Rect(20, 30, 16, 49))), 16 * 49);
}

TEST(PantsDetectorNode, SkipRules) {
  struct Case {
    const char* name;
    Legs legs;
    UserPlacement user;
    bool skip;
  };
  // 0.6 x 27 columns = 16.2: 16 foreground columns at the bottom pass, 17 skip.
  const std::vector<Case> cases = {
      {"16 of 27 columns", {17, 33}, {}, false},
      {"17 of 27 columns", {17, 34}, {}, true},
      {"10 rows above the bottom", {}, {.centroidRow = 69}, false},
      {"9 rows above the bottom", {}, {.centroidRow = 70}, true},
      {"9 rows above the image bottom", {}, {.centroidRow = 71, .bottomRow = 200}, true},
      {"10 rows above the image bottom", {}, {.centroidRow = 70, .bottomRow = 200}, false},
  };
  for (const Case& c : cases) {
    PantsDetectorNode node(kDefaults);
    auto frame = PantsFrame(c.legs, c.user);
    const cv::Mat weights = RunFrame(node, *frame);
    EXPECT_EQ(node.Skip(), c.skip) << c.name;
    EXPECT_EQ(ModelEmpty(node), c.skip) << c.name;
    EXPECT_EQ(cv::countNonZero(weights), 0) << c.name;  // the model was empty during the rows
  }

  // No users; a colour plane resized from the camera picture; a colour-only frame.
  PantsDetectorNode node(kDefaults);
  auto noUsers = PantsFrame();
  noUsers->users->clear();
  RunFrame(node, *noUsers);
  EXPECT_TRUE(node.Skip());

  vmo::frame_sizes_t resized{.colorSize = {120, 160}, .depthSize = kPantsSize, .colorProcSize = kPantsSize,
                             .workSize = kPantsSize, .depthProcSize = kPantsSize, .outputSize = kPantsSize};
  vmo::Frame3D scaled(resized);
  *scaled.users = *PantsFrame()->users;
  PantsFrame()->maskWork.Mat().copyTo(scaled.maskWork.Mat());
  scaled.colorWork.Mat().setTo(cv::Scalar(kPants));
  scaled.infraredProc.Mat().setTo(cv::Scalar(module_test::kSceneInfrared));
  RunFrame(node, scaled);
  EXPECT_TRUE(node.Skip());

  vmo::frame_sizes_t flat{.colorSize = kPantsSize, .depthSize = {}, .colorProcSize = kPantsSize, .workSize = kPantsSize,
                          .depthProcSize = {}, .outputSize = kPantsSize};
  vmo::Frame2D colourOnly(flat);
  colourOnly.colorWork.Mat().setTo(cv::Scalar(kPants));
  *colourOnly.users = *PantsFrame()->users;
  RunFrame(node, colourOnly);
  EXPECT_TRUE(node.Skip());
  EXPECT_TRUE(ModelEmpty(node));
}

TEST(PantsDetectorNode, LearnsOnlyInfraredBrightnessOneTo199) {
  // Four bands of the legs, each its own colour and infrared brightness.
  struct Band {
    cv::Vec3b colour;
    int16_t infrared;
    bool learned;
  };
  const std::vector<Band> bands = {{{200, 40, 40}, 0, false},
                                   {{40, 200, 40}, 1, true},
                                   {{40, 40, 200}, 199, true},
                                   {{200, 200, 40}, 200, false}};
  auto frame = PantsFrame();
  for (size_t i = 0; i < bands.size(); ++i) {
    const cv::Rect band(20, 30 + 12 * static_cast<int>(i), 16, 12);
    module_test::PaintScene(*frame, band, bands[i].colour, 5.0f);
    Infrared(*frame)(band).setTo(cv::Scalar(bands[i].infrared));
  }
  // Outside the mask nothing is learned whatever its brightness.
  Infrared(*frame)(cv::Rect(0, 0, 20, kPantsSize.height)).setTo(cv::Scalar(50));

  PantsDetectorNode node(kDefaults);
  RunFrame(node, *frame);
  ASSERT_FALSE(node.Skip());
  for (const Band& b : bands) {
    EXPECT_EQ(node.pantsModel.Bin(b.colour[0], b.colour[1], b.colour[2]) > 0.0f, b.learned) << b.infrared;
  }
  EXPECT_EQ(node.pantsModel.Bin(kPantsWall[0], kPantsWall[1], kPantsWall[2]), 0.0f);
  // The sample is normalised and blended with weight 1 - update_rate.
  EXPECT_NEAR(node.pantsModel.total, 0.1, 1e-6);
  EXPECT_NEAR(cv::sum(node.pantsModel.bins)[0], 0.1, 1e-6);

  // The next frame weights the learned colours inside the rectangle only.
  vmo::HetMem weights = module_test::NodeWeights(kPantsSize);
  node.AddNodeWeightsSimple(*frame, weights);
  const cv::Mat& w = weights.Mat();
  EXPECT_EQ(w.at<float>(40, 30), 0.0f);   // infrared 0
  EXPECT_GT(w.at<float>(45, 30), 0.0f);   // infrared 1
  EXPECT_GT(w.at<float>(60, 30), 0.0f);   // infrared 199
  EXPECT_EQ(w.at<float>(75, 30), 0.0f);   // infrared 200
  EXPECT_EQ(cv::countNonZero(w(cv::Rect(0, 0, kPantsSize.width, 30))), 0);

  // An infrared plane smaller than the picture is read within its own size: rows past it are not
  // learned.
  auto shortInfrared = PantsFrame();
  const cv::Vec3b upper(40, 200, 40), lower(40, 40, 200);
  module_test::PaintScene(*shortInfrared, cv::Rect(20, 30, 16, 15), upper, 5.0f);
  module_test::PaintScene(*shortInfrared, cv::Rect(20, 45, 16, 35), lower, 5.0f);
  vmo::HetMem small(kPantsSize.width, 45, vmo::HetMem::FMT_16SC1);
  small.Mat().setTo(cv::Scalar(module_test::kSceneInfrared));
  dynamic_cast<vmo::Frame3D&>(*shortInfrared).infraredProc = small;
  PantsDetectorNode cut(kDefaults);
  RunFrame(cut, *shortInfrared);
  ASSERT_FALSE(cut.Skip());
  EXPECT_GT(cut.pantsModel.Bin(upper[0], upper[1], upper[2]), 0.0f);
  EXPECT_EQ(cut.pantsModel.Bin(lower[0], lower[1], lower[2]), 0.0f);
}

TEST(PantsDetectorNode, WeightIsLogOfProbabilityOverPantProbWithBothEndsIncluded) {
  const cv::Vec3b exact(40, 200, 40), twice(40, 40, 200);
  for (bool pastTheEdges : {false, true}) {
    // Past the edges: legs up to the right border and a box below the picture.
    auto frame = pastTheEdges ? PantsFrame({45, 60}, {.centroidColumn = 47, .bottomRow = 200}) : PantsFrame();
    module_test::PaintScene(*frame, cv::Rect(cv::Point(0, 0), kPantsSize), twice, 0.0f);
    module_test::PaintScene(*frame, cv::Rect(0, 0, kPantsSize.width, 50), exact, 0.0f);
    PantsDetectorNode node(kDefaults);
    node.pantsModel.binData[BgrHistogram::BinIndex(exact[0], exact[1], exact[2])] = node.pant_prob;
    node.pantsModel.binData[BgrHistogram::BinIndex(twice[0], twice[1], twice[2])] = 2.0f * node.pant_prob;
    vmo::HetMem weights = module_test::NodeWeights(kPantsSize);
    node.AddNodeWeightsSimple(*frame, weights);
    ASSERT_FALSE(node.Skip()) << pastTheEdges;
    const cv::Rect r = node.PantsRect();
    // One row and one column beyond the rectangle are weighted too, never beyond the picture.
    const cv::Rect weighted = cv::Rect(r.x, r.y, r.width + 1, r.height + 1) & cv::Rect(cv::Point(0, 0), kPantsSize);
    EXPECT_EQ(weighted.br().x == kPantsSize.width, pastTheEdges);
    const cv::Mat& w = weights.Mat();
    for (int y = 0; y < kPantsSize.height; ++y) {
      for (int x = 0; x < kPantsSize.width; ++x) {
        const float expected = weighted.contains({x, y}) && y >= 50 ? std::log(2.0f) : 0.0f;
        ASSERT_FLOAT_EQ(w.at<float>(y, x), expected) << pastTheEdges << " at " << x << "," << y;
      }
    }
  }
}

TEST(PantsDetectorNode, ConcurrentRowsEqualSerialRows) {
  for (const cv::Size size : {cv::Size(97, 131), cv::Size(23, 41)}) {
    auto frame = module_test::MakeModuleScene({.size = size, .seed = 7, .blockWall = true, .depth = true});
    // Narrow legs so the bottom rows do not fill the rectangle.
    cv::Mat& region = frame->maskWork.Mat();
    region.setTo(cv::Scalar(0));
    const vmo::userInfo& user = frame->users->front();
    region(cv::Rect(user.body.mean0 - 3, user.body.mean1, 3, size.height - user.body.mean1)).setTo(cv::Scalar(3));
    cv::randu(Infrared(*frame), 0, 260);

    PantsDetectorNode parallel(kDefaults), serial(kDefaults);
    serial.serial = true;
    ASSERT_FALSE(parallel.serial);
    for (PantsDetectorNode* node : {&parallel, &serial}) {
      vmo::HetMem w = module_test::NodeWeights(size);
      node->AddNodeWeightsSimple(*frame, w);
      node->update(*frame);
      ASSERT_FALSE(node->Skip()) << size;
    }
    // Few samples spread over many bins: let every learned bin count.
    parallel.pant_prob = serial.pant_prob = 1e-7f;
    vmo::HetMem a = module_test::NodeWeights(size, 1.0f), b = module_test::NodeWeights(size, 1.0f);
    parallel.AddNodeWeightsSimple(*frame, a);
    serial.AddNodeWeightsSimple(*frame, b);
    EXPECT_GT(cv::countNonZero(a.Mat() != 1.0f), 0) << size;
    EXPECT_EQ(cv::countNonZero(a.Mat() != b.Mat()), 0) << size;
  }
}

}  // namespace

namespace {

TEST(PantsDetectorNode, ParametersAndName) {
  const PantsDetectorNode defaults(kDefaults);
  EXPECT_EQ(defaults.name, "PantsDetectorNode");
  EXPECT_EQ(defaults.gamma, 1.0f);
  EXPECT_EQ(defaults.update_rate, 0.9f);
  EXPECT_EQ(defaults.pant_prob, 0.008f);
  EXPECT_FALSE(defaults.serial);
  const PantsDetectorNode set(ParamMap{{"gamma", "3"}, {"update_rate", "0.5"}, {"pant_prob", "0.01"}});
  EXPECT_EQ(set.gamma, 3.0f);
  EXPECT_EQ(set.update_rate, 0.5f);
  EXPECT_EQ(set.pant_prob, 0.01f);
  EXPECT_THROW(PantsDetectorNode(ParamMap{{"pant_prob", "often"}}), boost::bad_lexical_cast);
}

}  // namespace
