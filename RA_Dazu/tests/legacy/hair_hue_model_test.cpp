// Legacy hair-hue model: hue bins, the learning rhythm, skipped ids, the head's suppressed hue,
// empty head windows and a variance of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/DataFactory.h"
#include "data/UE_Data.h"
#include "legacy/HairHueModel.h"
#include "ue/UE_Config.h"

namespace {

constexpr int kHueW = 64, kHueH = 64;

struct Colour {
  uint8_t b, g, r;
};
constexpr Colour kSkin{90, 140, 220};   // hue about 24 degrees
constexpr Colour kBlue{255, 0, 0};      // 240
constexpr Colour kGreen{0, 200, 0};     // 120
constexpr Colour kRed{0, 0, 255};       // 0

// A head window (rows 20..29, columns 20..29) labelled 8 in the head labels, hair above it in
// rows 15..19 over the widened columns: uncertain in the region map and 8 in the label map.
struct HueScene {
  HueScene()
      : factory(CreateDataFactory()), bgr(kHueW * kHueH * 3, 128), labels(kHueW * kHueH, 0), head(kHueW * kHueH, 0) {
    factory->AddBuffer("roi_prepareregions_output", {kHueW, kHueH, 4});
    data = factory->CreateData();
    region = static_cast<uint8_t*>(data->GetBuffer("roi_prepareregions_output")->DataNoWait());
    std::fill(region, region + kHueW * kHueH, uint8_t(1));
    data->GetBuffer("roi_prepareregions_output")->SetReady();
    user.id = 3;
    user.windowValid[0] = true;
    user.windows[0] = {.top = 20, .bottom = 30, .right = 30, .left = 20, .centerX = 25, .centerY = 25, .width = 10,
                       .height = 10};
    Paint(20, 30, 20, 30, kSkin);
    for (int y = 20; y < 30; ++y)
      for (int x = 20; x < 30; ++x) head[size_t(y) * kHueW + x] = 8;
    Hair(kBlue);
  }
  ~HueScene() { data->Release(); }
  void Paint(int y0, int y1, int x0, int x1, Colour c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &bgr[(size_t(y) * kHueW + x) * 3];
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
  }
  void Hair(Colour c) {
    Paint(15, 20, 15, 35, c);
    for (int y = 15; y < 20; ++y)
      for (int x = 15; x < 35; ++x) {
        region[size_t(y) * kHueW + x] = 2;
        labels[size_t(y) * kHueW + x] = 8;
      }
  }
  int Update(HairHueModel& model) { return model.Update(bgr.data(), labels, {user}, data); }

  DataFactoryPtr factory;
  UE_Data* data;
  uint8_t* region;
  std::vector<uint8_t> bgr, labels, head;
  userInfo user;
};

}  // namespace

TEST(HairHueModel, HuesFallIntoTheirBins) {
  UE_Config cfg;
  HairHueModel model(4, 4, cfg);
  EXPECT_EQ(model.Bin(HairHueModel::Hue(255, 0, 0)), 0);
  EXPECT_EQ(model.Bin(HairHueModel::Hue(255, 0, 255)), 26);
  EXPECT_EQ(model.Bin(HairHueModel::Hue(0, 0, 255)), 21);
  EXPECT_EQ(model.Bin(360.0f), 0);
  float s = 0, v = 0;
  HairHueModel::SaturationValue(0, 0, 0, s, v);
  EXPECT_EQ(s, 0.0f);
  float h = 1;
  HairHueModel::HueSaturation(10, 10, 10, h, s);
  EXPECT_EQ(h, 0.0f);
}

TEST(HairHueModel, LearnsOnTheSecondUpdateThenEveryTenth) {
  UE_Config cfg;
  HueScene scene;
  HairHueModel model(kHueW, kHueH, cfg);
  model.SetHeadLabels(scene.head);
  ASSERT_EQ(scene.Update(model), 0);
  EXPECT_FALSE(model.HasModel(3));
  ASSERT_EQ(scene.Update(model), 0);
  ASSERT_TRUE(model.HasModel(3));
  EXPECT_EQ(model.PeakBin(), 21);
  EXPECT_FLOAT_EQ(model.Stats(3).mean, 240.0f);
  EXPECT_EQ(model.Stats(3).variance, 0.0f);

  scene.Hair(kGreen);
  for (int k = 0; k < 9; ++k) ASSERT_EQ(scene.Update(model), 0);
  EXPECT_FLOAT_EQ(model.Stats(3).mean, 240.0f);
  ASSERT_EQ(scene.Update(model), 0);
  EXPECT_FLOAT_EQ(model.Stats(3).mean, 120.0f);

  // An interval of 1 learns on every frame.
  cfg.hair_hue_interval = 1;
  HairHueModel every(kHueW, kHueH, cfg);
  every.SetHeadLabels(scene.head);
  ASSERT_EQ(scene.Update(every), 0);
  EXPECT_TRUE(every.HasModel(3));

  // Ids outside 0..9 are skipped.
  scene.user.id = 10;
  HairHueModel skipped(kHueW, kHueH, cfg);
  ASSERT_EQ(scene.Update(skipped), 0);
  EXPECT_FALSE(skipped.HasModel(10));
  EXPECT_EQ(skipped.LearnUser(scene.bgr.data(), scene.user), 1);
  EXPECT_TRUE(skipped.HeadHistogram(10).empty());
}

TEST(HairHueModel, TheHeadsHueIsSuppressedAndAnEmptyHeadGivesNoNan) {
  UE_Config cfg;
  HueScene scene;
  HairHueModel model(kHueW, kHueH, cfg);
  // Hair of the head's own hue is not hair.
  scene.Hair(kSkin);
  model.SetHeadLabels(scene.head);
  scene.Update(model);
  scene.Update(model);
  EXPECT_FALSE(model.HasModel(3));

  // Without head pixels the head peak is bin 0: red hair is suppressed, blue hair is learnt.
  HairHueModel empty(kHueW, kHueH, cfg);
  scene.Hair(kRed);
  scene.Update(empty);
  EXPECT_EQ(empty.LearnUser(scene.bgr.data(), scene.user), 1);
  for (float v : empty.HeadHistogram(3)) EXPECT_FALSE(std::isnan(v));
  scene.Hair(kBlue);
  EXPECT_EQ(empty.LearnUser(scene.bgr.data(), scene.user), 0);
  for (float v : empty.HairHistogram(3)) EXPECT_FALSE(std::isnan(v));
}

TEST(HairHueModel, AVarianceOfZeroGrowsOnlyTheExactHueAndHasNoLikelihood) {
  UE_Config cfg;
  cfg.hair_hue_interval = 1;
  HueScene scene;
  HairHueModel model(kHueW, kHueH, cfg);
  model.SetHeadLabels(scene.head);
  scene.Update(model);
  ASSERT_TRUE(model.HasModel(3));
  ASSERT_EQ(model.Stats(3).variance, 0.0f);
  scene.Paint(40, 41, 0, 1, kBlue);
  scene.Paint(40, 41, 1, 2, {255, 4, 0});  // a hue just off 240
  std::vector<uint8_t> labels(kHueW * kHueH, 4);
  model.Grow(scene.bgr.data(), labels, 3, -5, kHueW + 5, 35, 45);  // clipped to the planes
  EXPECT_EQ(model.GrownLabels()[40 * kHueW + 0], 2);
  EXPECT_EQ(model.GrownLabels()[40 * kHueW + 1], 4);
  EXPECT_EQ(model.GrownLabels()[36 * kHueW + 5], 4);
  scene.region[40 * kHueW] = 2;
  model.ComputeLikelihood(scene.bgr.data(), 3);
  for (float v : model.Likelihood()) ASSERT_EQ(v, 0.0f);

  // With a spread the likelihood peaks at the mean hue.
  scene.Paint(15, 17, 15, 35, {255, 0, 16});  // hue 243.8, the same bin
  model.Update(scene.bgr.data(), scene.labels, {scene.user}, scene.data);
  ASSERT_GT(model.Stats(3).variance, 0.0f);
  model.Grow(scene.bgr.data(), labels, 3, 0, kHueW, 35, 45);
  model.ComputeLikelihood(scene.bgr.data(), 3);
  EXPECT_GT(model.Likelihood()[40 * kHueW], 0.0f);
  EXPECT_FALSE(std::isnan(model.Likelihood()[40 * kHueW]));
}
