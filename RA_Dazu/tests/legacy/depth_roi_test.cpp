// Depth region-of-interest stage: classes of a person sequence, the frame's own depth, the bad-depth
// reset request, the reset's primed data set and the refused configurations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDepthCamera.h"
#include "Silhouette.h"
#include "data/Buffer2D.h"
#include "data/DataFactory.h"
#include "data/UE_Data.h"
#include "frames/LegacyFrame.h"
#include "legacy/Frame.h"
#include "legacy/KinectConfig.h"
#include "legacy/UE_DepthRoi.h"

using depth_test::FakeCameraDevice;
using depth_test::FakeCameraSpec;
using shape_test::Silhouette;

namespace {

constexpr float kFocal = 570.0f;  // at 640x480; the stage halves it

void Load(Frame& frame, Silhouette& scene) { depth_test::LoadRawDepth(frame, scene.Planes()); }

// The stage with its device, data sets handed from frame to frame as the engine's baton does, and
// the colour side's "color_roi_in" marked ready in its place.
struct DepthRoiRig {
  // The stage is built before this body runs, so "depth_roi" is already known to the factory when
  // "color_roi_in" is added, and both exist before the first CreateData. The config is copied into
  // cfg, so a test may pass a temporary.
  explicit DepthRoiRig(const UE_Config& config, int width = 640, int height = 480)
      : cfg(config),
        device(FakeCameraDevice({.depthWidth = width, .depthHeight = height, .focal = kFocal})),
        factory(CreateDataFactory()),
        stage(device.get(), &cfg, factory.get()),
        frame(width, height, width, height, &cfg) {
    factory->AddBuffer("color_roi_in", {8, 8, 4});
    previous = factory->CreateData();
    EXPECT_EQ(stage.Reset(previous), 0);
    // Run waits for this buffer in the previous set, so the primed set needs the mark too; without
    // it the first Step would time out and return -1.
    previous->GetBuffer("color_roi_in")->SetReady();
  }
  // The sets go back while the factory member is still alive. No current set exists until the
  // first Step, or after a test has cleared it.
  ~DepthRoiRig() {
    previous->Release();
    if (current) current->Release();
  }
  // Moves the sets on by one frame: the old previous is released, the old current takes its place
  // and a new current is created, so two sets at most are held. On the first call current is null
  // and the primed set stays as previous. The colour buffer is marked ready even when Run fails,
  // so the following Step does not wait for it.
  int Step(Frame* other = nullptr) {
    if (current) {
      previous->Release();
      previous = current;
    }
    current = factory->CreateData();
    const int result = stage.Run(other ? *other : frame, current, previous, nullptr);
    current->GetBuffer("color_roi_in")->SetReady();
    return result;
  }
  // Needs a Step first, since current is null before. DataNoWait reads the bytes without waiting
  // for the ready mark, so tests check IsReady separately.
  const uint8_t* Roi() { return static_cast<const uint8_t*>(current->GetBuffer("depth_roi")->DataNoWait()); }
  // Coordinates are in the stage's processing size: with halving, (160, 180) here stands for (320,
  // 360) in the 640x480 frame.
  uint8_t At(int x, int y) { return Roi()[size_t(y) * stage.Width() + x]; }
  bool AllUndecided() {
    const uint8_t* r = Roi();
    return std::all_of(r, r + stage.Width() * stage.Height(), [](uint8_t c) { return c == 1; });
  }

  // Declaration order matters: stage receives pointers to device, cfg and factory, so these are
  // built before it and destroyed after it.
  UE_Config cfg;
  std::unique_ptr<vmo::CameraDevice> device;
  DataFactoryPtr factory;
  UE_DepthRoi stage;
  Frame frame;
  UE_Data* previous = nullptr;
  UE_Data* current = nullptr;
};

// Overwrites only the depth plane; the x and y tables keep what they held.
void FillDepth(Frame& frame, int16_t mm) {
  std::fill_n(frame.raw->depth, size_t(frame.depthWidth) * frame.depthHeight, mm);
}

bool HistoryEmpty(const DepthPixelHistory& h) {
  return std::all_of(h.Valid(), h.Valid() + size_t(h.Width()) * h.Height(), [](uint8_t v) { return v == 0; });
}

}  // namespace

TEST(UE_DepthRoi, PersonSequenceIsEightOnThePersonAndFourOnTheBackground) {
  DepthRoiRig rig{KinectConfig()};
  EXPECT_EQ(rig.stage.Width(), 320);
  EXPECT_EQ(rig.stage.Height(), 240);
  // 570 / 2 = 285: the focal length shrinks with the picture, 640 to 320.
  EXPECT_FLOAT_EQ(rig.stage.FocalX(), kFocal / 2);
  EXPECT_EQ(rig.factory->GetBufferDescription("depth_roi").type, 4);
  Silhouette person(640, 480, 1500, kFocal, 2);
  person.Person(shape_test::LargePerson());
  Load(rig.frame, person);

  // The first frame starts from no users and no history.
  EXPECT_TRUE(rig.stage.Users().empty());
  EXPECT_TRUE(HistoryEmpty(rig.stage.PixelHistory()));
  // The same picture is fed 30 times, so the result is that of a still person after the history
  // has settled.
  for (int k = 0; k < 30; ++k) ASSERT_EQ(rig.Step(), 0) << k;
  ASSERT_EQ(rig.stage.Users().size(), 1u);
  EXPECT_TRUE(rig.current->GetBuffer("depth_roi")->IsReady());
  EXPECT_EQ(rig.At(160, 180), 8);  // torso
  EXPECT_EQ(rig.At(160, 60), 8);   // head
  EXPECT_EQ(rig.At(5, 5), 4);
  EXPECT_EQ(rig.At(300, 200), 4);
  EXPECT_EQ(rig.stage.FrameCount(), 30);
}

TEST(UE_DepthRoi, WithoutDownscalingTheFramesOwnDepthStaysAsTheCameraGaveIt) {
  UE_Config cfg;
  cfg.shadow_fill = true;
  cfg.shadow_left_scale = 6500;
  cfg.shadow_right_scale = -13000;
  cfg.confidence_filter = true;
  cfg.depth_clip = 2500;  // the wall at 3000 becomes invalid in the view
  DepthRoiRig rig(cfg, 320, 240);
  Silhouette person(320, 240, 1500, kFocal / 2, 2);
  person.Person({}).Patch({90, 100, 4, 40}, 0);  // a shadow beside the body
  Load(rig.frame, person);
  // Copied before the step, as the comparison needs the values from before the filters ran.
  const std::vector<int16_t> before(rig.frame.raw->depth, rig.frame.raw->depth + 320 * 240);
  ASSERT_EQ(rig.Step(), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.frame.raw->depth));
  const DepthView& view = rig.stage.View();
  // Row 0, column 5 is wall: 3000 lies past the clip of 2500, so the view holds -1 while the frame
  // still holds 3000.
  EXPECT_EQ(view.depth[5], -1);
  EXPECT_EQ(view.x.data(), rig.frame.raw->xTable);  // x, y and infrared are the frame's own
  // The clip writes into the depth plane, so the view needs depth storage of its own to leave the
  // frame untouched.
  EXPECT_NE(view.depth.data(), rig.frame.raw->depth);
}

TEST(UE_DepthRoi, EleventhBadFrameInARowTurnsTheNextGoodOneIntoAResetRequest) {
  // The two sides of the limit: after 10 bad frames a good one is classified and the count returns
  // to 0, after 11 it only raises the request.
  for (const int bad : {10, 11}) {
    SCOPED_TRACE(bad);
    DepthRoiRig rig{KinectConfig()};
    Silhouette person(640, 480, 1500, kFocal, 2);
    person.Person(shape_test::LargePerson());
    for (int k = 0; k < bad; ++k) {
      FillDepth(rig.frame, 100);  // too near everywhere
      ASSERT_EQ(rig.Step(), 0);
      EXPECT_TRUE(rig.AllUndecided());
    }
    EXPECT_EQ(rig.stage.BadDepthCount(), bad);
    Load(rig.frame, person);
    ASSERT_EQ(rig.Step(), 0);
    if (bad == 10) {
      EXPECT_FALSE(rig.stage.ResetRequested());
      EXPECT_EQ(rig.stage.BadDepthCount(), 0);
      EXPECT_FALSE(rig.AllUndecided());
    } else {
      EXPECT_TRUE(rig.stage.ResetRequested());
      EXPECT_EQ(rig.stage.BadDepthCount(), 11);  // the engine's reset clears it
      EXPECT_TRUE(rig.AllUndecided());
      EXPECT_TRUE(rig.stage.Users().empty());
    }
    // Bad frames and the one raising the request count as well: 10 + 1 = 11, 11 + 1 = 12.
    EXPECT_EQ(rig.stage.FrameCount(), bad + 1);
  }
}

TEST(UE_DepthRoi, ResetPrimesTheSetSoTheNextRunDoesNotWaitAndRestartsTheHistory) {
  DepthRoiRig rig{KinectConfig()};
  Silhouette person(640, 480, 1500, kFocal, 2);
  person.Person(shape_test::LargePerson());
  Load(rig.frame, person);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.Step(), 0);
  ASSERT_FALSE(HistoryEmpty(rig.stage.PixelHistory()));
  // Set before the reset to show that this mode outlives it, unlike users, history and frame
  // count.
  rig.stage.SetSingleUserMode(true);

  // The engine primes a fresh previous set.
  UE_Data* primed = rig.factory->CreateData();
  ASSERT_EQ(rig.stage.Reset(primed), 0);
  UE_Buffer* roi = primed->GetBuffer("depth_roi");
  ASSERT_TRUE(roi->IsReady());
  const auto* bytes = static_cast<const uint8_t*>(roi->DataNoWait());
  EXPECT_TRUE(std::all_of(bytes, bytes + roi->Size(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(HistoryEmpty(rig.stage.PixelHistory()));
  EXPECT_TRUE(rig.stage.Users().empty());
  EXPECT_EQ(rig.stage.FrameCount(), 0);
  EXPECT_TRUE(rig.stage.IsSingleUserMode());
  primed->GetBuffer("color_roi_in")->SetReady();
  // The rig takes over the primed set and will release it. Current must become null, otherwise
  // Step would move the old current into previous and drop the primed set.
  rig.previous->Release();
  rig.previous = primed;
  rig.current->Release();
  rig.current = nullptr;

  // Stepping on another thread lets the test report a run that takes longer than 30 seconds. The
  // rig is not touched here until the future is ready.
  auto run = std::async(std::launch::async, [&] { return rig.Step(); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_FALSE(HistoryEmpty(rig.stage.PixelHistory()));  // frame count 0 updates the history
}

TEST(UE_DepthRoi, RunsOnAWrappedLegacyFrameAndRefusesOneOfAnotherDepthSize) {
  DepthRoiRig rig{KinectConfig()};
  Silhouette person(640, 480, 1500, kFocal, 2);
  person.Person(shape_test::LargePerson());
  const DepthPlanes p = person.Planes();
  vmo::LegacyFrame legacy({{640, 480}, {640, 480}, {288, 204}, {288, 204}, {320, 240}, {640, 480}});
  // Each plane is copied in one go from the first row's pointer, which relies on rows lying back
  // to back.
  std::copy(p.x.begin(), p.x.end(), reinterpret_cast<int16_t*>(legacy.xTable.ptr()));
  std::copy(p.y.begin(), p.y.end(), reinterpret_cast<int16_t*>(legacy.yTable.ptr()));
  std::copy(p.depth.begin(), p.depth.end(), reinterpret_cast<int16_t*>(legacy.depth.ptr()));
  Frame wrapped(&legacy);
  EXPECT_EQ(wrapped.depthWidth, 640);
  EXPECT_EQ(wrapped.depthHeight, 480);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.Step(&wrapped), 0);
  EXPECT_EQ(rig.At(160, 180), 8);

  vmo::LegacyFrame small({{320, 240}, {320, 240}, {144, 102}, {144, 102}, {160, 120}, {320, 240}});
  Frame smallWrapped(&small);
  // The stage was set up for 640x480, so a 320x240 frame is refused; its output is still filled
  // with 1 and marked ready, so that a reader is not left waiting.
  EXPECT_EQ(rig.Step(&smallWrapped), -1);
  EXPECT_TRUE(rig.current->GetBuffer("depth_roi")->IsReady());
  EXPECT_TRUE(rig.AllUndecided());
}

TEST(UE_DepthRoi, APreviousSetNeverMarkedReadyFailsTheRunButReleasesTheColourSide) {
  DepthRoiRig rig{KinectConfig()};
  // The limit is static and shared by all buffers, so it is saved here and put back straight after
  // the step, before the remaining checks.
  const auto limit = Buffer2D::ReadyWaitLimit();
  Buffer2D::SetReadyWaitLimit(std::chrono::milliseconds(20));
  // Undoes the mark set by the rig's constructor, so the wait runs into the 20 ms limit.
  rig.previous->GetBuffer("color_roi_in")->ClearReady();
  EXPECT_EQ(rig.Step(), -1);
  Buffer2D::SetReadyWaitLimit(limit);
  EXPECT_TRUE(rig.current->GetBuffer("depth_roi")->IsReady());
  EXPECT_TRUE(rig.AllUndecided());
  EXPECT_EQ(rig.stage.FrameCount(), 0);
}

TEST(UE_DepthRoi, RefusedConfigurationsReportTheirError) {
  struct Case {
    const char* name;
    FakeCameraSpec spec;
    bool confidenceWithoutInfrared;
    // A fragment the exception text must contain, so that a refusal for some other reason fails
    // the case.
    const char* message;
  };
  const Case cases[] = {
      {"no depth size", {.depthWidth = 0, .depthHeight = 0}, false, "depth size 0x0"},
      {"odd width", {.depthWidth = 641, .depthHeight = 480}, false, "not a multiple of 2"},
      {"confidence without infrared", {}, true, "infrared"},
      {"no focal length", {.focal = 0.0f}, false, "focal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KinectConfig cfg;
    cfg.confidence_filter = c.confidenceWithoutInfrared;
    auto device = FakeCameraDevice(c.spec);
    DataFactoryPtr factory(CreateDataFactory());
    try {
      UE_DepthRoi stage(device.get(), &cfg, factory.get());
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // A refused stage must not leave its buffer registered; a width of 0 shows that the name has
    // no description.
    EXPECT_EQ(factory->GetBufferDescription("depth_roi").width, 0);
  }
  // Without a camera there is no size either.
  vmo::CameraDevice closed;
  KinectConfig cfg;
  DataFactoryPtr factory(CreateDataFactory());
  EXPECT_THROW(UE_DepthRoi(&closed, &cfg, factory.get()), std::invalid_argument);
}
