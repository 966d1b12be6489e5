// Colour region-of-interest stage: class marks through the crop and downscale, the computed planes,
// the users in colour coordinates, family-1 cameras, clipped marks and refused configurations; and
// the two region-of-interest stages together on the person of the depth tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDepthCamera.h"
#include "Silhouette.h"
#include "data/DataFactory.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "legacy/KinectConfig.h"
#include "legacy/UE_ColorRoi.h"
#include "legacy/UE_DepthRoi.h"
#include "ue/UE_Config.h"

using depth_test::FakeCameraDevice;
using depth_test::FakeCameraSpec;

namespace {

constexpr int kDepthWidth = 16;
constexpr int kDepthHeight = 8;
// 48 and 80 are the left and right, and the top and bottom, crop margins added up; the shift is
// the downscale by 2. The values must agree with the UE_Config defaults.
constexpr int kMapWidth = (640 - 48) >> 1;   // 296
constexpr int kMapHeight = (480 - 80) >> 1;  // 200

// A small depth stage's output whose x and y planes hold the colour position each pixel projects
// to (the fake camera answers them), with "depth_roi" and "color_roi_in" in one data set.
struct Rig {
  // The configuration is copied, so a test has to change it before building the rig. Both buffers
  // are registered before the sets are created, because the tests fetch them from the sets by
  // name.
  explicit Rig(const UE_Config& config = UE_Config(), FakeCameraSpec spec = {})
      : cfg(config), device(FakeCameraDevice(spec)), factory(CreateDataFactory()), frame(640, 480, 16, 8, &cfg) {
    factory->AddBuffer("depth_roi", {kDepthWidth, kDepthHeight, 4});
    factory->AddBuffer("color_roi_in", {kMapWidth, kMapHeight, 4});
    previous = factory->CreateData();
    current = factory->CreateData();
    const size_t n = kDepthWidth * kDepthHeight;
    x.assign(n, -100);  // projects outside the camera picture
    y.assign(n, -100);
    depth.assign(n, 1500);
    infrared.assign(n, 700);
    // Class 4 is background, so only pixels set through Pixel() can leave a mark.
    roi().assign(n, 4);
  }
  // The sets are released in the destructor's body, while the factory member still exists.
  ~Rig() {
    previous->Release();
    current->Release();
  }
  std::vector<uint8_t>& roi() { return roiBytes; }
  // Depth pixel k projects to (u, v) with class c.
  void Pixel(int k, int u, int v, uint8_t c, int16_t z = 1500) {
    x[size_t(k)] = int16_t(u);
    y[size_t(k)] = int16_t(v);
    depth[size_t(k)] = z;
    roiBytes[size_t(k)] = c;
  }
  DepthRoiOutput Output() const {
    return {kDepthWidth, kDepthHeight, users, {x, y, depth, infrared}};
  }
  // Plays one frame on a fresh stage: Reset primes the previous set, the classes are written and
  // marked ready as the depth stage would do, and only then does the stage run. It must mark its
  // own map ready as well.
  int Run() {
    UE_ColorRoi stage(&cfg, *device);
    EXPECT_EQ(stage.Reset(previous), 0);
    UE_Buffer* d = current->GetBuffer("depth_roi");
    std::copy(roiBytes.begin(), roiBytes.end(), static_cast<uint8_t*>(d->DataNoWait()));
    d->SetReady();
    const int result = stage.Run(*device, Output(), kMapWidth, kMapHeight, frame, current, previous);
    EXPECT_TRUE(current->GetBuffer("color_roi_in")->IsReady());
    // The local stage ends with this call; the copy lets tests read its focal lengths afterwards.
    last = stage;
    return result;
  }
  const uint8_t* Map() { return static_cast<const uint8_t*>(current->GetBuffer("color_roi_in")->DataNoWait()); }
  uint8_t MapAt(int mx, int my) { return Map()[size_t(my) * kMapWidth + mx]; }
  int MapCount(uint8_t c) { return int(std::count(Map(), Map() + kMapWidth * kMapHeight, c)); }
  const std::vector<userInfo>& Colour() const { return *frame.computed->users; }

  // Declaration order matters: frame and last are built with the address of cfg, and last also
  // needs the device, so both must come first.
  UE_Config cfg;
  std::unique_ptr<vmo::CameraDevice> device;
  DataFactoryPtr factory;
  Frame frame;
  UE_Data* previous;
  UE_Data* current;
  std::vector<int16_t> x, y, depth, infrared;
  std::vector<uint8_t> roiBytes;
  std::vector<userInfo> users;
  UE_ColorRoi last{&cfg, *device};
};

// Right and bottom are derived from left and top, so an odd width or height is kept in full. The
// box may leave the picture: centre 3 and width 20 give -7 to 13.
userInfo User(int id, int cx, int cy, int width, int height, int meanDepth) {
  userInfo u;
  u.id = id;
  u.isNew = true;
  u.body.centerX = cx;
  u.body.centerY = cy;
  u.body.left = cx - width / 2;
  u.body.right = u.body.left + width;
  u.body.top = cy - height / 2;
  u.body.bottom = u.body.top + height;
  // An easily recognised count, to show that the conversion hands it on unchanged.
  u.body.pixelCount = 77;
  u.body.meanDepth = meanDepth;
  return u;
}

}  // namespace

TEST(UE_ColorRoi, MarksThroughTheCropAndDownscaleAndFillsTheComputedPlanes) {
  Rig rig;
  rig.Pixel(0, 24, 40, 8);   // the first usable colour pixel
  rig.Pixel(1, 23, 40, 8);   // one left of it: in the crop margin
  // Odd offsets round down: (101 - 24) >> 1 = 38 and (61 - 40) >> 1 = 10.
  rig.Pixel(2, 101, 61, 2);  // possible user
  rig.Pixel(3, 100, 60, 4);  // background is not carried over
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.MapAt(0, 0), 8);
  EXPECT_EQ(rig.MapAt((101 - 24) >> 1, (61 - 40) >> 1), 2);
  // Unmarked map pixels hold 1. Only pixels 0 and 2 left a mark, so two are missing from the
  // count.
  EXPECT_EQ(rig.MapCount(1), kMapWidth * kMapHeight - 2);
  // Lengths in the map are half as long after the downscale, so its focal length is 300 against
  // 600 for depth. The user conversion below depends on both.
  EXPECT_EQ(rig.last.colourFocalX, 300.0f);
  EXPECT_EQ(rig.last.depthFocalX, 600.0f);

  // Colour plane white; depth and infrared planes -1 but at the two class-8 positions, the one in
  // the crop margin included.
  const ComputedFrame& c = *rig.frame.computed;
  ASSERT_EQ(c.width, 640);
  const size_t n = size_t(c.width) * c.height;
  EXPECT_TRUE(std::all_of(c.color, c.color + n * 3, [](uint8_t b) { return b == 255; }));
  for (size_t i = 0; i < n; ++i) {
    // Index is row * 640 + column. The class-2 pixel at (101, 61) is absent on purpose: it marks
    // the map but stores no depth or infrared.
    const bool stored = i == 40 * 640 + 24 || i == 40 * 640 + 23;
    ASSERT_EQ(c.depthPlane[i], stored ? 1500 : -1) << i;
    ASSERT_EQ(c.auxPlane[i], stored ? 700 : -1) << i;
  }
}

// Position (100, 100) is map pixel (38, 30), and pixel 9 is handled after pixel 5. If class 2
// comes last it takes the map, but the plane keeps the 1500 of the earlier class 8, since class 2
// writes no depth.
TEST(UE_ColorRoi, TheLaterOfTwoPixelsOnOnePositionWins) {
  for (const bool eightLast : {true, false}) {
    Rig rig;
    rig.Pixel(5, 100, 100, eightLast ? 2 : 8);
    rig.Pixel(9, 100, 100, eightLast ? 8 : 2, 1400);
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.MapAt(38, 30), eightLast ? 8 : 2);
    EXPECT_EQ(rig.frame.computed->depthPlane[100 * 640 + 100], eightLast ? 1400 : 1500);
  }
}

TEST(UE_ColorRoi, UsersAreConvertedIntoColourCoordinates) {
  Rig rig;
  // User 2 centred on depth pixel (3, 2), which projects to colour (124, 140); user 3 centred on a
  // pixel that projects into the crop margin, though its head would map.
  rig.Pixel(2 * kDepthWidth + 3, 124, 140, 8);
  // Column 10 lies left of the 24-column margin, so user 3 has no centre in the map and is
  // dropped.
  rig.Pixel(4 * kDepthWidth + 10, 10, 140, 8);
  // The head window's centre, depth pixel (10, 1), projects well inside the map. It must not save
  // a user whose body centre fails.
  rig.Pixel(1 * kDepthWidth + 10, 200, 100, 8);
  userInfo kept = User(2, 3, 2, 20, 40, 1500);
  kept.entered = true;
  kept.windowValid[0] = true;
  kept.windows[0] = {.top = 0, .bottom = 4, .right = 5, .left = 1, .centerX = 3, .centerY = 2, .width = 4,
                     .height = 4};
  // An unusable window costs only its own valid flag; the user and the other windows stay.
  kept.windowValid[1] = true;  // its centre lies outside the depth picture
  kept.windows[1] = {.centerX = 1000, .centerY = -3, .width = 4, .height = 4};
  userInfo dropped = User(3, 10, 4, 4, 4, 1500);
  dropped.windowValid[0] = true;
  dropped.windows[0] = {.centerX = 10, .centerY = 1, .width = 4, .height = 4};
  rig.users = {kept, dropped};
  ASSERT_EQ(rig.Run(), 0);

  ASSERT_EQ(rig.Colour().size(), 1u);
  const userInfo& u = rig.Colour()[0];
  EXPECT_EQ(u.id, 2);
  EXPECT_TRUE(u.isNew);
  EXPECT_TRUE(u.entered);
  // Centre (124 - 24) / 2, (140 - 40) / 2; half width trunc(trunc(20 x 1500 / 600) x 300 / 1500) / 2.
  EXPECT_EQ(u.body.centerX, 50);
  EXPECT_EQ(u.body.centerY, 50);
  EXPECT_EQ(u.body.left, 45);
  EXPECT_EQ(u.body.right, 55);
  // The height goes the same way: 40 x 1500 / 600 = 100, x 300 / 1500 = 20, half of it 10, hence
  // 50 - 10 and 50 + 10.
  EXPECT_EQ(u.body.top, 40);
  EXPECT_EQ(u.body.bottom, 60);
  EXPECT_EQ(u.body.mean0, 50);
  EXPECT_EQ(u.body.mean1, 50);
  EXPECT_EQ(u.body.pixelCount, 77);
  EXPECT_EQ(u.body.meanDepth, 1500);
  EXPECT_EQ(u.body.sumDepth, 0);
  ASSERT_TRUE(u.windowValid[0]);
  EXPECT_EQ(u.windows[0].centerX, 50);
  // Width 4 becomes 10 and then 2, so the window starts one column left of its centre.
  EXPECT_EQ(u.windows[0].left, 49);
  EXPECT_EQ(u.windows[0].width, 2);
  EXPECT_FALSE(u.windowValid[1]);
  EXPECT_FALSE(u.windowValid[2]);
}

// The class-8 pixel and the user would both map with the default camera. Here the map must still
// be written, all 1, and the user list must come out empty.
TEST(UE_ColorRoi, AFamilyOneCameraHandsOnNothing) {
  UE_Config cfg;
  cfg.use_ir = true;
  Rig rig(cfg, {.family = 1});
  rig.Pixel(0, 24, 40, 8);
  userInfo u = User(2, 0, 0, 4, 4, 1500);
  u.windowValid[0] = true;
  u.windows[0] = {.centerX = 0, .centerY = kDepthHeight - 3, .width = 2, .height = 2};  // dark, rows below end early
  std::fill(rig.infrared.begin(), rig.infrared.end(), int16_t(0));
  rig.users = {u};
  ASSERT_EQ(rig.Run(), 0);
  EXPECT_TRUE(rig.Colour().empty());
  EXPECT_EQ(rig.MapCount(1), kMapWidth * kMapHeight);
}

TEST(UE_ColorRoi, OutOfRangeInputMarksAndWritesNothingOutsideItsPlanes) {
  {
    SCOPED_TRACE("8 x 8 blocks at the map's corner");
    UE_Config cfg;
    cfg.color_roi_block_enable = true;
    cfg.color_roi_block_shift = 3;
    Rig rig(cfg);
    // Lands on map pixel (295, 199). A block grows right and down from its pixel, so all but one
    // of its 64 pixels fall outside.
    rig.Pixel(0, 24 + 2 * (kMapWidth - 1), 40 + 2 * (kMapHeight - 1), 8);  // the map's last pixel
    rig.Pixel(1, 24 + 2 * (kMapWidth - 3), 40, 2);                         // three from the right
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.MapAt(kMapWidth - 1, kMapHeight - 1), 8);
    EXPECT_EQ(rig.MapCount(8), 1);
    // Columns 293 to 295 remain of the block's eight, over its full 8 rows.
    EXPECT_EQ(rig.MapCount(2), 3 * 8);
  }
  {
    SCOPED_TRACE("block shift 31");
    UE_Config cfg;
    cfg.color_roi_block_enable = true;
    // A block side of 1 << 31 does not fit a positive int. The expected result is no mark in the
    // map, while the depth plane, which uses no blocks, is still written.
    cfg.color_roi_block_shift = 31;
    Rig rig(cfg);
    rig.Pixel(0, 100, 100, 8);
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.MapCount(1), kMapWidth * kMapHeight);
    EXPECT_EQ(rig.frame.computed->depthPlane[100 * 640 + 100], 1500);
  }
  {
    SCOPED_TRACE("getUV answering (-5, 10000), a user of mean depth 0");
    // The camera reports success with a position outside its own picture, so the stage has to
    // check the range itself before it uses the position as an index.
    Rig rig(UE_Config(), {.uv = [](short, short, short, int& u, int& v) {
                            u = -5;
                            v = 10000;
                            return 0;
                          }});
    rig.Pixel(0, 0, 0, 8);
    rig.users = {User(2, 0, 0, 4, 4, 1500)};
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.MapCount(1), kMapWidth * kMapHeight);
    EXPECT_TRUE(rig.Colour().empty());
  }
  {
    SCOPED_TRACE("mean depth 0");
    Rig rig;
    rig.Pixel(0, 100, 100, 8);
    // The conversion divides by the mean depth, so users with 0 or a negative one are dropped
    // before it.
    rig.users = {User(2, 0, 0, 4, 4, 0), User(3, 0, 0, 4, 4, -7)};
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_TRUE(rig.Colour().empty());
  }
  {
    SCOPED_TRACE("no crop and no downscale: camera positions straight into a smaller map");
    UE_Config cfg;
    cfg.crop_enable = false;
    cfg.downscale_enable = false;
    Rig rig(cfg);
    // Being inside the 640 x 480 picture is not enough here: without crop and downscale the map,
    // 296 x 200, is the smaller of the two and needs its own bounds check.
    rig.Pixel(0, 639, 479, 8);  // inside the camera picture, past the map
    rig.Pixel(1, 5, 6, 2);
    ASSERT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.MapAt(5, 6), 2);
    EXPECT_EQ(rig.MapCount(8), 0);
  }
}

// Reset leaves a ready map of zeros, not of the 1 that Run writes where nothing is marked, so the
// first frame finds a finished previous set.
TEST(UE_ColorRoi, ResetPrimesTheMapAndRefusedConfigurationsReportTheirError) {
  Rig rig;
  UE_ColorRoi stage(&rig.cfg, *rig.device);
  UE_Data* set = rig.factory->CreateData();
  ASSERT_EQ(stage.Reset(set), 0);
  UE_Buffer* map = set->GetBuffer("color_roi_in");
  EXPECT_TRUE(map->IsReady());
  const auto* bytes = static_cast<const uint8_t*>(map->DataNoWait());
  EXPECT_TRUE(std::all_of(bytes, bytes + map->Size(), [](uint8_t b) { return b == 0; }));
  set->Release();

  struct Case {
    const char* name;
    FakeCameraSpec spec;
    int cropLeft;
    const char* message;
  };
  // With a right margin of 24, a left one of 616 leaves 640 - 616 - 24 = 0 columns; 615 leaves
  // one, and 1 >> 1 is 0. The size must therefore be checked after the downscale.
  for (const Case& c : {Case{"no colour size", {.colourWidth = 0}, 24, "colour size 0x480"},
                        Case{"crop leaves nothing", {}, 616, "leave no picture"},
                        Case{"crop leaves one column, halved to none", {}, 615, "leave no picture"}}) {
    SCOPED_TRACE(c.name);
    UE_Config cfg;
    cfg.crop_left = c.cropLeft;
    auto device = FakeCameraDevice(c.spec);
    try {
      UE_ColorRoi refused(&cfg, *device);
      // Reached only if the constructor did not throw. It records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The two stages together: the person of the depth tests, projected by a registered pinhole camera.
TEST(UE_ColorRoi, FollowsTheDepthStageOnThePersonSequence) {
  KinectConfig cfg;
  const float focal = 570.0f;
  auto device = FakeCameraDevice({.focal = focal, .uv = depth_test::PinholeUv(640, 480, focal)});
  DataFactoryPtr factory(CreateDataFactory());
  UE_DepthRoi depthStage(device.get(), &cfg, factory.get());
  UE_ColorRoi colourStage(&cfg, *device);
  // These sizes follow the crop margins of KinectConfig, not those used by Rig: 576 >> 1 = 288 and
  // 408 >> 1 = 204.
  const int mapWidth = (640 - 40 - 24) >> 1, mapHeight = (480 - 48 - 24) >> 1;
  // The colour stage is given no factory, so the test registers its map, and does so before the
  // first set is created.
  factory->AddBuffer("color_roi_in", {mapWidth, mapHeight, 4});
  Frame frame(640, 480, 640, 480, &cfg);
  shape_test::Silhouette person(640, 480, 1500, focal, 2);
  person.Person(shape_test::LargePerson());
  depth_test::LoadRawDepth(frame, person.Planes());

  UE_Data* previous = factory->CreateData();
  // Both stages prime the same set, because each reads its own buffers of the previous frame from
  // it.
  depthStage.Reset(previous);
  colourStage.Reset(previous);
  UE_Data* current = nullptr;
  for (int k = 0; k < 12; ++k) {
    current = factory->CreateData();
    // The depth stage goes first: the colour stage takes its output and the current set from the
    // same frame.
    ASSERT_EQ(depthStage.Run(frame, current, previous, nullptr), 0);
    ASSERT_EQ(colourStage.Run(*device, depthStage, mapWidth, mapHeight, frame, current, previous), 0);
    // The old set is released only after both stages have read it. After the last round previous
    // and current are the same set, so the single Release at the end of the test is enough.
    previous->Release();
    previous = current;
  }
  ASSERT_EQ(frame.computed->users->size(), 1u);
  const userInfo& u = frame.computed->users->front();
  // Torso centre column 320 in the camera picture: (320 - 40) / 2 in the map.
  EXPECT_NEAR(u.body.centerX, 140, 2);
  EXPECT_TRUE(u.windowValid[0]);
  const auto* map = static_cast<const uint8_t*>(current->GetBuffer("color_roi_in")->DataNoWait());
  EXPECT_EQ(map[size_t(170) * mapWidth + 140], 8);  // torso
  EXPECT_EQ(map[size_t(10) * mapWidth + 10], 1);    // background is not carried over
  current->Release();
}
