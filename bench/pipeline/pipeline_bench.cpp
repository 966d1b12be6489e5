// The colour pipeline on recorded 1280x720 frames: capture conversion, segmentation, alpha
// upscaling, background blur and hand-over to a real assistant, stage by stage on one thread and
// on all threads; and the latency from a camera picture to a listener through the whole product.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BgraRepack.h"
#include "CamClient.h"
#include "PictureBuffers.h"
#include "FrameSink.h"
#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "VirtualCamera/VLUSBWatcher.h"
#include "WideText.h"
#include "alloc_counter.h"
#include "avcapture/capture_session.h"
#include "avcapture/device_provider.h"
#include "avcapture/frame_convert.h"
#include "avcapture/scripted_device.h"
#include "engines/UpscaleJBF.h"
#include "engines/UserExtraction2D.h"
#include "frames/VmoFrame.h"
#include "private_environment.h"
#include "recorded_frames.h"
#include "ue/SetupInfo.h"
#include "utils/os.h"
#include "vmo_api.h"
#include "xpc/run_loop.h"

namespace {

using namespace pipeline_bench;
using Clock = std::chrono::steady_clock;

constexpr int kRecordedFrames = 24;
// The application's blur level 10: kernel level + 5, the level + 5 as horizontal sigma.
constexpr int kBlurKernel = 15;
constexpr double kBlurSigma = 15.0;

const Recording& TheRecording() {
  static const Recording r = MakeRecording(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", kRecordedFrames);
  return r;
}

std::string BundleFolder() { return std::string(TESSIVO_BINARY_DIR) + "/share/tessivo"; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The 3x3 morphological gradient (largest minus smallest value of the window, the window cut at
// the picture's sides, as cv::morphologyEx's default border has it) into kept matrices: the
// library's filters are made anew, with their buffers, at every call. Rows first, then columns.
struct Gradient3x3 {
  cv::Mat hi, lo;  // each row's largest and smallest of three neighbours
  void operator()(const cv::Mat& in, cv::Mat& out) {
    CV_Assert(in.type() == CV_8UC1 && in.cols >= 2);
    out.create(in.size(), CV_8UC1);
    hi.create(in.size(), CV_8UC1);
    lo.create(in.size(), CV_8UC1);
    const int rows = in.rows, cols = in.cols;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* r = in.ptr<uint8_t>(y);
      uint8_t* h = hi.ptr<uint8_t>(y);
      uint8_t* l = lo.ptr<uint8_t>(y);
      h[0] = std::max(r[0], r[1]);
      l[0] = std::min(r[0], r[1]);
      for (int x = 1; x + 1 < cols; ++x) {
        h[x] = std::max({r[x - 1], r[x], r[x + 1]});
        l[x] = std::min({r[x - 1], r[x], r[x + 1]});
      }
      h[cols - 1] = std::max(r[cols - 2], r[cols - 1]);
      l[cols - 1] = std::min(r[cols - 2], r[cols - 1]);
    }
    for (int y = 0; y < rows; ++y) {
      const int above = std::max(y - 1, 0), below = std::min(y + 1, rows - 1);
      const uint8_t *h0 = hi.ptr<uint8_t>(above), *h1 = hi.ptr<uint8_t>(y), *h2 = hi.ptr<uint8_t>(below);
      const uint8_t *l0 = lo.ptr<uint8_t>(above), *l1 = lo.ptr<uint8_t>(y), *l2 = lo.ptr<uint8_t>(below);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < cols; ++x) o[x] = uint8_t(std::max({h0[x], h1[x], h2[x]}) - std::min({l0[x], l1[x], l2[x]}));
    }
  }
};

// "One thread": OpenCV's pool and TBB both held to one thread; otherwise their defaults.
class ThreadLimit {
public:
  explicit ThreadLimit(bool one) : one_(one) {
    if (!one_) return;
    cv::setNumThreads(1);
    limit_.emplace(tbb::global_control::max_allowed_parallelism, 1);
  }
  ~ThreadLimit() {
    if (one_) cv::setNumThreads(-1);
  }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
  bool one_;
  std::optional<tbb::global_control> limit_;
};

// What the listener saw: the stamp of every frame and when it arrived.
class ArrivalLog {
public:
  struct Arrival {
    int stamp;
    Clock::time_point at;
    int width, height;
  };
  // Room for every frame of a run up front: the listener's thread logs each frame without an
  // allocation of its own in the process's count.
  ArrivalLog() { arrivals_.reserve(size_t(1) << 14); }
  void add(int stamp, Clock::time_point at, int width, int height) {
    std::lock_guard lk(mu_);
    arrivals_.push_back({stamp, at, width, height});
    cv_.notify_all();
  }
  // Waits until `count` frames with a valid stamp have arrived.
  bool waitForStamped(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return stampedLocked() >= count; });
  }
  size_t stamped() {
    std::lock_guard lk(mu_);
    return stampedLocked();
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard lk(mu_);
    return arrivals_;
  }

private:
  size_t stampedLocked() const {
    return size_t(std::count_if(arrivals_.begin(), arrivals_.end(), [](const Arrival& a) { return a.stamp >= 0; }));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Arrival> arrivals_;
};

// The listener peer's sink: reads the stamp of each relayed frame.
class StampSink : public Zorvid::FrameSink {
public:
  explicit StampSink(std::shared_ptr<ArrivalLog> log) : log_(std::move(log)) {}
  bool consume(const std::string&, const Zorvid::VideoFormat& format, const uint8_t* data, size_t size) override {
    const auto at = Clock::now();
    int stamp = -1;
    if (format.fourcc() == Zorvid::PixelFormatBGR24 && size >= format.size())
      stamp = ReadStamp(data, format.width(), format.height(), format.bypl(0));
    log_->add(stamp, at, format.width(), format.height());
    return true;
  }
  std::string describe() const override { return "stamps"; }

private:
  std::shared_ptr<ArrivalLog> log_;
};

// An in-process listener peer of a device, as a camera client program is.
struct Listener {
  std::shared_ptr<ArrivalLog> log = std::make_shared<ArrivalLog>();
  Zorvid::CamClient client{"PipelineBench"};
  std::string device;

  bool attach(const std::string& d) {
    client.setSink(std::make_unique<StampSink>(log));
    if (!client.connect()) return false;
    device = d;
    return client.addListener(device);
  }
  ~Listener() {
    if (!device.empty()) client.removeListener(device);
    client.disconnect();
  }
};

// ---- Stage by stage ----

struct StageTimes {
  double capture = 0, segment = 0, upscale = 0, effect = 0, handover = 0;
};

// The full-size pictures the real path's stages read and write per frame, pass by pass as the
// stages make them: a row that one loop reads again a few rows later comes from the caches and is
// counted once, and a pass that reads only some rows counts those. `passes` is in pictures: the
// bytes over the size of the picture passed over.
struct StageTraffic {
  double bytes = 0, passes = 0;
  void add(double pictureBytes, double share = 1.0) {
    bytes += pictureBytes * share;
    passes += share;
  }
};
struct PathTraffic {
  StageTraffic capture, segment, effect;
};

PathTraffic RealPathTraffic(const vmo::Frame& frame) {
  const double pixels = double(frame.color.width()) * frame.color.height();
  const double yuyv = 2 * pixels, bgr = 3 * pixels, alpha = pixels;
  // The nearest-neighbour processing-size planes read one picture row in `sampled`.
  const double sampled = double(frame.colorWork.height()) / frame.color.height();
  PathTraffic t;
  // The sample's rows go straight from YUYV to BGR: no BGRA pass of their own.
  t.capture.add(yuyv);  // the camera's YUYV read by the conversion and repack,
  t.capture.add(bgr);   // which write the capture object's BGR picture, the frame's colour plane.
  t.segment.add(bgr, sampled);    // the colour's rows of the processing-size picture;
  t.segment.add(bgr);             // the colour shrunk to the network's input;
  t.segment.add(alpha);           // the matte enlarged to the camera size;
  t.segment.add(alpha, sampled);  // its rows of the processing-size alpha.
  t.effect.add(alpha);  // the alpha, where the blur is needed and where the person is;
  t.effect.add(bgr);    // the colour, into the box sums and for the person;
  t.effect.add(bgr);    // the picture written.
  return t;
}

// One device of a real assistant at 1280x720 BGR24, this process broadcasting and listening.
struct AssistantLink {
  bench::PrivateEnvironment env{"zqpipe"};
  Zorvid::IpcBridge broadcaster;
  Listener listener;
  std::string device;
  Zorvid::VideoFormat format{Zorvid::PixelFormatBGR24, kWidth, kHeight, {Zorvid::Fraction(30, 1)}};
  std::string error;

  bool open() {
    broadcaster.setDriverPaths({Zorvid::wideFromUtf8(BundleFolder())});
    device = broadcaster.deviceCreate(L"Tessivo", {format});
    if (device.empty()) {
      error = "no virtual device: " + Zorvid::utf8FromWide(broadcaster.errorMessage());
      return false;
    }
    if (!listener.attach(device)) {
      error = "the listener could not attach to " + device;
      return false;
    }
    if (!broadcaster.deviceStart(device, format)) {
      error = "the device did not start";
      return false;
    }
    return true;
  }
  ~AssistantLink() {
    if (!device.empty()) broadcaster.deviceStop(device);
  }
};

void BM_PipelineStages(benchmark::State& state, bool oneThread) {
  const Recording& rec = TheRecording();
  if (rec.pictures.empty()) {
    state.SkipWithError(rec.error.c_str());
    return;
  }
  ThreadLimit limit(oneThread);

  // The camera's side: each recorded picture, stamped, as the camera's YUYV bytes.
  std::vector<std::vector<uint8_t>> yuyv(rec.pictures.size());
  for (size_t i = 0; i < rec.pictures.size(); ++i) {
    cv::Mat p = rec.pictures[i].clone();
    Stamp(p, int(i));
    avc::EncodeYuyv(p, yuyv[i]);
  }

  AssistantLink link;
  if (!link.open()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  vmo::UserExtraction2D engine(Landscape16x9, nullptr);
  vmo::SetupInfo setup;
  setup.colorWidth = kWidth;
  setup.colorHeight = kHeight;
  if (engine.InitUE(setup) != 0) {
    state.SkipWithError("the segmenter refused 1280x720 (models missing?)");
    return;
  }
  std::shared_ptr<vmo::Frame> frame = engine.createFrame();
  UE_Baton baton;
  vmo::UpscaleJBF<15, 2> upscaler(true, true);
  std::unique_ptr<VmoEffect, void (*)(VmoEffect*)> effect(
      vmo_effect_create_blur_background(kBlurKernel, kBlurSigma, 0.0, 1.0f), vmo_effect_destroy);
  Zorvid::VideoFrame out(link.format);
  cv::Mat grey, band;
  Gradient3x3 gradient;
  const size_t pictureBytes = size_t(kWidth) * kHeight * 3;
  PictureBuffers pictures;  // the capture object's pool: a picture per frame, reused once let go

  auto runFrame = [&](size_t index, StageTimes* t) -> const char* {
    const std::vector<uint8_t>& bytes = yuyv[index % yuyv.size()];
    const auto t0 = Clock::now();
    // Capture: the capture thread's YUYV sample, its rows converted straight to packed BGR as the
    // plug-in's repack into a new picture asks for them; the worker's frame takes that picture as
    // its colour plane and lets the previous one go back to the pool.
    avc::RawFrame raw;
    raw.fourcc = avc::kFourccYuyv;
    raw.width = kWidth;
    raw.height = kHeight;
    raw.bytesPerLine = kWidth * 2;
    raw.data = bytes.data();
    raw.size = bytes.size();
    avc::SampleBuffer sample;
    if (!avc::BandedSample(raw, sample)) return "capture conversion failed";
    std::shared_ptr<uint8_t[]> picture = pictures.take(pictureBytes);
    if (!RepackBgraToBgr(sample, picture.get(), pictureBytes)) return "repack failed";
    if (!frame->SharePlane(vmo::ICameraFrame::BUFFER_BGR, std::move(picture), kWidth, kHeight, 3))
      return "the frame did not take the picture";
    const auto t1 = Clock::now();
    // Segmentation: the colour engine's run (alpha at camera size and at processing size).
    engine.run(frame, baton);
    const auto t2 = Clock::now();
    // Upscaling: the 320x180 alpha to 1280x720 under the camera picture, refined in the band
    // where the low-resolution alpha changes.
    cv::cvtColor(frame->color.Mat(), grey, cv::COLOR_BGR2GRAY);
    const cv::Mat& low = frame->alphaWork.Mat();
    gradient(low, band);
    cv::Mat alpha = frame->alphaOut.Mat();
    if (!upscaler.Process(low, grey, band, alpha)) return "upscaling refused its input";
    const auto t3 = Clock::now();
    // Composition: the blur effect straight into the frame handed over.
    if (vmo_effect_apply(effect.get(), reinterpret_cast<VmoFrame*>(frame.get()),
                         VmoImage{out.data().data(), kWidth, kHeight, 3}) != 0)
      return "the effect refused the frame";
    const auto t4 = Clock::now();
    // Hand-over: a new surface, sent to the assistant, relayed to the listener, answered.
    if (!link.broadcaster.write(link.device, out)) return "the assistant did not take the frame";
    const auto t5 = Clock::now();
    if (t) {
      t->capture += Ms(t1 - t0);
      t->segment += Ms(t2 - t1);
      t->upscale += Ms(t3 - t2);
      t->effect += Ms(t4 - t3);
      t->handover += Ms(t5 - t4);
    }
    return nullptr;
  };

  // Warm-up: the engine's first runs, page faults of the planes, the surface path.
  constexpr int kWarmUp = 5;
  for (int i = 0; i < kWarmUp; ++i) {
    if (const char* why = runFrame(size_t(i), nullptr)) {
      state.SkipWithError(why);
      return;
    }
  }
  {
    // The stage's band is the library's gradient.
    cv::Mat expected;
    cv::morphologyEx(frame->alphaWork.Mat(), expected, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    if (cv::norm(expected, band, cv::NORM_INF) != 0) {
      state.SkipWithError("the band differs from the library's gradient");
      return;
    }
  }
  StageTimes sum;
  int64_t frames = 0;
  double personShare = 0;
  const bench::AllocCount allocsBefore = bench::AllocationsSoFar();
  bench::TraceAllocations(true);  // BENCH_ALLOC_TRACE=bench_pipeline shows where they come from
  for (auto _ : state) {
    if (const char* why = runFrame(size_t(frames), &sum)) {
      state.SkipWithError(why);
      break;
    }
    ++frames;
    personShare += double(cv::countNonZero(frame->alphaOut.Mat())) / double(kWidth * kHeight);
  }
  bench::TraceAllocations(false);
  const bench::AllocCount allocsAfter = bench::AllocationsSoFar();
  if (frames == 0) return;
  if (bench::AllocationsCounted())  // the whole process: every stage, the relay and the listener
    state.counters["allocs_per_frame"] = double(allocsAfter.calls - allocsBefore.calls) / double(frames);
  // Every frame written was relayed before write returned; the stamps show them intact.
  link.listener.log->waitForStamped(size_t(kWarmUp + frames), std::chrono::seconds(2));
  const double n = double(frames);
  state.counters["capture_ms"] = sum.capture / n;
  state.counters["segment_ms"] = sum.segment / n;
  state.counters["upscale_ms"] = sum.upscale / n;
  state.counters["effect_ms"] = sum.effect / n;
  state.counters["handover_ms"] = sum.handover / n;
  state.counters["total_ms"] = (sum.capture + sum.segment + sum.upscale + sum.effect + sum.handover) / n;
  state.counters["listener_frames_ok"] = double(link.listener.log->stamped()) / double(kWarmUp + frames);
  state.counters["cv_threads"] = cv::getNumThreads();
  // Share of the picture the alpha keeps as person: the portrait covers about a third.
  state.counters["person_share"] = personShare / n;
  const PathTraffic traffic = RealPathTraffic(*frame);
  constexpr double kMB = 1e6;
  state.counters["capture_mb"] = traffic.capture.bytes / kMB;
  state.counters["segment_mb"] = traffic.segment.bytes / kMB;
  state.counters["effect_mb"] = traffic.effect.bytes / kMB;
  state.counters["real_mb"] = (traffic.capture.bytes + traffic.segment.bytes + traffic.effect.bytes) / kMB;
  state.counters["capture_passes"] = traffic.capture.passes;
  state.counters["segment_passes"] = traffic.segment.passes;
  state.counters["effect_passes"] = traffic.effect.passes;
}

BENCHMARK_CAPTURE(BM_PipelineStages, one_thread, true)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipelineStages, all_threads, false)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The upscaler alone ----

// The segmenter's alphas of a few recorded frames with their grey guides and bands, as the
// upscale stage above makes them; made once.
struct UpscaleInputs {
  std::vector<cv::Mat> low, grey, band;
  std::string error;
};

const UpscaleInputs& TheUpscaleInputs() {
  static const UpscaleInputs inputs = [] {
    UpscaleInputs in;
    const Recording& rec = TheRecording();
    if (rec.pictures.empty()) {
      in.error = rec.error;
      return in;
    }
    vmo::UserExtraction2D engine(Landscape16x9, nullptr);
    vmo::SetupInfo setup;
    setup.colorWidth = kWidth;
    setup.colorHeight = kHeight;
    if (engine.InitUE(setup) != 0) {
      in.error = "the segmenter refused 1280x720 (models missing?)";
      return in;
    }
    std::shared_ptr<vmo::Frame> frame = engine.createFrame();
    UE_Baton baton;
    for (size_t i = 0; i < rec.pictures.size(); i += 3) {
      rec.pictures[i].copyTo(frame->color.Mat());
      engine.run(frame, baton);
      cv::Mat grey, band;
      cv::cvtColor(frame->color.Mat(), grey, cv::COLOR_BGR2GRAY);
      const cv::Mat low = frame->alphaWork.Mat().clone();
      cv::morphologyEx(low, band, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
      in.low.push_back(low);
      in.grey.push_back(grey);
      in.band.push_back(band);
    }
    return in;
  }();
  return inputs;
}

// Process alone (nearest enlargement, band refinement, majority vote) over the recorded alphas.
void BM_Upscale(benchmark::State& state, bool oneThread) {
  const UpscaleInputs& in = TheUpscaleInputs();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  ThreadLimit limit(oneThread);
  vmo::UpscaleJBF<15, 2> upscaler(true, true);
  cv::Mat out(kHeight, kWidth, CV_8UC1);
  size_t i = 0, bandCells = 0;
  for (auto _ : state) {
    const size_t k = i++ % in.low.size();
    if (!upscaler.Process(in.low[k], in.grey[k], in.band[k], out)) {
      state.SkipWithError("upscaling refused its input");
      break;
    }
    benchmark::DoNotOptimize(out.data);
    bandCells += size_t(cv::countNonZero(in.band[k]));
  }
  state.counters["band_cells"] = double(bandCells) / double(std::max<size_t>(i, 1));
}

BENCHMARK_CAPTURE(BM_Upscale, one_thread, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Upscale, all_threads, false)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Camera picture to listener ----

// The extraction library as the engine calls it, except that the camera is asked for 1280x720
// rather than the engine's own 960x540.
class FullSizeApi : public tq::ExtractionApi {
public:
  VmoExtractor* extractorCreate(const std::string& options) override { return lib_->extractorCreate(sized(options)); }
  int32_t extractorReset(VmoExtractor* e, const std::string& options) override {
    return lib_->extractorReset(e, sized(options));
  }
  void extractorDestroy(VmoExtractor* e) override { lib_->extractorDestroy(e); }
  void extractorSetCapFps(VmoExtractor* e, int32_t fps) override { lib_->extractorSetCapFps(e, fps); }
  int32_t extractorGetWidth(VmoExtractor* e) override { return lib_->extractorGetWidth(e); }
  int32_t extractorGetHeight(VmoExtractor* e) override { return lib_->extractorGetHeight(e); }
  VmoFrame* extractorNextFrame(VmoExtractor* e) override { return lib_->extractorNextFrame(e); }
  void frameDestroy(VmoFrame* f) override { lib_->frameDestroy(f); }
  int32_t frameGetEnhancedUnsegmented(VmoFrame* f, const tq::ImageRecord& image) override {
    return lib_->frameGetEnhancedUnsegmented(f, image);
  }
  int32_t effectApply(VmoEffect* effect, VmoFrame* f, const tq::ImageRecord& image) override {
    return lib_->effectApply(effect, f, image);
  }
  VmoEffect* effectCreateBlurBackground(int32_t k, double sx, double sy, float ratio) override {
    return lib_->effectCreateBlurBackground(k, sx, sy, ratio);
  }
  VmoEffect* effectCreateImageBackground(const std::string& path) override {
    return lib_->effectCreateImageBackground(path);
  }
  void effectDestroy(VmoEffect* effect) override { lib_->effectDestroy(effect); }

private:
  static std::string sized(const std::string& options) {
    const size_t at = options.rfind(" -s ");
    return at == std::string::npos ? options : options.substr(0, at) + " -s 1280x720";
  }
  std::shared_ptr<tq::ExtractionApi> lib_ = tq::ExtractionApi::library();
};

// A camera at 30 frames a second: every picture stamped with its number and handed to the
// capture layer as YUYV bytes; the moment of each hand-over is kept by number.
class CameraFeed {
public:
  CameraFeed(std::shared_ptr<avc::ScriptedCamera> camera, const Recording& rec)
      : camera_(std::move(camera)), rec_(rec), pushed_(kStampRange) {
    thread_ = std::thread([this] { run(); });
  }
  ~CameraFeed() {
    running_ = false;
    thread_.join();
  }
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  int nextNumber() const { return next_.load(); }
  std::optional<Clock::time_point> pushedAt(int number) {
    std::lock_guard lk(mu_);
    if (number < 0 || number >= kStampRange || pushed_[size_t(number)] == Clock::time_point{}) return std::nullopt;
    return pushed_[size_t(number)];
  }

private:
  void run() {
    vmo::os::NameCurThread("Bench Camera");
    const auto period = std::chrono::microseconds(33333);
    auto due = Clock::now();
    std::vector<uint8_t> bytes;
    for (int number = 0; running_ && number < kStampRange; ++number) {
      cv::Mat picture = rec_.pictures[size_t(number) % rec_.pictures.size()].clone();
      Stamp(picture, number);
      avc::EncodeYuyv(picture, bytes);
      due += period;
      std::this_thread::sleep_until(due);
      // A camera that is not streaming delivers nothing; the number is skipped.
      if (camera_->isStreaming() && camera_->pending() == 0) {
        {
          std::lock_guard lk(mu_);
          pushed_[size_t(number)] = Clock::now();
        }
        camera_->pushRaw(bytes);
      }
      next_ = number + 1;
    }
  }

  std::shared_ptr<avc::ScriptedCamera> camera_;
  const Recording& rec_;
  std::mutex mu_;
  std::vector<Clock::time_point> pushed_;
  std::atomic<int> next_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Installs in-memory cameras for the colour plug-in while it lives.
struct CameraProviderScope {
  std::shared_ptr<avc::ScriptedProvider> provider = std::make_shared<avc::ScriptedProvider>();
  CameraProviderScope() { avc::SetProvider(provider); }
  ~CameraProviderScope() { avc::SetProvider(nullptr); }
};

// The product end to end: a camera delivering YUYV at 30 fps, the colour plug-in, the extractor
// with the colour engine, the engine's loop with the blur effect, the assistant and one listener
// peer. Latency is from the camera handing a picture to the capture layer until the listener holds
// the composed frame; pictures the pipeline skipped (it keeps only the latest) are not counted.
void BM_CameraToListener(benchmark::State& state, bool oneThread) {
  const Recording& rec = TheRecording();
  if (rec.pictures.empty()) {
    state.SkipWithError(rec.error.c_str());
    return;
  }
  ThreadLimit limit(oneThread);
  bench::PrivateEnvironment env("zqpipe");
  CameraProviderScope cameras;
  const std::string cameraName = "Pipeline Bench Camera";
  auto camera = cameras.provider->add(cameraName, std::nullopt, {{avc::kFourccYuyv, kWidth, kHeight, 30}});

  xpc::RunLoop mainLoop;
  std::thread mainThread([&] { mainLoop.run(); });
  std::string error;
  double mean = 0, p50 = 0, p95 = 0, worst = 0, measured = 0, pushedCount = 0, badStamps = 0;
  {
    TQVirtualCamera::Setup setup;
    setup.api = std::make_shared<FullSizeApi>();
    setup.mainLoop = &mainLoop;
    auto engine = TQVirtualCamera::create(setup);
    std::unique_ptr<Listener> listener;
    std::unique_ptr<CameraFeed> feed;
    // What the headless program does: the device, the effect, the camera from the list.
    engine->addDriverPath(BundleFolder());
    auto device = engine->createWebcam("Tessivo");
    std::string listed;
    for (const auto& name : VLUSBWatcher::cameras())
      if (name.find(cameraName) != std::string::npos) listed = name;
    if (!device) error = "no virtual device: " + engine->errorMessage();
    else if (listed.empty()) error = "the camera list does not hold the bench camera";
    if (error.empty()) {
      engine->setCurrentDeviceWith(*device);
      engine->setBlurEffectWith(10);
      engine->setBackgroundMode(0);
      engine->startUEWith(listed, false);
      feed = std::make_unique<CameraFeed>(camera, rec);
      // A listener arriving starts extraction.
      listener = std::make_unique<Listener>();
      if (!listener->attach(*device)) error = "the listener could not attach";
    }
    // Warm-up: model loading, the first frames, the worker's pacing settled.
    if (error.empty() && !listener->log->waitForStamped(15, std::chrono::seconds(60)))
      error = "no stamped frames reached the listener";

    for (auto _ : state) {
      if (!error.empty()) break;
      bench::TraceAllocations(true);
      const size_t stampedBefore = listener->log->stamped();
      const auto allocsBefore = bench::AllocationsByThreadName();
      const int first = feed->nextNumber();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const int last = feed->nextNumber();
      bench::TraceAllocations(false);
      const auto allocsAfter = bench::AllocationsByThreadName();
      const double delivered = double(listener->log->stamped() - stampedBefore);
      if (bench::AllocationsCounted() && delivered > 0) {
        // The extraction worker with the colour engine and effect; the camera's capture thread.
        auto perFrame = [&](const std::string& name) {
          const auto b = allocsBefore.find(name), a = allocsAfter.find(name);
          if (a == allocsAfter.end()) return 0.0;
          return double(a->second.calls - (b == allocsBefore.end() ? 0 : b->second.calls)) / delivered;
        };
        state.counters["worker_allocs_per_frame"] = perFrame("UE Worker");
        // The engine's loop: effect and the bridge's hand-over; the connections' threads: the
        // bridge's replies and the listener's frames.
        state.counters["loop_allocs_per_frame"] = perFrame("Redevur Thread");
        state.counters["connection_allocs_per_frame"] = perFrame("zorvid-conn");
        uint64_t all = 0;
        for (const auto& [name, c] : allocsAfter) all += c.calls;
        for (const auto& [name, c] : allocsBefore) all -= c.calls;
        state.counters["process_allocs_per_frame"] = double(all) / delivered;
        for (const auto& [name, c] : allocsAfter) {
          const auto b = allocsBefore.find(name);
          const double n = double(c.calls - (b == allocsBefore.end() ? 0 : b->second.calls)) / delivered;
          if (n >= 0.5 && std::getenv("BENCH_ALLOC_THREADS")) std::fprintf(stderr, "allocations per frame on %s: %.1f\n", name.c_str(), n);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // frames still in flight
      std::vector<double> latencies;
      std::vector<bool> seen(kStampRange, false);
      for (const auto& a : listener->log->arrivals()) {
        if (a.width != kWidth || a.height != kHeight) {
          error = "the listener got " + std::to_string(a.width) + "x" + std::to_string(a.height) + " frames";
          break;
        }
        if (a.stamp < 0) {
          ++badStamps;
          continue;
        }
        if (a.stamp < first || a.stamp >= last || seen[size_t(a.stamp)]) continue;
        seen[size_t(a.stamp)] = true;
        if (auto pushed = feed->pushedAt(a.stamp)) latencies.push_back(Ms(a.at - *pushed));
      }
      for (int i = first; i < last; ++i) pushedCount += feed->pushedAt(i) ? 1 : 0;
      if (!error.empty()) break;
      if (latencies.empty()) {
        error = "no measured frame reached the listener";
        break;
      }
      std::sort(latencies.begin(), latencies.end());
      for (double l : latencies) mean += l;
      mean /= double(latencies.size());
      p50 = latencies[latencies.size() / 2];
      p95 = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
      worst = latencies.back();
      measured = double(latencies.size());
      state.SetIterationTime(mean / 1000.0);
    }

    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    engine->stopUE([&] {
      std::lock_guard lk(mu);
      stopped = true;
      cv.notify_all();
    });
    {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(10), [&] { return stopped; });
    }
    feed.reset();
    listener.reset();
    engine.reset();
  }
  mainLoop.stop();
  mainThread.join();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["latency_mean_ms"] = mean;
  state.counters["latency_p50_ms"] = p50;
  state.counters["latency_p95_ms"] = p95;
  state.counters["latency_max_ms"] = worst;
  state.counters["listener_fps"] = measured / 3.0;
  state.counters["camera_fps"] = pushedCount / 3.0;
  state.counters["unreadable_frames"] = badStamps;
}

BENCHMARK_CAPTURE(BM_CameraToListener, one_thread, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CameraToListener, all_threads, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
