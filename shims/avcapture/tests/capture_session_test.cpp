// Capture sessions on scripted cameras: BGRA at the asked size on a named thread, broken frames
// dropped, loss reported, nothing delivered after a stop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "avcapture/capture_session.h"
#include "avcapture/device_provider.h"
#include "avcapture/scripted_device.h"

namespace {

// Collects what the session delivers; waits are bounded only to end a broken run.
struct Sink {
  // Guards every member below: the handlers write them on whatever thread the session calls them
  // from, while the test reads them on its own. Tests that look at the lists directly take this
  // lock first.
  std::mutex m;
  std::condition_variable cv;
  std::vector<cv::Mat> pictures;
  std::vector<std::string> threadNames;
  bool lost = false;

  // The returned handler captures this, so the Sink has to outlive the session that calls it. Each
  // test declares its Sink before the session, which makes the session go first at the end of the
  // scope.
  avc::CaptureSession::SampleHandler handler() {
    return [this](const avc::SampleBuffer& s) {
      cv::Mat view;
      if (s.baseAddress) {
        // Wraps the sample's own memory without copying it. The const_cast is there because
        // cv::Mat takes only a non-const pointer; the pixels are just read.
        view = cv::Mat(s.height, s.width, CV_8UC4, const_cast<uint8_t*>(s.baseAddress), s.bytesPerRow);
      } else {
        // A sample converted by bands: all its rows, in two bands.
        view.create(s.height, s.width, CV_8UC4);
        // Each band takes a half-open row range and a pointer to that band's first output row, not
        // to the top of the picture. At 480 rows the calls cover 0 to 239 and 240 to 479, so an
        // odd height still leaves no row out.
        s.convertRows(s.rowSource, 0, s.height / 2, view.data, view.step[0]);
        s.convertRows(s.rowSource, s.height / 2, s.height, view.ptr<uint8_t>(s.height / 2), view.step[0]);
      }
      // Linux limits thread names to 16 bytes with the terminating zero. "CamSource Queue" has 15
      // characters, so it just fits and can be compared whole.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> l(m);
      // A deep copy, because the view may still point into the sample's buffer, which this Sink
      // does not own.
      pictures.push_back(view.clone());
      threadNames.emplace_back(name);
      cv.notify_all();
    };
  }
  avc::CaptureSession::LossHandler loss() {
    return [this] {
      std::lock_guard<std::mutex> l(m);
      lost = true;
      cv.notify_all();
    };
  }
  // Returns true once at least n pictures have arrived in total, also when they came before the
  // call, and false after 20 seconds. The count is never reset, so a wait after a restart has to
  // ask for the old pictures plus the new ones.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return pictures.size() >= n; });
  }
  bool waitLost() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return lost; });
  }
};

class CaptureSessionConcurrent : public ::testing::Test {
protected:
  void SetUp() override {
    provider = std::make_shared<avc::ScriptedProvider>();
    // The provider is process-wide state: sessions find cameras through it while the tests keep
    // adding them by their own pointer. TearDown has to clear it so that the next test does not
    // see these cameras.
    avc::SetProvider(provider);
  }
  void TearDown() override { avc::SetProvider(nullptr); }
  std::shared_ptr<avc::ScriptedProvider> provider;
};

cv::Vec4b centre(const cv::Mat& m) { return m.at<cv::Vec4b>(m.rows / 2, m.cols / 2); }

}  // namespace

TEST_F(CaptureSessionConcurrent, DeliversBgraAtTheAskedSizeFromYuyvAndMjpeg) {
  struct Case {
    int w, h;
    uint32_t expectFourcc;
  } cases[] = {{640, 480, avc::kFourccYuyv}, {1280, 720, avc::kFourccYuyv}, {480, 360, avc::kFourccYuyv}};
  for (const auto& c : cases) {
    for (uint32_t only : {avc::kFourccYuyv, avc::kFourccMjpeg}) {
      // One pixel format at two sizes, so the fourcc checked at the end is settled by the offer
      // and only the size is left to choose.
      std::vector<avc::FormatDesc> formats = {{only, 640, 480, 30}, {only, 1280, 720, 30}};
      auto cam = provider->add("Cam", std::nullopt, formats);
      Sink sink;
      avc::CaptureSession s("CamSource Queue");
      ASSERT_TRUE(s.addInput(cam->info()));
      s.setOutput(c.w, c.h, sink.handler());
      ASSERT_TRUE(s.startRunning());
      // A single colour keeps its value under any scaling, so the centre pixel can be checked at
      // all three output sizes.
      cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 140, 220)));
      ASSERT_TRUE(sink.waitFor(1));
      // Stop before taking the lock: the handler needs the same mutex, so a stop that waits for it
      // while the test holds the lock could hang.
      s.stopRunning();
      EXPECT_FALSE(cam->isStreaming());
      std::lock_guard<std::mutex> l(sink.m);
      const cv::Mat& pic = sink.pictures[0];
      EXPECT_EQ(pic.cols, c.w);
      EXPECT_EQ(pic.rows, c.h);
      cv::Vec4b p = centre(pic);
      // Channels are in B, G, R order. The tolerance of 8 covers rounding in YUV and the loss in
      // JPEG.
      EXPECT_NEAR(p[0], 30, 8);
      EXPECT_NEAR(p[1], 140, 8);
      EXPECT_NEAR(p[2], 220, 8);
      EXPECT_EQ(p[3], 255);
      EXPECT_EQ(sink.threadNames[0], "CamSource Queue");
      // 480x360 is not offered: the camera runs at the next larger size and the picture is scaled.
      EXPECT_EQ(cam->currentFormat().width, c.w == 480 ? 640 : c.w);
      EXPECT_EQ(cam->currentFormat().fourcc, only);
    }
  }
}

TEST_F(CaptureSessionConcurrent, BrokenFramesAndStallsAreSkipped) {
  auto cam = provider->add("Cam", std::nullopt, {{avc::kFourccMjpeg, 640, 480, 30}});
  Sink sink;
  avc::CaptureSession s;
  ASSERT_TRUE(s.addInput(cam->info()));
  s.setOutput(640, 480, sink.handler());
  ASSERT_TRUE(s.startRunning());
  // The JPEG start marker FF D8 followed by bytes that form no picture, so decoding is what has to
  // reject it.
  cam->pushRaw({0xFF, 0xD8, 0x00, 0x01, 0x02});
  cam->pushStall();
  // The good frame goes last, so its arrival shows that the session got past both the broken frame
  // and the stall.
  cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 10, 10)));
  ASSERT_TRUE(sink.waitFor(1));
  s.stopRunning();
  // Only the broken frame counts as dropped; the stall brought no frame and adds nothing.
  EXPECT_EQ(s.droppedFrames(), 1u);
  std::lock_guard<std::mutex> l(sink.m);
  EXPECT_EQ(sink.pictures.size(), 1u);
  EXPECT_NEAR(centre(sink.pictures[0])[0], 200, 8);
}

TEST_F(CaptureSessionConcurrent, LossIsReportedAndTheCameraLeavesTheList) {
  auto cam = provider->add("Cam");
  Sink sink;
  avc::CaptureSession s;
  ASSERT_TRUE(s.addInput(cam->info()));
  s.setOutput(640, 480, sink.handler(), sink.loss());
  ASSERT_TRUE(s.startRunning());
  // A delivered picture first proves that the stream is running, so the loss that follows hits a
  // live capture and not a start.
  cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
  ASSERT_TRUE(sink.waitFor(1));
  cam->disappear();
  ASSERT_TRUE(sink.waitLost());
  s.stopRunning();
  EXPECT_FALSE(s.isRunning());
  std::vector<avc::DeviceInfo> list;
  provider->list(list);
  EXPECT_TRUE(list.empty());
  avc::CaptureSession again;
  std::string why;
  EXPECT_FALSE(again.addInput(cam->info(), &why));
  EXPECT_NE(why.find("Cam"), std::string::npos);
}

TEST_F(CaptureSessionConcurrent, NothingArrivesAfterStopAndRestartWorks) {
  auto cam = provider->add("Cam");
  Sink sink;
  {
    avc::CaptureSession s;
    ASSERT_TRUE(s.addInput(cam->info()));
    // A second user of a busy camera is refused, as a busy V4L2 node is.
    avc::CaptureSession other;
    // The camera is taken by addInput already: s has not started at this point.
    EXPECT_FALSE(other.addInput(cam->info()));
    s.setOutput(640, 480, sink.handler());
    ASSERT_TRUE(s.startRunning());
    EXPECT_FALSE(s.startRunning());
    cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
    ASSERT_TRUE(sink.waitFor(1));
    s.stopRunning();
    // Pushed while stopped, this frame stays queued in the camera, which is why pending is 1. The
    // restart below then delivers it as the second picture without another push.
    cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
    {
      std::lock_guard<std::mutex> l(sink.m);
      EXPECT_EQ(sink.pictures.size(), 1u);
    }
    EXPECT_EQ(cam->pending(), 1u);
    ASSERT_TRUE(s.startRunning());
    ASSERT_TRUE(sink.waitFor(2));
    // The destructor stops and joins.
  }
  // Stopping ends the streaming, but the camera is held until the session is destroyed, so this
  // check has to come after the inner scope.
  EXPECT_FALSE(cam->isOpen());
}

TEST_F(CaptureSessionConcurrent, RefusesToStartWithoutInputOrSize) {
  avc::CaptureSession s;
  EXPECT_FALSE(s.startRunning());
  auto cam = provider->add("Cam");
  ASSERT_TRUE(s.addInput(cam->info()));
  EXPECT_FALSE(s.startRunning());  // no output size yet
  // A width of 0 must not make the session startable, even with an input in place and a valid
  // height.
  s.setOutput(0, 480, nullptr);
  EXPECT_FALSE(s.startRunning());
}
