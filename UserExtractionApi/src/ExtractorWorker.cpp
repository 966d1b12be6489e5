// VmoExtractor's "UE Worker" loop: frame pool, camera back-off, duty cycle, engine run, publish, pacing.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "VmoExtractor.h"
#include "cameras/CameraDevice.h"
#include "dump/UnattendedOutput.h"
#include "ue/UESignal.h"
#include "utils/os.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gExtractorWorkerLog("velmora_api");

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int64_t kMaxPacingDebtUs = 50000;
// A consumer waits at most this long for a frame while every frame fails.
constexpr std::chrono::seconds kWorkerFailureBound{2};
// The repeated failure line: the first, then a count at most this often.
constexpr std::chrono::seconds kWorkerFailureLineEvery{5};
// A failing engine is retried after a pause, not in a tight loop.
constexpr microseconds kWorkerFailurePause{20000};

// The reason every frame fails, set by FailEveryFrame; the flag keeps the frames' path lock-free.
std::atomic<bool> gFailEveryFrame{false};
std::mutex gFrameFailureMutex;
std::string& FrameFailureReason() {
  static std::string why;
  return why;
}

float Smooth(float stored, float sample) { return stored == 0.0f ? sample : (sample + 29.0f * stored) / 30.0f; }

}  // namespace

void VmoExtractor::FailEveryFrame(const std::string& why) {
  std::lock_guard lock(gFrameFailureMutex);
  FrameFailureReason() = why;
  gFailEveryFrame.store(!why.empty());
}

void VmoExtractor::StartWorkers(int count, std::unique_ptr<vmo::UnattendedOutput> output) {
  running_.store(true);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<vmo::UnattendedOutput> own = i == 0 ? std::move(output) : nullptr;
    workers_.emplace_back([this, out = std::move(own)]() mutable {
      vmo::os::NameCurThread("UE Worker");
      WorkerLoop(out.get());
      out.reset();  // the worker that wrote the file closes it
    });
  }
}

void VmoExtractor::ReleaseWorkFrame(std::shared_ptr<vmo::Frame>& frame) {
  // Dropped under the pool lock, so the next worker that finds the frame free sees every write.
  std::lock_guard lock(poolMutex_);
  frame.reset();
}

void VmoExtractor::WorkerLoop(vmo::UnattendedOutput* output) {
  const bool colourEngine = cachedFamily_ == 7;
  int64_t debtUs = 0;
  int64_t overshootUs = 0;
  int32_t outputCount = 0;

  while (running_.load()) {
    std::shared_ptr<vmo::Frame> frame;
    try {
      const auto t0 = clock_->Now();
      frame = TakeWorkFrame();
      if (!frame) break;
      const auto t1 = clock_->Now();

      int32_t m;
      {
        std::lock_guard lock(dutyMutex_);
        // Read clamped: a duty outside 0..100 then behaves as 0 or 100 without the accumulator
        // drifting towards overflow.
        m = std::clamp(duty_, 0, 100) + dutyAccumulator_;
        dutyAccumulator_ = m <= 99 ? m : m - 100;
      }
      const bool selected = m >= 100;
      if (selected && !pause.load()) ProcessFrame(frame, output, outputCount);
      DrawRecordingIndicator(*frame);
      if (selected) {
        NoteWorkerSuccess();  // first: a consumer given this frame sees no failure
        Publish(frame);
      }

      if (capFpsOn.load()) {
        const auto now2 = clock_->Now();
        const int64_t elapsedUs = duration_cast<microseconds>(now2 - t0).count();
        const uint32_t cap = capFps.load();
        const int64_t periodUs = cap == 0 ? 0 : 1000000 / static_cast<int64_t>(cap);
        const int64_t t = periodUs - elapsedUs - overshootUs;
        int64_t sleepUs = 0;
        if (t <= 0) {
          if (debtUs < kMaxPacingDebtUs) debtUs += -t;
        } else if (debtUs >= t) {
          debtUs -= t;
        } else {
          sleepUs = t - debtUs;
          debtUs = 0;
          clock_->SleepFor(microseconds(sleepUs));
        }

        float avg = 0.0f;
        if (colourEngine && engineAvgRunMs_) avg = engineAvgRunMs_();
        if (avg > 1.0f) {
          smoothedProcessingMs.store(avg);
        } else {
          smoothedProcessingMs.store(Smooth(smoothedProcessingMs.load(), static_cast<float>(elapsedUs) / 1000.0f));
        }
        const auto captureMs = duration_cast<milliseconds>(t1 - t0).count();
        smoothedCaptureMs.store(Smooth(smoothedCaptureMs.load(), static_cast<float>(captureMs)));
        overshootUs = duration_cast<microseconds>(clock_->Now() - now2).count() - sleepUs;
      }
    } catch (const std::exception& e) {
      NoteWorkerFailure(e.what());
    } catch (...) {
      NoteWorkerFailure("UK ");
    }
    if (frame) ReleaseWorkFrame(frame);
  }
}

void VmoExtractor::NoteWorkerFailure(const std::string& what) {
  const auto now = std::chrono::steady_clock::now();
  bool first = false;
  uint64_t counted = 0;
  {
    std::lock_guard lock(failureMutex_);
    if (!failureStreak_.load()) {
      failureStreak_.store(true);
      failingSince_ = failureLineAt_ = now;
      failuresUnreported_ = 0;
      failuresInStreak_ = 0;
      first = true;
    } else if (now - failureLineAt_ >= kWorkerFailureLineEvery) {
      counted = failuresUnreported_ + 1;
      failuresUnreported_ = 0;
      failureLineAt_ = now;
    } else {
      ++failuresUnreported_;
    }
    ++failuresInStreak_;
    failure_ = what.empty() ? "unknown failure" : what;
  }
  if (first) {
    VMOLOG(gExtractorWorkerLog, 4, "Unexpected  exception in UE Worker: " << what);
  } else if (counted) {
    VMOLOG(gExtractorWorkerLog, 4, "UE Worker failed " << counted << " more frames: " << what);
  }
  publishCond_.notify_all();
  if (running_.load()) clock_->SleepFor(kWorkerFailurePause);
}

void VmoExtractor::NoteWorkerSuccess() {
  if (!failureStreak_.load()) return;
  uint64_t failed = 0;
  {
    std::lock_guard lock(failureMutex_);
    failed = failuresInStreak_;
    failureStreak_.store(false);
    failure_.clear();
  }
  VMOLOG(gExtractorWorkerLog, 3, "UE Worker processes frames again after " << failed << " failed");
}

bool VmoExtractor::FailingBeyondBound() {
  if (!failureStreak_.load()) return false;
  std::lock_guard lock(failureMutex_);
  return failureStreak_.load() && std::chrono::steady_clock::now() - failingSince_ >= kWorkerFailureBound;
}

std::string VmoExtractor::PersistentFailure() {
  std::lock_guard lock(failureMutex_);
  const bool beyond = failureStreak_.load() && std::chrono::steady_clock::now() - failingSince_ >= kWorkerFailureBound;
  return beyond ? failure_ : std::string();
}

std::shared_ptr<vmo::Frame> VmoExtractor::TakeWorkFrame() {
  std::unique_lock lock(handoffMutex_);
  if (!captureActive.load()) return AcquireFrame();
  for (;;) {
    if (handoffFrame_) return std::move(handoffFrame_);
    if (!captureActive.load()) return AcquireFrame();
    // A stop wakes this wait; without the check the join would wait for a frame that never comes.
    if (!running_.load()) return nullptr;
    handoffCond_.wait(lock);
  }
}

std::shared_ptr<vmo::Frame> VmoExtractor::AcquireFrame() {
  std::shared_ptr<vmo::Frame> frame;
  {
    std::lock_guard lock(poolMutex_);
    for (const auto& f : pool_) {
      if (!f->borrowed.load() && f.use_count() == 1) {
        frame = f;
        break;
      }
    }
  }
  if (!frame) {
    std::shared_ptr<vmo::Frame> made;
    {
      std::lock_guard lock(engineMutex_);
      if (engine_) made = engine_->createFrame();
    }
    if (!made) return nullptr;
    made->borrowed.store(false);
    // A paused extractor publishes frames without running the engine: never show what a fresh
    // allocation happened to hold.
    if (!made->colorOut.empty()) made->colorOut.Mat().setTo(0);
    if (!made->alphaOut.empty()) made->alphaOut.Mat().setTo(0);
    std::lock_guard lock(poolMutex_);
    pool_.push_back(made);
    frame = std::move(made);
  }

  frame->Reset();
  {
    std::lock_guard lock(poolMutex_);
    // Share the extractor's picture; a frame that already shares it keeps its handle, so the
    // steady state allocates nothing here.
    const cv::Mat& have = frame->background.Mat();
    const cv::Mat& want = background_.Mat();
    if (have.data != want.data || have.size() != want.size() || have.type() != want.type()) {
      frame->background = background_;
    }
  }
  frame->nearLimit = nearLimit_;
  frame->farLimit = farLimit_;
  frame->extractorValue = 0;

  int n = 0;
  for (;;) {
    const int rc = camera_->update(frame.get());
    if (rc == -2) {
      if (!disconnected_.exchange(true)) VMOLOG(gExtractorWorkerLog, 3, "camera appears disconnected?");
      clock_->SleepFor(milliseconds(100));
    } else if (rc == -1) {
      disconnected_.store(false);
      VMOLOG(gExtractorWorkerLog, 1, "duplicate frame...let's get another");
      n = std::min(n + 1, 10);
      if (n > 0) clock_->SleepFor(milliseconds(100 * n));
    } else {
      disconnected_.store(false);
    }
    if (!running_.load()) {
      ReleaseWorkFrame(frame);
      return nullptr;
    }
    if (rc == 0) return frame;
  }
}

void VmoExtractor::ApplyResetRequest(const std::shared_ptr<vmo::Frame>& frame) {
  const bool needed = engine_->IsResetNeeded(frame);
  const bool request = engineResetRequest_.load() || needed;
  engineResetRequest_.store(request);
  if (!request) return;
  if (engine_->ResetWithFrame(frame)) engineResetRequest_.store(false);
}

void VmoExtractor::ProcessFrame(const std::shared_ptr<vmo::Frame>& frame, vmo::UnattendedOutput* output,
                                int32_t& outputCount) {
  if (gFailEveryFrame.load(std::memory_order_relaxed)) {
    std::lock_guard lock(gFrameFailureMutex);
    if (!FrameFailureReason().empty()) throw std::runtime_error(FrameFailureReason());
  }
  // The engine object lives until the workers are joined, so it is used here without the lock.
  UE_Baton baton;
  {
    std::lock_guard lock(engineMutex_);
    baton = engine_->getBaton();
  }
  ApplyResetRequest(frame);
  if (engineConcurrentRuns_) {
    engine_->run(frame, baton);
  } else {
    std::lock_guard lock(engineRunMutex_);
    engine_->run(frame, baton);
  }

  if (camera_->cameraType() == 4) {
    vmo::UESignal signal;
    signal.kind = 1;
    const int s = engine_->getTriggerSignal(signal);
    camera_->SetCameraProp(CAMERA_PROP_TRIGGER, s, true, true);
  }
  if (stages.gainExposure) {
    std::lock_guard lock(gainExposureMutex_);
    stages.gainExposure(*frame);
  }
  if (sunlightChecking_ && stages.sunlight) {
    std::lock_guard lock(sunlightMutex_);
    stages.sunlight(*frame);
  }
  {
    std::lock_guard lock(engineMutex_);
    if (feedbackOn.load()) {
      if (const vmo::FeedbackRecord* p = engine_->getFeedbackSignal()) {
        if (frame->feedback) {
          *frame->feedback = *p;
        } else {
          frame->feedback = std::make_unique<vmo::FeedbackRecord>(*p);
        }
      }
      if (stages.gesture) frame->gesture = stages.gesture(*frame);
    }
    if (userShiftOn.load()) {
      frame->ComputeFadedAlpha();
      if (stages.userShift) frame->userShift = stages.userShift(*frame);
    } else if (fadingOn.load()) {
      frame->ComputeFadedAlpha();
    }
  }
  if (output) {
    if (outputCount >= firstFrameToRecord_) WriteUnattendedOutput(*frame, *output, outputCount);
    ++outputCount;  // written or not: the group number is the processed-frame number
  }
  if (dropShadow.load() && stages.dropShadow) stages.dropShadow(*frame);
}

void VmoExtractor::WriteUnattendedOutput(vmo::Frame& frame, vmo::UnattendedOutput& output, int32_t count) {
  cv::Size photo;
  // A photo recording's alpha goes out at the photo's own size, so that it lies over the picture.
  if (cachedFamily_ == 8) {
    if (Camera* camera = camera_->camera()) photo = {camera->getActualColorWidth(), camera->getActualColorHeight()};
  }
  output.Write(count, frame.alphaOut, photo);
}

void VmoExtractor::DrawRecordingIndicator(vmo::Frame& frame) {
  cv::Scalar colour;
  if (captureActive.load()) {
    colour = cv::Scalar(0, 0, 255);
  } else if (writerActive.load()) {
    colour = cv::Scalar(0, 255, 255);
  } else {
    return;
  }
  if (!frame.colorOut.empty()) cv::circle(frame.colorOut.Mat(), {50, 50}, 30, colour, cv::FILLED, cv::LINE_8);
  if (!frame.alphaOut.empty()) cv::circle(frame.alphaOut.Mat(), {50, 50}, 30, cv::Scalar(255), cv::FILLED, cv::LINE_8);
}

void VmoExtractor::Publish(std::shared_ptr<vmo::Frame>& frame) {
  std::shared_ptr<vmo::Frame> replaced;
  {
    std::lock_guard lock(publishMutex_);
    replaced = std::exchange(published_, frame);
  }
  publishCond_.notify_one();
  // An earlier frame that no consumer took goes back to the pool.
  if (replaced) ReleaseWorkFrame(replaced);
}

vmo::Frame* VmoExtractor::NextFrame(milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct Inside {
    std::atomic<int>& n;
    explicit Inside(std::atomic<int>& c) : n(c) { ++n; }
    ~Inside() { --n; }
  } inside(consumersInside_);

  std::unique_lock lock(publishMutex_);
  bool waited = false;
  for (;;) {
    if (disconnected_.load()) return nullptr;
    const int s = state_.load();
    if (s == kStopping || s == kStopped) return nullptr;
    if (published_) {
      // Marked and dropped in one step under the pool lock: a worker looking for a free frame
      // must never see it unmarked with the pool's the only reference, or it would take it back
      // while it is lent. The pool keeps the frame alive while it is lent.
      vmo::Frame* lent = published_.get();
      std::lock_guard poolLock(poolMutex_);
      lent->borrowed.store(true);
      published_.reset();
      return lent;
    }
    if (limit.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return nullptr;
    if (FailingBeyondBound()) return nullptr;
    // At a duty cycle of 0 or less nothing is ever published: one slice of waiting, then none.
    if (waited && DutyCycle() <= 0) return nullptr;
    publishCond_.wait_until(lock, std::chrono::system_clock::now() + milliseconds(30));
    waited = true;
  }
}

std::shared_ptr<vmo::Frame> VmoExtractor::CaptureForRecording(const std::function<void(vmo::Frame&)>& beforeHandOff) {
  std::shared_ptr<vmo::Frame> frame, replaced;
  {
    std::unique_lock lock(handoffMutex_);
    frame = AcquireFrame();
    if (frame && beforeHandOff) beforeHandOff(*frame);
    replaced = std::move(handoffFrame_);
    handoffFrame_ = frame;
  }
  handoffCond_.notify_all();
  if (replaced) ReleaseWorkFrame(replaced);
  return frame;
}

void VmoExtractor::EndRecordingCapture() {
  std::shared_ptr<vmo::Frame> left;
  {
    std::lock_guard lock(handoffMutex_);
    captureActive.store(false);
    left = std::move(handoffFrame_);
  }
  handoffCond_.notify_all();
  if (left) ReleaseWorkFrame(left);
}

void VmoExtractor::GiveBack(vmo::Frame* frame) {
  if (frame) frame->borrowed.exchange(false);
}

bool VmoExtractor::Connected() {
  bool connected = false;
  WithOpenCamera([&](vmo::CameraDevice& device) { connected = device.isConnected(); });
  return connected;
}

void VmoExtractor::SetBackground(vmo::HetMem image) {
  std::lock_guard lock(poolMutex_);
  background_ = std::move(image);
}

void VmoExtractor::SetDutyCycle(int32_t duty) {
  std::lock_guard lock(dutyMutex_);
  duty_ = duty;
}

int32_t VmoExtractor::DutyCycle() {
  std::lock_guard lock(dutyMutex_);
  return duty_;
}
