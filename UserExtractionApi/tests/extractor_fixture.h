// Shared test fixture of the extractor's tests: scripted camera plug-ins, a test engine registered
// for the camera families, a clock the test drives, and a record of the "velmora_api" log lines.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExtractorSeams.h"
#include "engines/EngineRegistry.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "plugins/scripted_camera.h"
#include "ue/SetupInfo.h"
#include "ue/UESignal.h"
#include "vmo_api.h"
#include "vmolog.h"

namespace testing_support {

// A steady clock that moves only when a test or a sleeping worker moves it. Sleeps are recorded
// and yield briefly for real, so a worker that waits does not spin.
class FakeClock : public vmo::ExtractorClock {
public:
  // Time is counted in microseconds from a large start value, 1000 seconds, so it is well away
  // from zero when a test begins.
  time_point Now() override { return time_point(std::chrono::microseconds(nowUs_.load())); }
  // The sleep is recorded before the time moves, so a test that sees the new time also finds the
  // entry. The real pause of 200 microseconds is the same for any requested length.
  void SleepFor(std::chrono::microseconds d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d.count());
    }
    nowUs_ += d.count();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void Advance(int64_t us) { nowUs_ += us; }
  // Returns a copy, since a worker may add entries while the test looks at them.
  std::vector<int64_t> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void ClearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

private:
  // Atomic because Now and Advance run on different threads without the mutex, which guards only
  // the list of sleeps.
  std::atomic<int64_t> nowUs_{1'000'000'000};
  std::mutex mutex_;
  std::vector<int64_t> sleeps_;
};

// What the test engines were asked and what they did; shared by every engine the factory makes.
struct EngineProbe {
  // Guards the containers and the setup that engines write while a test reads them. The plain
  // settings below, such as concurrentRuns, avgRunMs, clock and the sizes, are read without it, so
  // set them before any worker runs.
  std::mutex mutex;
  std::vector<vmo::EngineRequest> requests;  // params pointer not kept valid
  // Copies taken inside the factory call, one per request and in the same order.
  std::vector<ParamMap> params;
  vmo::SetupInfo setup;
  std::map<std::string, int> flags;
  int initResult = 0;
  // Copied into each engine instance as it is made, so a later change affects only engines created
  // afterwards.
  bool concurrentRuns = false;
  // A value above 0 when the engine is created gives it an average-time function; that function
  // then reads the current value on each call.
  float avgRunMs = 0.0f;
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> resets{0};
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  // The largest number of run calls that were active at once, which shows whether runs overlapped.
  std::atomic<int> maxRunning{0};
  std::atomic<int64_t> runTimeUs{0};     // advances the fake clock (or sleeps for real without one)
  std::deque<int64_t> runTimesUs;        // per run, front first; runTimeUs once empty
  std::atomic<bool> writeOutputs{true};
  std::atomic<bool> shareColourOut{false};  // run() makes colorOut share the camera picture, as the colour engine does
  std::atomic<bool> dirtyNewFrames{false};  // createFrame fills the output planes with 0xAB
  std::atomic<bool> throwInRun{false};
  std::atomic<int> trigger{0};
  std::atomic<bool> singleUser{true};
  std::atomic<bool> frame3D{false};
  std::atomic<bool> holdReset{false};  // reset() waits while set
  std::atomic<bool> inReset{false};
  std::vector<int64_t> runIndices;       // frameIndex of each processed frame
  std::vector<std::pair<int, int>> clicks;
  // Engines hand out the raw pointer, so a replaced record leaves earlier pointers dangling.
  std::unique_ptr<vmo::FeedbackRecord> feedback;
  // Not owned; the fixture keeps the clock alive.
  FakeClock* clock = nullptr;
  cv::Size colorSize{64, 48};
  cv::Size outputSize{64, 48};
};

// An engine without any image processing: it reports calls to the shared probe and takes its
// timing, results and failures from there.
class TestEngine : public IUserExtraction {
public:
  // Counts through the member, because the parameter has been moved from by then.
  explicit TestEngine(std::shared_ptr<EngineProbe> probe) : probe_(std::move(probe)) { ++probe_->created; }
  ~TestEngine() override { ++probe_->destroyed; }

  int InitUE(vmo::CameraDevice*, const char*) override { return 0; }
  int InitUE(const vmo::SetupInfo& setup) override {
    std::lock_guard lock(probe_->mutex);
    probe_->setup = setup;
    return probe_->initResult;
  }
  // One run counts itself in, spends the scripted time, records the frame index, fills the
  // outputs, and counts itself out.
  int run(std::shared_ptr<vmo::Frame> frame, UE_Baton&) override {
    const int now = ++probe_->running;
    int prev = probe_->maxRunning.load();
    // Raises the maximum without a lock. A failed exchange reloads prev, so the loop ends once
    // this value is stored or another thread has stored one at least as large.
    while (now > prev && !probe_->maxRunning.compare_exchange_weak(prev, now)) {
    }
    int64_t runUs = probe_->runTimeUs.load();
    {
      std::lock_guard lock(probe_->mutex);
      // Scripted times are used up first: with 5000 and 8000 queued, the third run falls back to
      // runTimeUs.
      if (!probe_->runTimesUs.empty()) {
        runUs = probe_->runTimesUs.front();
        probe_->runTimesUs.pop_front();
      }
    }
    // With a fake clock the run costs no real time; it only moves the clock that the extractor
    // reads.
    if (probe_->clock) {
      probe_->clock->Advance(runUs);
    } else if (runUs > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(runUs));
    }
    {
      std::lock_guard lock(probe_->mutex);
      probe_->runIndices.push_back(frame->frameIndex);
    }
    if (probe_->shareColourOut.load()) frame->colorOut = frame->color;
    if (probe_->writeOutputs.load()) {
      // A fixed colour with full alpha lets a test recognise a picture that passed through run.
      if (!frame->colorOut.empty()) frame->colorOut.Mat().setTo(cv::Scalar(10, 20, 30));
      if (!frame->alphaOut.empty()) frame->alphaOut.Mat().setTo(255);
    }
    // Both counters are settled before a scripted throw, so a failing run still counts and does
    // not stay listed as running.
    ++probe_->runs;
    --probe_->running;
    if (probe_->throwInRun.load()) throw std::runtime_error("engine failed");
    return 0;
  }
  int reset() override {
    // Set before the wait, so a test can hold a reset, wait for inReset, act while the reset is in
    // progress, and then release it. Nothing here clears inReset again, and resets counts only
    // finished calls.
    probe_->inReset = true;
    while (probe_->holdReset.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++probe_->resets;
    return 0;
  }
  // Processing sizes are half the colour size, 32x24 for the default 64x48, which must agree with
  // getProcWidth and getProcHeight.
  std::shared_ptr<vmo::Frame> createFrame() override {
    vmo::frame_sizes_t s;
    s.colorSize = probe_->colorSize;
    s.colorProcSize = probe_->colorSize / 2;
    s.workSize = probe_->colorSize / 2;
    s.outputSize = probe_->outputSize;
    std::shared_ptr<vmo::Frame> f;
    if (probe_->frame3D.load()) {
      s.depthSize = probe_->colorSize;
      s.depthProcSize = probe_->colorSize;
      f = std::make_shared<vmo::Frame3D>(s);
    } else {
      f = std::make_shared<vmo::Frame2D>(s);
    }
    // Gives new frames a visible pattern, so a test can notice output that no run has written.
    if (probe_->dirtyNewFrames.load()) {
      f->colorOut.Mat().setTo(0xAB);
      f->alphaOut.Mat().setTo(0xAB);
    }
    return f;
  }
  cv::Size getOutSize() override { return probe_->outputSize; }
  UE_Baton getBaton() override { return UE_Baton(); }
  const vmo::FeedbackRecord* getFeedbackSignal() override { return probe_->feedback.get(); }
  void setSingleUserMode(bool on) override { probe_->singleUser.store(on); }
  bool isSingleUserMode() override { return probe_->singleUser.load(); }
  void CheckUser(int x, int y) override {
    std::lock_guard lock(probe_->mutex);
    probe_->clicks.emplace_back(x, y);
  }
  void switchGPUPath(bool) override {}
  bool IsRunningGPU() override { return false; }
  int getTriggerSignal(const vmo::UESignal&) override { return probe_->trigger.load(); }
  void SetInternalFlag(const std::string& module, const std::string& flag, int value) override {
    std::lock_guard lock(probe_->mutex);
    probe_->flags[module + "/" + flag] = value;
  }
  // A flag that was never set reads as -1, the same as one set to -1.
  int GetInternalFlag(const std::string& module, const std::string& flag) const override {
    std::lock_guard lock(probe_->mutex);
    auto it = probe_->flags.find(module + "/" + flag);
    return it == probe_->flags.end() ? -1 : it->second;
  }
  float getFocalLengthX() override { return 0; }
  float getFocalLengthY() override { return 0; }
  int getProcWidth() override { return probe_->colorSize.width / 2; }
  int getProcHeight() override { return probe_->colorSize.height / 2; }
  RegionProcess* getRegionProcess() override { return nullptr; }

private:
  // Shared with the fixture and the factories, so an engine destroyed late can still count itself.
  std::shared_ptr<EngineProbe> probe_;
};

// Records every line written on the "velmora_api" channel while it lives.
class LogCapture {
public:
  LogCapture() {
    // The sink holds a pointer to this object, so the destructor has to remove it and the object
    // must stay at one address.
    id_ = vmo::logapi::AddRecordSink([this](std::string_view channel, int level, std::string_view text) {
      if (channel != "velmora_api") return;
      // Lines may arrive from worker threads while a test is counting.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(level, std::string(text));
    });
  }
  ~LogCapture() { vmo::logapi::RemoveRecordSink(id_); }
  // Counts lines that contain the text, not occurrences within a line; a negative level accepts
  // all levels.
  int Count(const std::string& text, int level = -1) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [l, t] : lines_) {
      if (t.find(text) != std::string::npos && (level < 0 || l == level)) ++n;
    }
    return n;
  }
  std::vector<std::string> Lines(const std::string& containing) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [l, t] : lines_) {
      if (t.find(containing) != std::string::npos) out.push_back(t);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  int id_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

// Loads a plug-in and returns its control block, or null if the library or the symbol is missing.
// The handle is never closed, so the library and its state stay loaded for the rest of the
// process.
inline ScriptedCamControl* PluginControl(const char* file) {
  const std::string path = std::string(SCRIPTCAM_DIR) + "/" + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW);  // the same handle the camera device gets later
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<ScriptedCamControlFunc>(dlsym(handle, "scriptcam_control"));
  return fn ? fn() : nullptr;
}

// Waits (real time, generous) until pred holds; false on time-out.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  // Uses the real clock, so the limit holds even when a test has stopped the fake one. The
  // condition is tried before the time is checked, so one that already holds returns at once.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Replaces the engines, plug-in folder and clock, which are global to the process, so whatever
// SetUp or UseFakeClock changes has to be undone in TearDown.
class ExtractorFixture : public ::testing::Test {
protected:
  // Family 9 is not in the list, so its registration is left as it was.
  static constexpr int kEngineFamilies[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};

  void SetUp() override {
    vmo::logapi::SetSeverityAll(vmo::logapi::trace);
    vmo::logapi::LogToStdout(vmo::logapi::fatal);
    vmo::SetExtractorPluginFolder(SCRIPTCAM_DIR);
    colour = PluginControl("libcamsource.so");
    depth = PluginControl("libDepthSource.so");
    vendor = PluginControl("libvendorcam.so");
    // A failure here skips the test body but TearDown still runs; no engine has been replaced by
    // then.
    ASSERT_TRUE(colour && depth && vendor);
    // The libraries stay loaded between tests, so whatever the previous test scripted has to be
    // cleared.
    colour->Reset();
    depth->Reset();
    vendor->Reset();
    probe = std::make_shared<EngineProbe>();
    replaced_.clear();
    for (int family : kEngineFamilies) {
      // Register hands back the factory it replaced, which is kept for TearDown. The new factory
      // holds its own reference to the probe.
      replaced_[family] = vmo::EngineRegistry::Register(family, [p = probe](const vmo::EngineRequest& r) {
        {
          std::lock_guard lock(p->mutex);
          p->requests.push_back(r);
          // The parameters are copied now because the request only points to them.
          p->params.push_back(*r.params);
        }
        vmo::EngineInstance made;
        made.engine = std::make_unique<TestEngine>(p);
        made.concurrentRuns = p->concurrentRuns;
        if (p->avgRunMs > 0.0f) made.avgExecutionTime = [p] { return p->avgRunMs; };
        return made;
      });
    }
  }

  void TearDown() override {
    // The engines that were registered before come back, so later tests see the real ones.
    for (auto& [family, previous] : replaced_) {
      // An empty entry means that the family had no engine before, so ours is removed instead of
      // being replaced.
      if (previous) {
        vmo::EngineRegistry::Register(family, std::move(previous));
      } else {
        vmo::EngineRegistry::Unregister(family);
      }
    }
    replaced_.clear();
    vmo::SetExtractorClock(nullptr);
    vmo::SetExtractorPluginFolder("");
    vmo::logapi::SetSeverityAll(vmo::logapi::info);
  }

  // Switches this test to a fake clock (before the extractor is created).
  FakeClock* UseFakeClock() {
    auto clock = std::make_shared<FakeClock>();
    vmo::SetExtractorClock(clock);
    // A raw pointer is enough because fakeClock_ holds the clock until the fixture itself is
    // destroyed, even after TearDown has dropped it from the extractor.
    probe->clock = clock.get();
    fakeClock_ = clock;
    return clock.get();
  }

  ScriptedCamControl* colour = nullptr;
  ScriptedCamControl* depth = nullptr;
  ScriptedCamControl* vendor = nullptr;
  std::shared_ptr<EngineProbe> probe;
  // Built together with the fixture, before SetUp, so lines logged during SetUp are recorded as
  // well.
  LogCapture log;

private:
  std::shared_ptr<FakeClock> fakeClock_;
  std::map<int, vmo::EngineFactory> replaced_;
};

// Destroys the extractor at scope end, giving back nothing (tests give back their frames).
struct ExtractorHandle {
  // Each handle destroys its extractor, so keep one per extractor. As a local of the test body it
  // goes before TearDown puts the engines and the clock back.
  VmoExtractor* e = nullptr;
  explicit ExtractorHandle(VmoExtractor* x) : e(x) {}
  ~ExtractorHandle() {
    if (e) vmo_extractor_destroy(e);
  }
  // Lets the handle be passed straight to the C functions without giving up ownership.
  operator VmoExtractor*() const { return e; }
};

}  // namespace testing_support
