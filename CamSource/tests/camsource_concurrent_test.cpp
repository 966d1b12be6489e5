// libcamsource with its capture thread running: whole pictures only while pictures arrive, and no
// capture thread or open device left after the camera is released.
#include <atomic>

#include "camsource_test_support.h"

using camtest::MakeFrame;
using camtest::OpenThroughLoader;
using camtest::ThreadsNamed;
using camtest::UpdateUntil;

namespace {

constexpr int kColourType = 18;
const char* const kQueue = "CamSource Queue";

class CamSourceConcurrent : public camtest::ScriptedCameras {
protected:
  void SetUp() override {
    // Pool threads that the image library starts from the capture thread would inherit its name;
    // converting on the calling thread leaves the capture thread the only one with it.
    cv::setNumThreads(0);
    ScriptedCameras::SetUp();
  }
};

// Waits for the capture thread to have named itself.
bool waitForQueueThread() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadsNamed(kQueue) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST_F(CamSourceConcurrent, NoCaptureThreadIsLeftAfterDestroy) {
  auto cam = provider->add("HD Webcam");
  ASSERT_EQ(ThreadsNamed(kQueue), 0);
  enum Ending { Idle, Streaming, Lost };
  for (Ending ending : {Idle, Streaming, Lost, Streaming}) {
    SCOPED_TRACE(ending);
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);
    ASSERT_TRUE(waitForQueueThread());
    EXPECT_EQ(ThreadsNamed(kQueue), 1);
    auto frame = MakeFrame({640, 480});
    if (ending != Idle) {
      cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)));
      ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    }
    if (ending == Streaming) {
      for (int i = 0; i < 5; ++i) cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(4, 5, 6)));
    }
    if (ending == Lost) {
      cam->disappear();
      ASSERT_EQ(UpdateUntil(device, frame.get(), -2), -2);
    }
    EXPECT_EQ(device.close(), 0);  // Destroy
    EXPECT_EQ(camtest::ThreadsNamedOnceEnded(kQueue), 0);
    EXPECT_FALSE(cam->isOpen());
    EXPECT_FALSE(cam->isStreaming());
    if (ending == Lost) cam = provider->add("HD Webcam");
  }
}

TEST_F(CamSourceConcurrent, PicturesArrivingDuringUpdatesAreHandedOnWhole) {
  auto cam = provider->add("HD Webcam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}});
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);

  // Each picture is one flat colour; a picture put together from two would not be flat.
  constexpr int kPictures = 60;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 0; i < kPictures; ++i) {
      cam->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(4 * i, 255 - 4 * i, (16 * i) % 256)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    producing = false;
  });
  // Property calls come from another thread meanwhile, as the extraction workers make them.
  std::atomic<bool> stop{false};
  std::thread properties([&] {
    while (!stop) {
      int v = 0, lo = 0, hi = 0;
      device.GetCameraProp(CAMERA_PROP_GAIN, v);
      device.GetRangeCameraProp(CAMERA_PROP_EXPOSURE, lo, hi);
      wchar_t name[32];
      device.getName(name, 32);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  auto frame = MakeFrame({640, 480});
  int delivered = 0;
  int64_t lastIndex = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((producing || cam->pending() > 0 || delivered == 0) && std::chrono::steady_clock::now() < end) {
    const int r = device.update(frame.get());
    if (r == -2) {
      ADD_FAILURE() << "no usable picture while pictures arrive";
      break;
    }
    if (r != 0) continue;
    ++delivered;
    EXPECT_EQ(frame->frameIndex, lastIndex + 1);
    lastIndex = frame->frameIndex;
    cv::Scalar mean = cv::mean(frame->color.Mat());
    EXPECT_LE(camtest::MaxDiff(frame->color.Mat(), mean), 3) << "picture " << delivered;
  }
  producer.join();
  stop = true;
  properties.join();
  EXPECT_GT(delivered, 0);
  EXPECT_LE(delivered, kPictures);
}

// Mirroring switched at every update while the capture thread repacks, and frames that go round
// like the extractor's pool, each holding its picture until it is refilled: every picture handed
// on is whole and turned as asked at its update.
TEST_F(CamSourceConcurrent, MirroringSwitchedWhilePicturesArriveIsAlwaysAsAsked) {
  auto cam = provider->add("HD Webcam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}});
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);
  const cv::Scalar left(30, 40, 220), right(210, 60, 20);
  constexpr int kPictures = 60;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 0; i < kPictures; ++i) {
      cam->pushFrame(camtest::TwoHalves({640, 480}, left, right));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    producing = false;
  });
  std::vector<std::unique_ptr<vmo::Frame2D>> pool;
  for (int i = 0; i < 3; ++i) pool.push_back(MakeFrame({640, 480}));
  int delivered = 0, calls = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((producing || cam->pending() > 0 || delivered == 0) && std::chrono::steady_clock::now() < end) {
    const bool mirror = ++calls % 2 == 0;
    device.setMirror(mirror);
    vmo::Frame2D& frame = *pool[size_t(delivered) % pool.size()];
    const int r = device.update(&frame);
    if (r == -2) {
      ADD_FAILURE() << "no usable picture while pictures arrive";
      break;
    }
    if (r != 0) continue;
    ++delivered;
    const cv::Mat& m = frame.color.Mat();
    EXPECT_LE(camtest::MaxDiff(m(cv::Rect(0, 0, 300, 480)), mirror ? right : left), 12) << "picture " << delivered;
    EXPECT_LE(camtest::MaxDiff(m(cv::Rect(340, 0, 300, 480)), mirror ? left : right), 12) << "picture " << delivered;
  }
  producer.join();
  EXPECT_GT(delivered, 0);
}

TEST_F(CamSourceConcurrent, ReleasedWhilePicturesArrive) {
  auto cam = provider->add("HD Webcam");
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    while (!stop) {
      if (cam->pending() < 4) cam->pushFrame(cv::Mat(360, 640, CV_8UC3, cv::Scalar(9, 8, 7)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 5; ++round) {
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 360), 0);
    auto frame = MakeFrame({480, 360});
    EXPECT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    EXPECT_EQ(device.close(), 0);
    EXPECT_EQ(camtest::ThreadsNamedOnceEnded(kQueue), 0);
  }
  stop = true;
  producer.join();
  EXPECT_FALSE(cam->isOpen());
}
