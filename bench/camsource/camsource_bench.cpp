// Colour-camera capture path costs: camera frame to packed BGR at 1280x720 (YUYV and MJPEG, as the
// capture thread does it and converted directly), and how long the frame lock is held.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BgraRepack.h"
#include "LatestPicture.h"
#include "avcapture/capture_session.h"
#include "avcapture/frame_convert.h"

namespace {

constexpr int kW = 1280, kH = 720;

// A picture with gradients and texture, so that JPEG data is of a realistic size.
cv::Mat testPicture() {
  cv::Mat m(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x / 5), uint8_t(y / 3), uint8_t((x * y) % 251));
  cv::Mat noise(kH, kW, CV_8UC3);
  cv::randu(noise, 0, 24);
  return m + noise;
}

struct EncodedFrame {
  std::vector<uint8_t> bytes;
  avc::RawFrame raw;
};

EncodedFrame encode(uint32_t fourcc) {
  EncodedFrame f;
  const cv::Mat pic = testPicture();
  if (fourcc == avc::kFourccYuyv)
    avc::EncodeYuyv(pic, f.bytes);
  else
    avc::EncodeMjpeg(pic, f.bytes);
  f.raw.fourcc = fourcc;
  f.raw.width = kW;
  f.raw.height = kH;
  f.raw.bytesPerLine = fourcc == avc::kFourccYuyv ? kW * 2 : 0;
  f.raw.data = f.bytes.data();
  f.raw.size = f.bytes.size();
  return f;
}

// What the capture thread does per picture: camera format to BGRA (capture layer), then BGRA to
// packed BGR into a fresh buffer (plug-in).
void captureToBgr(benchmark::State& state, uint32_t fourcc) {
  const EncodedFrame f = encode(fourcc);
  cv::Mat bgra;
  const size_t bytes = size_t(kW) * kH * 3;
  for (auto _ : state) {
    if (!avc::ConvertToBgra(f.raw, bgra)) state.SkipWithError("conversion failed");
    avc::SampleBuffer s;
    s.width = bgra.cols;
    s.height = bgra.rows;
    s.bytesPerRow = bgra.step[0];
    s.baseAddress = bgra.data;
    std::shared_ptr<uint8_t[]> bgr = std::make_shared_for_overwrite<uint8_t[]>(bytes);
    if (!RepackBgraToBgr(s, bgr.get(), bytes)) state.SkipWithError("repack failed");
    benchmark::DoNotOptimize(bgr.get());
  }
  state.counters["frame_bytes"] = double(f.bytes.size());
}

void BM_YuyvToBgr_CapturePath(benchmark::State& state) { captureToBgr(state, avc::kFourccYuyv); }
void BM_MjpegToBgr_CapturePath(benchmark::State& state) { captureToBgr(state, avc::kFourccMjpeg); }

// The direct conversion, without the BGRA step, for comparison.
void directToBgr(benchmark::State& state, uint32_t fourcc) {
  const EncodedFrame f = encode(fourcc);
  cv::Mat bgr;
  for (auto _ : state) {
    if (!avc::ConvertToBgr(f.raw, bgr)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(bgr.data);
  }
}

void BM_YuyvToBgr_Direct(benchmark::State& state) { directToBgr(state, avc::kFourccYuyv); }
void BM_MjpegToBgr_Direct(benchmark::State& state) { directToBgr(state, avc::kFourccMjpeg); }

std::shared_ptr<const uint8_t[]> picture() {
  std::shared_ptr<uint8_t[]> p = std::make_shared<uint8_t[]>(size_t(kW) * kH * 3);
  return p;
}

// Frame lock held by the capture thread: exchange of the picture reference and its size.
void BM_FrameLockHold_Publish(benchmark::State& state) {
  LatestPicture latest;
  latest.reset(0);
  const auto a = picture(), b = picture();
  bool flip = false;
  for (auto _ : state) {
    latest.publish(flip ? a : b, kW, kH, 0, 0);  // the old picture stays referenced: no free here
    flip = !flip;
  }
}

// Frame lock held by the extraction worker: taking a reference to the latest picture.
void BM_FrameLockHold_Snapshot(benchmark::State& state) {
  LatestPicture latest;
  latest.reset(0);
  latest.publish(picture(), kW, kH, 0, 0);
  for (auto _ : state) {
    PictureSnapshot s = latest.snapshot();
    benchmark::DoNotOptimize(s.bgr.get());
  }
}

// The same with a capture thread publishing as fast as it can: the wait for the lock included.
void BM_FrameLockHold_SnapshotContended(benchmark::State& state) {
  LatestPicture latest;
  latest.reset(0);
  const auto a = picture(), b = picture();
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    bool flip = false;
    while (!stop.load(std::memory_order_relaxed)) {
      latest.publish(flip ? a : b, kW, kH, 0, 0);
      flip = !flip;
    }
  });
  for (auto _ : state) {
    PictureSnapshot s = latest.snapshot();
    benchmark::DoNotOptimize(s.bgr.get());
  }
  stop = true;
  capture.join();
}

// The worker's copy of one 1280x720 BGR picture into its frame, done outside the lock (the time
// the lock would be held if the copy were made under it).
void BM_PictureCopy_1280x720(benchmark::State& state) {
  const auto src = picture();
  cv::Mat plane(kH, kW, CV_8UC3);
  for (auto _ : state) {
    cv::Mat(kH, kW, CV_8UC3, const_cast<uint8_t*>(src.get())).copyTo(plane);
    benchmark::DoNotOptimize(plane.data);
  }
}

}  // namespace

BENCHMARK(BM_YuyvToBgr_CapturePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MjpegToBgr_CapturePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuyvToBgr_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MjpegToBgr_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLockHold_Publish)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FrameLockHold_Snapshot)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FrameLockHold_SnapshotContended)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_PictureCopy_1280x720)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
