// The test build of libDepthSource through the camera loader, as the extractor opens a depth camera.
#include "depthsource_test_support.h"

using depthtest::MakeLegacyFrame;

namespace {

// Opens a camera through vmo::CameraDevice from the folder of the fake plug-in, whose device works
// on the fake that SetUp installs. The tests then read that same fake's counters to see what
// opening, grabbing and destroying left behind. The fake must be installed before open, and
// TearDown takes it away again.
class DepthSourcePlugin : public depthtest::FakeDevice {
protected:
  void SetUp() override {
    FakeDevice::SetUp();
    FakeOpenNi::Install(fake);
  }
  void TearDown() override { FakeOpenNi::Install(nullptr); }
  int open(vmo::CameraDevice& device, int width, int height) {
    int type = 2;
    return device.OpenCameraDll(type, "", "calib.yml", 0, L"", DEPTHSOURCE_FAKEPLUGIN_DIR, width, height, false,
                                false, nullptr, 0);
  }
};

}  // namespace

TEST_F(DepthSourcePlugin, OpenedGrabbedAndDestroyedOnce) {
  {
    // The inner scope ends the camera's life before the counters are read: 0 devices destroyed
    // inside it, 1 after it.
    vmo::CameraDevice device;
    ASSERT_EQ(open(device, 0, 0), 0);
    EXPECT_EQ(device.cameraType(), 2);
    EXPECT_EQ(device.cameraFamily(), 0);
    EXPECT_TRUE(device.calibrated());
    EXPECT_EQ(device.colorSize().width, 640);
    EXPECT_EQ(device.colorSize().height, 480);
    EXPECT_EQ(device.depthSize().width, 640);
    EXPECT_EQ(device.depthSize().height, 480);
    auto frame = MakeLegacyFrame({640, 480});
    int64_t lastColour = -1;
    for (int i = 0; i < 3; ++i) {
      // Refilled with 7 each round, so a grab that wrote no colour would fail the check below.
      frame->color.Mat().setTo(cv::Scalar::all(7));
      ASSERT_EQ(device.update(frame.get()), 0);
      EXPECT_EQ(camtest::MaxDiff(frame->color.Mat(), cv::Scalar(30, 20, 10)), 0);
      EXPECT_GT(frame->colorFrameNumber, lastColour);
      lastColour = frame->colorFrameNumber;
    }
    wchar_t name[64];
    ASSERT_EQ(device.getName(name, 64), 0);
    EXPECT_EQ(std::wstring(name), L"PrimeSense_1d27/0601@3/7_PS1080");
    EXPECT_EQ(fake->devicesDestroyed(), 0);
  }
  EXPECT_EQ(fake->devicesDestroyed(), 1);
  EXPECT_EQ(fake->shutdowns(), 1);
  EXPECT_EQ(fake->liveInitialisations(), 0);
  EXPECT_EQ(fake->listenerCount(), 0u);
}

TEST_F(DepthSourcePlugin, AFailedOpeningLeavesNothing) {
  fake->refuse("open");
  vmo::CameraDevice device;
  EXPECT_EQ(open(device, 640, 480), -1);
  EXPECT_FALSE(device.isConnected());
  // The device object exists before its opening is refused, so one destruction is still counted.
  EXPECT_EQ(fake->devicesDestroyed(), 1);
  EXPECT_EQ(fake->liveInitialisations(), 0);
  EXPECT_EQ(fake->listenerCount(), 0u);
}
