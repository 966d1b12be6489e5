// Legacy engine through a test subclass: refused frames, twenty frames of a person seen by a fake
// registered depth camera, the reset's primed baton and a throwing stage that holds nothing up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "FakeDepthCamera.h"
#include "LegacyEngineRig.h"
#include "Silhouette.h"
#include "data/Buffer2D.h"
#include "data/UE_Data.h"
#include "frames/LegacyFrame.h"
#include "frames/VmoFrame2D.h"

namespace {

// Drawing the person and mapping depth points to pixels both use this value, so the fake camera
// and the scene agree on where a point falls in the picture.
constexpr float kFocal = 570.0f;

using TestUE = depth_test::OpenLegacyEngine;

// The person is drawn once, in the constructor; Fill then puts the same picture into a frame, so
// tests can repeat a frame without any movement.
struct Scene {
  Scene() : person(640, 480, 1500, kFocal, 2) { person.Person(shape_test::LargePerson()); }

  void Fill(vmo::LegacyFrame& f) { depth_test::FillPersonFrame(f, person); }
  shape_test::Silhouette person;
};

// Pairs a fake camera with an engine built on it. The camera's mapping keeps the pointer, not the
// value, so a test can switch the failure on and off between frames; the bool has to outlive the
// rig. With the default null pointer the mapping does not throw.
struct Rig {
  explicit Rig(bool* throwing = nullptr)
      : device(depth_test::FakeCameraDevice(
            {.family = 2, .focal = kFocal, .uv = [throwing, pinhole = depth_test::PinholeUv(640, 480, kFocal)](
                                                     short x, short y, short z, int& u, int& v) {
               if (throwing && *throwing) throw std::runtime_error("camera mapping failed");
               return pinhole(x, y, z, u, v);
             }})),
        engine(device.get()) {}
  // Each call takes a new baton from the engine and returns the result of run: 0 for a processed
  // frame, -1 for a failed one.
  int Frame(const std::shared_ptr<vmo::Frame>& frame) {
    UE_Baton baton = engine.getBaton();
    return engine.run(frame, baton);
  }
  // The device is declared before the engine because the engine's constructor takes its pointer;
  // members are destroyed in reverse order, so the engine goes first.
  std::unique_ptr<vmo::CameraDevice> device;
  TestUE engine;
};

}  // namespace

TEST(UE, RefusesFramesBeforeInitAndFramesWithoutDepth) {
  TestUE empty;
  UE_Baton none = empty.getBaton();
  EXPECT_EQ(none.currentData, nullptr);
  auto frame = std::make_shared<vmo::LegacyFrame>(
      vmo::frame_sizes_t{{640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}});
  EXPECT_EQ(empty.run(frame, none), -1);
  // Without a successful InitUE the setter has no effect, and the mode still reads false.
  empty.setSingleUserMode(true);
  EXPECT_FALSE(empty.isSingleUserMode());
  EXPECT_EQ(empty.getFeedbackSignal(), nullptr);
  EXPECT_EQ(empty.GetDisplayImage(), nullptr);
  EXPECT_EQ(empty.InitUE(nullptr, "/nonexistent"), -1);

  Rig rig;
  EXPECT_EQ(rig.engine.getOutSize(), cv::Size(640, 480));
  auto colourOnly = std::make_shared<vmo::Frame2D>(
      vmo::frame_sizes_t{{640, 480}, {0, 0}, {320, 240}, {320, 240}, {0, 0}, {640, 480}});
  UE_Baton baton = rig.engine.getBaton();
  EXPECT_EQ(rig.engine.run(colourOnly, baton), -1);
  EXPECT_EQ(rig.engine.run(nullptr, baton), -1);
  // The right frame type this time, but every plane is 320x240 while the engine was set up for
  // 640x480.
  auto small = std::make_shared<vmo::LegacyFrame>(
      vmo::frame_sizes_t{{320, 240}, {320, 240}, {320, 240}, {320, 240}, {320, 240}, {320, 240}});
  EXPECT_EQ(rig.engine.run(small, baton), -1);  // planes not of the engine's sizes
  // All three refused runs used this baton. The buffer is ready although no frame was processed,
  // so whoever waits for it is not held up.
  EXPECT_TRUE(baton.currentData->GetBuffer("UE_computed_color")->IsReady());
  // A configuration path, a directory included, changes nothing.
  EXPECT_EQ(rig.engine.InitUE(rig.device.get(), "/"), 0);
  EXPECT_EQ(rig.engine.Config()->max_depth, 5000);
  EXPECT_NE(rig.engine.getFeedbackSignal(), nullptr);
  rig.engine.setSingleUserMode(true);
  EXPECT_TRUE(rig.engine.isSingleUserMode());
}

TEST(UE, TwentyFramesCutThePersonAndHandOnOneUser) {
  Rig rig;
  Scene scene;
  std::shared_ptr<vmo::Frame> frame = rig.engine.createFrame();
  auto* legacy = dynamic_cast<vmo::LegacyFrame*>(frame.get());
  ASSERT_NE(legacy, nullptr);
  scene.Fill(*legacy);
  // The stamps and numbers all differ, so a field copied into the wrong place shows up in the
  // checks below.
  legacy->timestamp = 1234;
  legacy->frameIndex = 77;
  legacy->depthFrameNumber = 11;
  legacy->colorFrameNumber = 12;
  legacy->depthTimestamp = 14;
  legacy->colorTimestamp = 15;
  // The same frame object goes through all twenty runs, so the checks below see the output of the
  // last one.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(rig.Frame(frame), 0) << k;

  const cv::Mat alpha = legacy->alphaOut.Mat();
  ASSERT_EQ(alpha.size(), cv::Size(640, 480));
  EXPECT_EQ(alpha.at<uint8_t>(300, 320), 255);  // torso
  EXPECT_EQ(alpha.at<uint8_t>(130, 320), 255);  // head
  EXPECT_EQ(alpha.at<uint8_t>(100, 100), 0);    // wall
  ASSERT_TRUE(legacy->legacyUsers);
  ASSERT_EQ(legacy->legacyUsers->size(), 1u);
  const userInfo& u = legacy->legacyUsers->front();
  // The person stands around column 320, the middle of the 640 wide picture; the user's box may be
  // off by up to 24 pixels.
  EXPECT_NEAR((u.body.left + u.body.right) / 2, 320, 24);  // colour coordinates of the full picture

  EXPECT_EQ(legacy->timestamp, 1234);
  EXPECT_EQ(legacy->frameIndex, 77);
  // The test does not set the two aux stamps itself: after the run they hold the frame's timestamp
  // and index.
  EXPECT_EQ(legacy->auxStamp0, 1234);
  EXPECT_EQ(legacy->auxStamp1, 77);
  EXPECT_EQ(legacy->depthFrameNumber, 11);
  EXPECT_EQ(legacy->colorFrameNumber, 12);
  EXPECT_EQ(legacy->depthTimestamp, 14);
  EXPECT_EQ(legacy->colorTimestamp, 15);
}

TEST(UE, ResetHandsOutAPrimedPreviousSet) {
  Rig rig;
  Scene scene;
  std::shared_ptr<vmo::Frame> frame = rig.engine.createFrame();
  scene.Fill(dynamic_cast<vmo::LegacyFrame&>(*frame));
  for (int k = 0; k < 2; ++k) ASSERT_EQ(rig.Frame(frame), 0);
  rig.engine.reset();
  EXPECT_TRUE(rig.engine.ResetPending());
  UE_Baton baton = rig.engine.getBaton();
  // Taking a baton uses up the pending reset, so it is this baton that carries the primed previous
  // set.
  EXPECT_FALSE(rig.engine.ResetPending());
  for (const char* name : {"depth_roi", "color_roi_in", "alpha_median_in"}) {
    UE_Buffer* b = baton.previousData->GetBuffer(name);
    ASSERT_TRUE(b->IsReady()) << name;
    const auto* bytes = static_cast<const uint8_t*>(b->DataNoWait());
    // The count of zero bytes equals the buffer size, so the whole plane is zero: a ready, empty
    // history.
    EXPECT_EQ(std::count(bytes, bytes + b->Size(), 0), b->Size()) << name;
  }
  // Only the previous set is primed. The current set starts unready, and the run below has to fill
  // it.
  EXPECT_FALSE(baton.currentData->GetBuffer("depth_roi")->IsReady());
  EXPECT_EQ(rig.engine.run(frame, baton), 0);

  UE_Data* set = nullptr;
  // ResetData hands the set out through the reference argument, and the caller gives it back with
  // Release.
  ASSERT_EQ(rig.engine.ResetData(set), 0);
  EXPECT_TRUE(set->GetBuffer("alpha_median_in")->IsReady());
  set->Release();
}

TEST(UE, AThrowingStageFailsItsFrameButHoldsUpNoLaterOne) {
  bool throwing = false;
  Rig rig(&throwing);
  Scene scene;
  std::shared_ptr<vmo::Frame> frame = rig.engine.createFrame();
  scene.Fill(dynamic_cast<vmo::LegacyFrame&>(*frame));
  ASSERT_EQ(rig.Frame(frame), 0);
  throwing = true;
  EXPECT_EQ(rig.Frame(frame), -1);
  throwing = false;
  // Were the failed frame's buffers left unready, this frame would wait out the limit and fail.
  const auto limit = Buffer2D::ReadyWaitLimit();
  // The limit is longer than the 30 seconds waited below, so a blocked frame would still be
  // waiting then and show as unfinished. It is shared by the whole process, hence the saved value.
  Buffer2D::SetReadyWaitLimit(std::chrono::seconds(60));
  auto next = std::async(std::launch::async, [&] { return rig.Frame(frame); });
  const bool finished = next.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Put back before the assertion, because a failing ASSERT_TRUE leaves the function at once and
  // later tests would inherit the long limit.
  Buffer2D::SetReadyWaitLimit(limit);
  ASSERT_TRUE(finished);
  EXPECT_EQ(next.get(), 0);
}
