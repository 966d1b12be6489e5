// Legacy region preparation: disagreement with the colour history, far uncertain pixels, head-rectangle erosions, distance maps, the hue path.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/PrepareRegions.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

using B = ColorHistoryBuffers;
constexpr int kW = 296, kH = 200;

struct Map {
  std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kW) * kH, 1);
  uint8_t& at(int x, int y) { return v[size_t(y) * kW + x]; }
  uint8_t at(int x, int y) const { return v[size_t(y) * kW + x]; }
  void Fill(int x0, int y0, int x1, int y1, uint8_t value) {  // columns x0 .. x1 - 1, rows y0 .. y1 - 1
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = value;
  }
  int CountInRow(int y, uint8_t value) const {
    return int(std::count(v.begin() + ptrdiff_t(y) * kW, v.begin() + ptrdiff_t(y + 1) * kW, value));
  }
};

// Foreground columns 80 .. 219, rows 60 .. 179, in a band of 2 ten pixels wide, in background 1.
Map Person() {
  Map m;
  m.Fill(70, 50, 230, 190, 2);
  m.Fill(80, 60, 220, 180, 8);
  return m;
}

cv::Mat Picture(cv::Scalar bgr = {200, 100, 50}) { return cv::Mat(kH, kW, CV_8UC3, bgr); }

// A region preparation on its own buffer sets; the morphology module is switched off so that the
// depth labels are the map the test hands in.
struct RegionRig {
  UE_Config cfg;
  DataFactoryPtr factory{CreateDataFactory()};
  ColorHistoryModel history;
  std::unique_ptr<PrepareRegions> prepare;
  std::string source = "color_roi_in";
  UE_Data* sets[2] = {nullptr, nullptr};
  int current = 0;

  explicit RegionRig(const std::function<void(UE_Config&)>& tune = {}) {
    cfg.prepare_fill_enable = false;
    cfg.prepare_band_enable = false;
    if (tune) tune(cfg);
    factory->AddBuffer(source.c_str(), {kW, kH, 4});
    factory->AddBuffer(B::kColorName, {kW, kH, 7});
    history.Init(kW, kH, &cfg, factory.get());
    prepare = std::make_unique<PrepareRegions>(kW, kH, &cfg);
    prepare->CreateModules(factory.get(), source, history);
    for (auto*& s : sets) {
      s = factory->CreateData();
      history.Reset(s);
      prepare->ClearOutput(s);
    }
  }
  ~RegionRig() {
    for (auto* s : sets) s->Release();
  }
  UE_Data* Current() { return sets[current]; }
  UE_Data* Previous() { return sets[1 - current]; }

  // One frame; the sets swap roles afterwards, as the colour stage's sets do.
  Map Run(const Map& labels, const cv::Mat& bgr, std::span<const userInfo> users = {}) {
    UE_Buffer* in = Current()->GetBuffer("color_roi_in");
    std::memcpy(in->DataNoWait(), labels.v.data(), labels.v.size());
    in->SetReady();
    UE_Buffer* color = Current()->GetBuffer(B::kColorName);
    std::memcpy(color->DataNoWait(), bgr.data, size_t(kW) * kH * 3);
    color->SetReady();
    prepare->Run(&history, users, Current(), Previous());
    UE_Buffer* out = Current()->GetBuffer(PrepareRegions::kOutputName);
    EXPECT_TRUE(out->IsReady());
    Map m;
    std::memcpy(m.v.data(), out->DataNoWait(), m.v.size());
    current = 1 - current;
    return m;
  }

  // Makes the classification of `bgr` come out as `wanted` (1, 4 or 8 per pixel) from the
  // history the next Run reads: 4 where the history's mean is the pixel's colour, 8 where it is
  // far from it, 1 where there is no history.
  void FakeClassification(const cv::Mat& bgr, const Map& wanted) {
    UE_Data* s = Previous();
    auto plane = [&](int k) { return s->GetBuffer(B::kNames[size_t(k)])->DataNoWait(); };
    auto* mean = static_cast<uint8_t*>(plane(B::kMean));
    auto* inverse = static_cast<float*>(plane(B::kVarianceInverse));
    auto* confidence = static_cast<float*>(plane(B::kColorConfidence));
    auto* valid = static_cast<uint8_t*>(plane(B::kValid));
    *static_cast<ColorHistoryThresholds*>(plane(B::kThreshold)) = {-1.0f, 1.0f, 1.0f};
    for (size_t j = 0; j < wanted.v.size(); ++j) {
      valid[j] = wanted.v[j] != 1;
      confidence[j] = 1.0f;
      for (int k = 0; k < 3; ++k) {
        mean[3 * j + k] = wanted.v[j] == 8 ? uint8_t(bgr.data[3 * j + k] ^ 0x80) : bgr.data[3 * j + k];
        inverse[3 * j + k] = 1.0f;
      }
    }
  }
};

userInfo WithHeadWindow(int32_t id, int left, int top, int right, int bottom) {
  userInfo u;
  u.id = id;
  ExtremityBox& h = u.windows[0];
  h.left = left, h.top = top, h.right = right, h.bottom = bottom;
  h.width = right - left, h.height = bottom - top;
  h.centerX = left + h.width / 2, h.centerY = top + h.height / 2;
  u.windowValid[0] = true;
  return u;
}

userInfo WithBox(int32_t id, int left, int top, int right, int bottom) {
  userInfo u;
  u.id = id;
  u.body.left = left, u.body.top = top, u.body.right = right, u.body.bottom = bottom;
  u.body.centerX = (left + right) / 2, u.body.centerY = (top + bottom) / 2;
  return u;
}

}  // namespace

TEST(PrepareRegions, DisagreementTable) {
  struct Case {
    uint8_t label, classification, expected;
  };
  const Case cases[] = {{8, 1, 8}, {8, 4, 2}, {8, 8, 8}, {1, 1, 1}, {1, 4, 1}, {1, 8, 2}, {4, 1, 4}, {4, 4, 4},
                        {4, 8, 2}, {0, 1, 0}, {0, 4, 2}, {0, 8, 2}, {2, 1, 2}, {2, 4, 2}, {2, 8, 2}};
  const UE_Config cfg;
  const int n = int(std::size(cases));
  PrepareRegions prepare(n, 1, &cfg);
  std::vector<uint8_t> labels, classes;
  for (const Case& c : cases) labels.push_back(c.label), classes.push_back(c.classification);
  prepare.MarkDisagreement(labels, classes);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(labels[size_t(i)], cases[i].expected) << "label " << int(cases[i].label) << " classified "
                                                     << int(cases[i].classification);
  EXPECT_THROW(prepare.MarkDisagreement(std::span(labels).first(size_t(n - 1)), classes), std::invalid_argument);
}

TEST(PrepareRegions, RunMarksWhereTheFakedClassificationDisagrees) {
  RegionRig rig;
  const cv::Mat bgr = Picture();
  Map wanted;  // 1: agrees with everything
  wanted.Fill(120, 100, 130, 110, 4);  // inside the foreground: background colour -> uncertain
  wanted.Fill(160, 100, 170, 110, 8);  // inside the foreground: agrees
  wanted.Fill(60, 100, 70, 110, 8);    // background touching the band -> uncertain, near enough to stay
  wanted.Fill(10, 10, 20, 20, 8);      // background with no uncertain path to the foreground -> 1 again
  rig.FakeClassification(bgr, wanted);
  rig.Run(Person(), bgr);
  Map before;
  std::copy(rig.prepare->RegionPlane().begin(), rig.prepare->RegionPlane().end(), before.v.begin());
  EXPECT_EQ(before.at(125, 105), 2);
  EXPECT_EQ(before.at(165, 105), 8);
  EXPECT_EQ(before.at(150, 105), 8);
  EXPECT_EQ(before.at(65, 105), 2);
  EXPECT_EQ(before.at(15, 15), 1);
}

TEST(PrepareRegions, UncertainPixelsFarFromTheForegroundBecomeBackground) {
  RegionRig rig;
  Map m;
  m.Fill(20, 50, 40, 150, 8);    // foreground ends at column 39
  m.Fill(40, 100, 80, 101, 2);   // an uncertain line running right from it
  m.Fill(200, 20, 220, 40, 2);   // uncertain, connected to nothing
  rig.Run(m, Picture());
  const auto plane = rig.prepare->RegionPlane();
  auto at = [&](int x, int y) { return plane[size_t(y) * kW + x]; };
  EXPECT_EQ(at(64, 100), 2);  // 25 steps
  EXPECT_EQ(at(65, 100), 1);  // 26 steps
  EXPECT_EQ(at(79, 100), 1);
  EXPECT_EQ(at(210, 30), 1);
}

TEST(PrepareRegions, HeadWindowTakesTheUserErosion) {
  RegionRig rig;
  // Head window columns 140 .. 159, rows 62 .. 81: widened by half to columns 130 .. 169, rows 52 .. 91.
  const userInfo u = WithHeadWindow(2, 140, 62, 160, 82);
  const Map out = rig.Run(Person(), Picture(), std::span(&u, 1));
  // Outside the rectangle the top of the foreground loses 8 rows, inside only 5.
  EXPECT_EQ(out.at(100, 67), 2);
  EXPECT_EQ(out.at(100, 68), 8);
  EXPECT_EQ(out.at(150, 64), 2);
  EXPECT_EQ(out.at(150, 65), 8);
  EXPECT_EQ(out.at(129, 67), 2);
  EXPECT_EQ(out.at(130, 65), 8);
}

TEST(PrepareRegions, UserWithoutHeadWindowUsesTheUpperPartOfItsBox) {
  RegionRig rig;
  Map m = Person();
  m.Fill(148, 50, 152, 180, 2);  // an uncertain stripe down the foreground
  // Box rows 40 .. 199: centre 120, a quarter of the height 40, so the rectangle ends at row 80.
  const userInfo u = WithBox(2, 80, 40, 220, 200);
  const Map out = rig.Run(m, Picture(), std::span(&u, 1));
  EXPECT_EQ(out.CountInRow(78, 2), out.CountInRow(79, 2));
  EXPECT_LT(out.CountInRow(79, 2), out.CountInRow(80, 2));
  EXPECT_EQ(out.CountInRow(80, 2), out.CountInRow(81, 2));
  // Left of the stripe: 6 pixels eroded inside the rectangle, 9 below it.
  EXPECT_EQ(out.at(141, 79), 8);
  EXPECT_EQ(out.at(142, 79), 2);
  EXPECT_EQ(out.at(138, 80), 8);
  EXPECT_EQ(out.at(139, 80), 2);
}

TEST(PrepareRegions, DistancesFromTheDepthLabels) {
  RegionRig rig;
  Map m = Person();
  m.Fill(270, 5, 273, 8, 0);
  rig.Run(m, Picture());
  auto d = [&](int x, int y) { return rig.prepare->GetDistances(y * kW + x); };
  using P = std::pair<int32_t, int32_t>;
  EXPECT_EQ(d(150, 120), P(60, 0));  // foreground: to the band below at row 180
  EXPECT_EQ(d(5, 5), P(0, 65));      // background: chessboard steps to the band at (70, 50)
  EXPECT_EQ(d(75, 55), P(0, 0));     // uncertain
  EXPECT_EQ(d(271, 6), P(PrepareRegions::kFar, PrepareRegions::kFar));
  EXPECT_THROW(rig.prepare->GetDistances(kW * kH), std::out_of_range);
  EXPECT_THROW(rig.prepare->GetDistances(-1), std::out_of_range);
}

TEST(PrepareRegions, WindowsOutsideTheMapAreClippedAndBadBuffersRefused) {
  RegionRig rig;
  userInfo corner = WithHeadWindow(2, -50, -40, kW + 100, kH + 90);
  corner.windows[0].width = 1 << 30;  // widening must not overflow
  const userInfo box = WithBox(3, -1000, -1000, 5000, 5000);
  const userInfo users[] = {corner, box};
  const Map out = rig.Run(Person(), Picture(), users);
  EXPECT_EQ(out.at(150, 120), 8);

  // A label source one row short is refused at set-up, and an output of another size at run time,
  // with the output still released to its readers.
  {
    UE_Config cfg;
    DataFactoryPtr factory{CreateDataFactory()};
    factory->AddBuffer("color_roi_in", {kW, kH - 1, 4});
    factory->AddBuffer(B::kColorName, {kW, kH, 7});
    ColorHistoryModel history;
    history.Init(kW, kH, &cfg, factory.get());
    PrepareRegions prepare(kW, kH, &cfg);
    std::string name = "color_roi_in";
    EXPECT_THROW(prepare.CreateModules(factory.get(), name, history), std::invalid_argument);
    EXPECT_EQ(name, "color_roi_in");
    UE_Data* set = factory->CreateData();
    EXPECT_THROW(prepare.Run(&history, {}, set, set), std::logic_error);
    set->Release();
  }
  rig.factory->AddBuffer(PrepareRegions::kOutputName, {kW, kH - 1, 4});
  UE_Data* odd = rig.factory->CreateData();
  EXPECT_THROW(rig.prepare->Run(&rig.history, {}, odd, rig.Previous()), std::invalid_argument);
  EXPECT_TRUE(odd->GetBuffer(PrepareRegions::kOutputName)->IsReady());
  odd->Release();
}

TEST(PrepareRegions, HuePathFollowsEachUsersOwnConfirmedWindow) {
  RegionRig rig([](UE_Config& c) { c.hue_model_enable = true; });
  cv::Mat bgr = Picture({200, 60, 40});                              // blue
  bgr(cv::Rect(40, 20, 20, 20)).setTo(cv::Scalar(30, 30, 220));      // red head of user 2
  bgr(cv::Rect(220, 20, 20, 20)).setTo(cv::Scalar(30, 220, 30));     // green head of user 3
  Map m;
  m.Fill(30, 10, 250, 150, 2);
  m.Fill(40, 30, 240, 140, 8);
  const userInfo first[] = {WithHeadWindow(2, 40, 20, 60, 40), WithHeadWindow(3, 220, 20, 240, 40)};
  rig.Run(m, bgr, first);
  ASSERT_EQ(rig.prepare->ConfirmedUsers().size(), 2u);

  // Next frame: no head windows, and the users come in the other order.
  const userInfo second[] = {WithBox(3, 200, 10, 250, 150), WithBox(2, 30, 10, 80, 150)};
  rig.Run(m, bgr, second);
  const auto& working = rig.prepare->WorkingUsers();
  ASSERT_EQ(working.size(), 2u);
  EXPECT_EQ(working[0].id, 3);
  EXPECT_TRUE(working[0].windowValid[0]);
  EXPECT_EQ(working[0].windows[0].left, 220);
  EXPECT_EQ(working[0].windows[0].top, 20);
  EXPECT_EQ(working[1].id, 2);
  EXPECT_TRUE(working[1].windowValid[0]);
  EXPECT_EQ(working[1].windows[0].left, 40);
  EXPECT_EQ(working[1].windows[0].top, 20);
}
