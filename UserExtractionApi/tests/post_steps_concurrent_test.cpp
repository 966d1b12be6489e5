// Threaded use of the post steps: shared encoder, frames given back from another thread, switches beside workers.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "Chromakey.h"
#include "UserAutoGEFeature.h"
#include "ZDecoder.h"
#include "fake_camera.h"
#include "frames/VmoFrame.h"
#include "frames/VmoFrame2D.h"

// One const encoder is shared, and a single-threaded run supplies the reference. The inputs never
// change and each thread writes to its own buffer, so a differing byte would point to state shared
// inside run.
TEST(ChromakeyConcurrent, OneEncoderManyThreads) {
  const int W = 160, H = 120;
  cv::Mat bgr(H, W, CV_8UC3), alpha(H, W, CV_8UC1);
  cv::randu(bgr, 0, 255);
  cv::randu(alpha, 0, 255);
  const vmo::Chromakey key;
  std::vector<uint8_t> ref(W * H * 3 / 2);
  // The planes lie end to end: 19200 luma bytes, U from 19200 and V from 24000, 28800 in all.
  ASSERT_TRUE(key.run(bgr, ref.data(), ref.data() + W * H, ref.data() + W * H * 5 / 4, alpha, 16, W, H));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      std::vector<uint8_t> out(W * H * 3 / 2);
      for (int i = 0; i < 20; ++i) {
        key.run(bgr, out.data(), out.data() + W * H, out.data() + W * H * 5 / 4, alpha, 16, W, H);
        if (out != ref) ++mismatches;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The main thread decodes and passes each frame through a one-place slot; the consumer takes it
// with exchange and gives it back by clearing borrowed.
TEST(ZDecoderConcurrent, FramesGivenBackFromAnotherThread) {
  const int W = 64, H = 48;
  std::vector<uint8_t> y(W * H, 0), u(W * H / 4, 0), v(W * H / 4, 0);
  vmo::ZDecoder dec;
  std::atomic<vmo::Frame*> handed{nullptr};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done.load()) {
      if (vmo::Frame* f = handed.exchange(nullptr)) {
        // The pixel is read before borrowed is cleared, because after that the decoder may reuse
        // the frame.
        EXPECT_EQ(f->alphaOut.Mat().at<uint8_t>(0, 0), 0);
        f->borrowed.store(false);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    vmo::Frame* f = dec.Decode(y.data(), u.data(), v.data(), 16, W, H);
    ASSERT_NE(f, nullptr);
    while (handed.load() != nullptr) std::this_thread::yield();
    // The slot must be empty first: overwriting a frame not yet taken would leave it lent for
    // good.
    handed.store(f);
  }
  while (handed.load() != nullptr) std::this_thread::yield();
  // Set only once the slot is empty, or the consumer could leave with the last frame still in it.
  // The join then ensures that frame has been given back before the counts are read.
  done.store(true);
  consumer.join();
  // At most three frames are out at once: one with the consumer, one in the slot and one just
  // decoded.
  EXPECT_LE(dec.FrameCount(), 3);
  EXPECT_EQ(dec.LentFrames(), 0);
}

TEST(UserAutoGEConcurrent, SwitchesBesideWorkers) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  // The fake records calls; serialise them as a real device would.
  struct Locked : vmo::CameraPropertyAccess {
    std::shared_ptr<FakeCamera> inner;
    std::mutex m;
    bool GetCameraProp(int p, int& v) override {
      std::lock_guard l(m);
      return inner->GetCameraProp(p, v);
    }
    bool GetRangeCameraProp(int p, int& a, int& b) override {
      std::lock_guard l(m);
      return inner->GetRangeCameraProp(p, a, b);
    }
    bool SetCameraProp(int p, int v) override {
      std::lock_guard l(m);
      return inner->SetCameraProp(p, v);
    }
  };
  auto locked = std::make_shared<Locked>();
  locked->inner = cam;
  vmo::AutoGECamera ac;
  ac.camera = locked;
  ac.family = 0;
  vmo::UserAutoGEFeature feature;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      const cv::Size s(32, 24);
      // Each worker has its own frame, so the feature and the camera behind it are what the
      // threads share.
      vmo::Frame2D frame({s, {0, 0}, s, s, {0, 0}, s});
      frame.colorWork.Mat().setTo(cv::Scalar::all(40));
      frame.alphaWork.Mat().setTo(255);
      while (!stop.load()) feature.Step(frame);
    });
  for (int i = 0; i < 50; ++i) {
    vmo::UserAutoGEFeature::Set(&feature, ac, 20);
    vmo::UserAutoGEFeature::Get(&feature);
    // At i = 0, 10, 20, 30 and 40 the feature is stopped and restarted while switched on, with the
    // workers still stepping.
    if (i % 10 == 0) {
      feature.OnStop();
      feature.OnStart(locked);
    }
    vmo::UserAutoGEFeature::Set(&feature, ac, 0);
  }
  stop.store(true);
  for (auto& t : workers) t.join();
  // The last switch was to 0, and no worker step may bring the old value back.
  EXPECT_EQ(vmo::UserAutoGEFeature::Get(&feature), 0);
}
