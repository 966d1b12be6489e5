// Device loss: only this camera's device counts, and a released camera is never called again.
#include <atomic>

#include "depthsource_test_support.h"

using camtest::LogCapture;
using depthtest::FakeDevice;
using depthtest::MakeLegacyFrame;

namespace {

class DepthSourceDisconnect : public FakeDevice {};
class DepthSourceDisconnectConcurrent : public FakeDevice {};

const std::string kUri = "1d27/0601@3/7";

}  // namespace

TEST_F(DepthSourceDisconnect, OnlyThisDevicesLossCounts) {
  auto cam = opened(640, 480);
  auto frame = MakeLegacyFrame({640, 480});
  LogCapture log("DepthSource");

  fake->disconnect("1d27/0601@3/8");
  fake->disconnect("");
  EXPECT_TRUE(cam->isConnected());
  EXPECT_EQ(cam->update(frame.get()), 0);
  EXPECT_FALSE(log.has("DepthSource disconnected"));

  fake->disconnect(kUri);
  EXPECT_TRUE(log.has("DepthSource disconnected", 0));
  EXPECT_FALSE(cam->isConnected());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cam->update(frame.get()), -2);
  EXPECT_TRUE(cam->isEnabled());
}

TEST_F(DepthSourceDisconnect, AClosedCameraNoLongerListens) {
  auto cam = opened(640, 480);
  cam->close();
  EXPECT_EQ(fake->listenerCount(), 0u);
  fake->disconnect(kUri);  // nothing is listening
  EXPECT_EQ(cam->open("", 640, 480), 0);
  EXPECT_TRUE(cam->isConnected());
}

TEST_F(DepthSourceDisconnectConcurrent, LossFromTheLibrarysThreadWhileGrabbingAndAfterDestroy) {
  auto cam = opened(640, 480);
  auto frame = MakeLegacyFrame({640, 480});
  ASSERT_EQ(cam->update(frame.get()), 0);

  // The loss arrives on another thread while frames are being grabbed.
  fake->disconnectFromOwnThread(kUri);
  int result = 0;
  for (long i = 0; i < 10'000'000 && result == 0; ++i) result = cam->update(frame.get());
  EXPECT_EQ(result, -2);
  fake->joinThreads();
  EXPECT_FALSE(cam->isConnected());

  // After Destroy the library may still report the device gone: the camera is no longer asked.
  cam.reset();
  EXPECT_EQ(fake->listenerCount(), 0u);
  fake->disconnectFromOwnThread(kUri);
  fake->disconnectFromOwnThread(kUri);
  fake->joinThreads();
  EXPECT_EQ(fake->devicesDestroyed(), 1);
}
