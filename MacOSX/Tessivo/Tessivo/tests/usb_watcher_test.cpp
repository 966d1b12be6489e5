// USB watcher callbacks from a fake monitor, camera-name filtering and picker entries.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Services/QQelvoWrapper.h"
#include "VirtualCamera/VLCameraUtils.h"
#include "VirtualCamera/VLMediaDeviceModel.h"
#include "VirtualCamera/VLUSBWatcher.h"
#include "avcapture/device_provider.h"
#include "fake_usb_monitor.h"
#include "usb/hotplug_monitor.h"
#include "vmolog.h"
#include "xpc/run_loop.h"

namespace {

using namespace std::chrono_literals;
using usb::HotplugEvent;

using app_test::FakeBus;
using app_test::FakeMonitor;
using app_test::ListProvider;

// Records the watcher's calls as text. They may come from the run loop's thread while the test
// reads them on its own, so access to the list goes through the mutex.
struct Delegate : VLUSBWatcherDelegate {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  void haveNewCamera() override { add("new"); }
  void removedCamera(const std::string& name) override { add("removed " + name); }
  void add(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  // Waits until at least `n` calls have come since the start, not since the last wait, and gives
  // false after 5 seconds. Surplus calls satisfy it too, so the tests compare a snapshot for the
  // exact list.
  bool waitCount(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return calls.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return calls;
  }
};

HotplugEvent added(const std::string& path, const std::string& name) { return app_test::usbAdded(path, name); }
HotplugEvent removed(const std::string& path, const std::string& name) { return app_test::usbRemoved(path, name); }

// Runs a run loop on a second thread, playing the part of the application's main loop, for the
// watchers to report on. A watcher gets its own fake monitor, but all of them draw on the one bus_
// that the test feeds.
class USBWatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    loopThread_ = std::thread([this] { loop_.run(); });
  }
  void TearDown() override {
    // run() has to be told to end before the join, which would otherwise wait forever. The
    // watchers are locals of the test bodies, so they are gone by now.
    loop_.stop();
    loopThread_.join();
  }
  VLUSBWatcher::MonitorFactory factory() {
    return [this] { return std::make_unique<FakeMonitor>(bus_); };
  }
  xpc::RunLoop loop_;
  std::thread loopThread_;
  FakeBus bus_;
};

// Video nodes (a loopback module loaded or unloaded) go to their own handler on the watcher's
// thread, once at the start and once per batch holding one; the USB delegate never hears of them.
TEST_F(USBWatcherTest, VideoDevicesGoToTheirOwnHandler) {
  auto delegate = std::make_shared<Delegate>();
  VLUSBWatcher watcher(delegate, &loop_, factory());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> passes;
  // Serves both watchers of this test, so `passes` keeps growing across them; the flag tells the
  // pass made at the start from one caused by a batch.
  const auto handler = [&](bool starting) {
    std::lock_guard lk(mu);
    passes.push_back(starting ? "start" : "change");
    cv.notify_all();
  };
  // Set before listening begins, so that the starting pass has a handler to go to.
  watcher.setVideoDevicesHandler(handler);
  const auto waitPasses = [&](size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return passes.size() >= n; });
  };
  watcher.listenForUSBEvents();
  ASSERT_TRUE(waitPasses(1));
  // Two nodes in one batch make one further pass, the second in all, and no call to the delegate.
  bus_.push({app_test::videoAdded("video10"), app_test::videoAdded("video11")});
  ASSERT_TRUE(waitPasses(2));
  // A webcam plugged in: its USB device is reported as ever, its video node to the handler.
  bus_.push({added("/sys/c", "Cam C"), app_test::videoAdded("video2")});
  ASSERT_TRUE(waitPasses(3));
  // The first call is the arrival report made at the start, which comes even though the bus holds
  // no device; the second is Cam C.
  ASSERT_TRUE(delegate->waitCount(2));
  bus_.push({app_test::videoRemoved("video10")});
  ASSERT_TRUE(waitPasses(4));
  // This batch holds no video node, so the number of passes stays at four, as the comparison below
  // confirms.
  bus_.push({removed("/sys/c", "Cam C")});
  ASSERT_TRUE(delegate->waitCount(3));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(passes, (std::vector<std::string>{"start", "change", "change", "change"}));
  }
  EXPECT_EQ(delegate->snapshot(), (std::vector<std::string>{"new", "new", "removed Cam C"}));

  // Without udev events the start's pass still runs; the delegate hears nothing.
  bus_.startResult = false;
  auto unheard = std::make_shared<Delegate>();
  VLUSBWatcher refused(unheard, &loop_, factory());
  refused.setVideoDevicesHandler(handler);
  refused.listenForUSBEvents();
  // The count goes on from the first watcher's four passes, so the fifth is the start of the
  // refused one.
  ASSERT_TRUE(waitPasses(5));
  EXPECT_EQ(passes.back(), "start");
  EXPECT_TRUE(unheard->snapshot().empty());
}

TEST_F(USBWatcherTest, EventsReachTheDelegateOnTheRunLoop) {
  bus_.present = {added("/sys/a", "Cam A"), added("/sys/b", "Cam B")};
  auto delegate = std::make_shared<Delegate>();
  VLUSBWatcher watcher(delegate, &loop_, factory());
  // The first report is made before this call returns, which is why the snapshot is read without
  // waiting.
  watcher.listenForUSBEvents();
  // Devices already present: one arrival report, no removal.
  EXPECT_EQ(delegate->snapshot(), std::vector<std::string>{"new"});
  watcher.listenForUSBEvents();  // repeated: ignored
  EXPECT_EQ(delegate->snapshot(), std::vector<std::string>{"new"});

  // Two unplugged at once: one removal each, by name.
  bus_.push({removed("/sys/a", "Cam A"), removed("/sys/b", "Cam B")});
  // The counts add up: one report at the start and two removals make three, then one more for each
  // of the next two batches.
  ASSERT_TRUE(delegate->waitCount(3));
  // Plugged back in one batch: one arrival report.
  bus_.push({added("/sys/a", "Cam A"), added("/sys/b", "Cam B")});
  ASSERT_TRUE(delegate->waitCount(4));
  bus_.push({added("/sys/c", "Cam C")});
  ASSERT_TRUE(delegate->waitCount(5));
  // Gives a surplus report time to arrive, since waiting for a count would not notice it; the
  // exact comparison then would.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(delegate->snapshot(), (std::vector<std::string>{"new", "removed Cam A", "removed Cam B", "new", "new"}));
}

TEST_F(USBWatcherTest, RefusedMonitorAndGoneDelegate) {
  bus_.startResult = false;
  auto delegate = std::make_shared<Delegate>();
  {
    VLUSBWatcher watcher(delegate, &loop_, factory());
    // A monitor that does not start leaves the delegate without even the starting arrival report.
    watcher.listenForUSBEvents();
    EXPECT_TRUE(delegate->snapshot().empty());
  }
  // The delegate goes while the watcher still watches: events are drained and go nowhere.
  bus_.startResult = true;
  auto shortLived = std::make_shared<Delegate>();
  // No run loop is given here, and the arrival report at the start still arrives within the call.
  VLUSBWatcher watcher(shortLived, nullptr, factory());
  watcher.listenForUSBEvents();
  EXPECT_EQ(shortLived->snapshot(), std::vector<std::string>{"new"});
  shortLived.reset();
  bus_.push({removed("/sys/x", "X"), added("/sys/y", "Y")});
  // With no delegate left to wait on, the bus's own queue shows that the events were taken. It is
  // polled for up to 500 times 10 ms, about 5 seconds, and the lock is let go before each sleep so
  // that the monitor can get at the queue.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lk(bus_.mu);
        if (bus_.waiting.empty()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }());
}

TEST(VLCameraUtilsTest, FilterKeepsDepthKnownAndAttachedUsbCameras) {
  std::vector<std::string> lines;
  // Lets records of every severity through to the sink, as the test goes on to read the ones
  // written by the filter.
  vmo::logapi::SetSeverityAll(vmo::logapi::trace);
  // The sink refers to the local `lines`, so it has to be removed before the test ends.
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int, std::string_view text) {
    if (channel == "Tessivo") lines.emplace_back(text);
  });
  avc::DeviceInfo usbCam{"u1", "Webcam One", "/dev/video0", true, 0x046d, 0x0825};
  avc::DeviceInfo builtIn{"p1", "Webcam Two", "/dev/video2", false, 0, 0};
  avc::SetProvider(std::make_shared<ListProvider>(std::vector<avc::DeviceInfo>{usbCam, builtIn}));

  const std::vector<std::string> in = {"Webcam Two", "Microsoft Kinect", "Webcam One", "PrimeSense Device",
                                       "Intel RealSense 415", "webcam one", "HD Pro Webcam C920"};
  // The order of the input is kept. Webcam Two goes because it is attached but not by USB, and
  // "webcam one" because names are matched by case.
  EXPECT_EQ(VLCameraUtils::filter(in), (std::vector<std::string>{"Microsoft Kinect", "Webcam One", "PrimeSense Device",
                                                                 "Intel RealSense 415", "HD Pro Webcam C920"}));
  // Nothing attached: only the depth and known names.
  avc::SetProvider(std::make_shared<ListProvider>(std::vector<avc::DeviceInfo>{}));
  // Webcam One now goes too: it was kept only for being attached.
  EXPECT_EQ(VLCameraUtils::filter(in),
            (std::vector<std::string>{"Microsoft Kinect", "PrimeSense Device", "Intel RealSense 415", "HD Pro Webcam C920"}));
  // An empty list still checks the devices.
  avc::SetProvider(std::make_shared<ListProvider>(std::vector<avc::DeviceInfo>{usbCam}));
  // Drops the records of the earlier calls, so that the count below covers the next call alone.
  lines.clear();
  EXPECT_TRUE(VLCameraUtils::filter({}).empty());
  avc::SetProvider(nullptr);
  vmo::logapi::RemoveRecordSink(sink);
  // An assertion that ends the test, since the lines are indexed next. One record is for the
  // incoming names and one for the single attached device.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Camera from UE: "), std::string::npos);
  // The identifiers are logged in decimal: 0x046d is 1133 and 0x0825 is 2085.
  EXPECT_NE(lines[1].find("Validate camera name UVC Camera VendorID_1133 ProductID_2085"), std::string::npos);

  EXPECT_TRUE(VLCameraUtils::isDepthCamera("ASUS Xtion PRO"));
  // The RealSense name alone does not make a depth camera; the model number counts as well.
  EXPECT_FALSE(VLCameraUtils::isDepthCamera("Intel RealSense 430"));
  EXPECT_EQ(VLCameraUtils::knownCameraNames().size(), 19u);
}

TEST(VLMediaDeviceModelTest, DescriptionIsTitleAndSelectionIsObservable) {
  VLMediaDeviceModel m("HD Pro Webcam C920", false, std::nullopt);
  EXPECT_EQ(m.description(), "HD Pro Webcam C920");
  std::vector<bool> seen;
  m.selected().observe([&](bool v) { seen.push_back(v); });
  m.selected().set(true);
  m.selected().set(true);
  m.selected().set(false);
  // Observing does not report the value already held, and setting true a second time is no change,
  // so three sets give two notices.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(m.device().has_value());
}

TEST(VLUSBWatcherCamerasTest, CamerasAreTheLibrarysNames) {
  // Whatever is attached here, every name converts and the call can be repeated.
  const auto first = VLUSBWatcher::cameras();
  EXPECT_EQ(VLUSBWatcher::cameras(), first);
}

TEST(QQelvoWrapperTest, UsageRecords) {
  QQelvoWrapper::addSystemMetrictWithAppName("Zoom", "");
  QQelvoWrapper::addSystemMetrictWithAppName("Meet", "Cam");
  // An empty camera name leaves the open records as they are: Meet still has Cam.
  QQelvoWrapper::updateCameraWithCamera("");
  EXPECT_EQ(QQelvoWrapper::openRecords().at("Meet"), "Cam");
  QQelvoWrapper::updateCameraWithCamera("New");
  QQelvoWrapper::removeSystemMetrictWithAppName("Zoom");
  // Removing an application that has no record does nothing.
  QQelvoWrapper::removeSystemMetrictWithAppName("None");
  EXPECT_EQ(QQelvoWrapper::openRecords(), (std::map<std::string, std::string>{{"Meet", "New"}}));
  // The records are static and outlive the test, so the last one is removed to leave none for the
  // tests that follow.
  QQelvoWrapper::removeSystemMetrictWithAppName("Meet");
}

}  // namespace
