// Morphology preparation module: enclosed fill, speck removal, uncertain band, switches and the ready flag on every exit.
#include <gtest/gtest.h>

#include <boost/ptr_container/exception.hpp>

#include <cstring>
#include <vector>

#include "data/Buffer2D.h"
#include "data/DataFactory.h"
#include "legacy/PrepareMorphModule.h"

namespace {

struct MorphWaitLimit {
  std::chrono::milliseconds saved = Buffer2D::ReadyWaitLimit();
  explicit MorphWaitLimit(std::chrono::milliseconds ms) { Buffer2D::SetReadyWaitLimit(ms); }
  ~MorphWaitLimit() { Buffer2D::SetReadyWaitLimit(saved); }
};

struct Fixture {
  int w, h;
  DataFactoryPtr factory{CreateDataFactory()};
  UE_ModulePtr<PrepareMorphModule> module;
  UE_Data* set = nullptr;

  Fixture(int width, int height, const char* inputName = "color_roi_in") : w(width), h(height) {
    factory->AddBuffer("color_roi_in", {w, h, 4});
    module = MakeModule<PrepareMorphModule>(factory.get(), inputName, "roi_prepareregions_depth");
    set = factory->CreateData();
  }
  ~Fixture() { set->Release(); }
  UE_Buffer* Buf(const char* name) { return set->GetBuffer(name); }
  void Feed(const std::vector<uint8_t>& map) {
    std::memcpy(Buf("color_roi_in")->DataNoWait(), map.data(), map.size());
    Buf("color_roi_in")->SetReady();
  }
  uint8_t At(int x, int y) { return static_cast<uint8_t*>(Buf("roi_prepareregions_depth")->DataNoWait())[y * w + x]; }
};

}  // namespace

TEST(PrepareMorphModule, FillsTheHoleRemovesSpecksAndGrowsTheBand) {
  Fixture f(40, 30);
  EXPECT_TRUE(f.module->fillEnable);
  EXPECT_TRUE(f.module->dilateEnable);
  EXPECT_EQ(f.module->fillRadius, 7);
  EXPECT_EQ(f.module->reach.left, 7);
  // Background, a foreground ring (distance 4 .. 5 from (20, 15)) around a hole of radius 3,
  // three single foreground specks and one uncertain pixel just left of the ring.
  std::vector<uint8_t> map(40 * 30, 1);
  auto d2 = [](int x, int y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15); };
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (d2(x, y) > 9 && d2(x, y) <= 25) map[y * 40 + x] = 8;
  map[5 * 40 + 5] = map[5 * 40 + 34] = map[24 * 40 + 5] = 8;
  map[15 * 40 + 14] = 2;
  f.Feed(map);
  f.module->Run(f.set, nullptr);
  EXPECT_TRUE(f.Buf("roi_prepareregions_depth")->IsReady());

  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (d2(x, y) <= 25) {
        EXPECT_EQ(f.At(x, y), 8) << x << "," << y;  // ring kept, hole filled
      }
  EXPECT_EQ(f.At(5, 5), 1);
  EXPECT_EQ(f.At(34, 5), 1);
  EXPECT_EQ(f.At(5, 24), 1);
  // The band: the row pass writes 7 + 1 pixels left of it and, past the protected ring, nothing
  // into the filled hole; the column pass 7 + 1 above and 7 below.
  for (int x = 6; x <= 14; ++x) EXPECT_EQ(f.At(x, 15), 2) << x;
  EXPECT_EQ(f.At(5, 15), 1);
  for (int y = 7; y <= 22; ++y) EXPECT_EQ(f.At(14, y), 2) << y;
  EXPECT_EQ(f.At(14, 6), 1);
  EXPECT_EQ(f.At(14, 23), 1);
}

TEST(PrepareMorphModule, EdgePixelsAreNeverFilledAndSwitchesOffCopy) {
  // Holes on each edge of a foreground field: one quadrant always lies outside the map.
  std::vector<uint8_t> map(9 * 9, 8);
  const int holes[][2] = {{0, 4}, {8, 4}, {4, 0}, {4, 8}, {4, 4}};
  for (const auto& p : holes) map[p[1] * 9 + p[0]] = 1;
  {
    Fixture f(9, 9);
    f.module->dilateEnable = false;
    f.module->fillRadius = 2;
    f.Feed(map);
    f.module->Run(f.set, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.At(holes[i][0], holes[i][1]), 1) << i;
    EXPECT_EQ(f.At(4, 4), 8);
  }
  {
    Fixture f(9, 9);
    f.module->fillEnable = false;
    f.module->dilateEnable = false;
    f.Feed(map);
    f.module->Run(f.set, nullptr);
    EXPECT_TRUE(f.Buf("roi_prepareregions_depth")->IsReady());
    EXPECT_EQ(std::memcmp(f.Buf("roi_prepareregions_depth")->DataNoWait(), map.data(), map.size()), 0);
  }
}

TEST(PrepareMorphModule, SpecksOfThreeGoFourStay) {
  // Three foreground pixels alone become 1; four within one another's boxes stay.
  std::vector<uint8_t> map(30 * 12, 1);
  for (int x : {3, 4, 5}) map[5 * 30 + x] = 8;
  for (int i : {5 * 30 + 20, 5 * 30 + 21, 6 * 30 + 20, 6 * 30 + 21}) map[i] = 8;
  PrepareMorphModule::FillEnclosed(map, 30, 12, 8, 2);
  for (int x : {3, 4, 5}) EXPECT_EQ(map[5 * 30 + x], 1) << x;
  for (int i : {5 * 30 + 20, 5 * 30 + 21, 6 * 30 + 20, 6 * 30 + 21}) EXPECT_EQ(map[i], 8) << i;
  EXPECT_THROW(PrepareMorphModule::FillEnclosed(std::span(map).first(100), 30, 12, 8, 2), std::invalid_argument);
}

TEST(PrepareMorphModule, OutputIsReadyOnEveryFailure) {
  {
    Fixture f(8, 8, "no_such_buffer");
    EXPECT_THROW(f.module->Run(f.set, nullptr), boost::bad_ptr_container_operation);
    EXPECT_TRUE(f.Buf("roi_prepareregions_depth")->IsReady());
  }
  {
    Fixture f(8, 8);  // the input is never marked ready
    MorphWaitLimit limit(std::chrono::milliseconds(20));
    EXPECT_THROW(f.module->Run(f.set, nullptr), BufferNotReady);
    EXPECT_TRUE(f.Buf("roi_prepareregions_depth")->IsReady());
  }
  DataFactoryPtr factory(CreateDataFactory());
  EXPECT_THROW(MakeModule<PrepareMorphModule>(factory.get(), "in", nullptr), std::invalid_argument);
}
