// VmoExtractor: one camera, one engine, the "UE Worker" threads and the frame pool behind a C handle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExtractorSeams.h"
#include "frames/VmoFrame.h"
#include "ue/AspectRatioType.h"
#include "ue/IUserExtraction.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "utils/het_mem.h"

namespace vmo {
class CameraDevice;
class DumpRecorder;
class ExtractorPostSteps;
struct ReplayRecord;
class UnattendedOutput;
}

class VmoExtractor;

// Per-frame stages of the post steps that other parts of the pipeline plug in (gain and exposure,
// sunlight check, gestures, user shift, drop shadow). An empty stage is skipped.
struct ExtractorStages {
  std::function<void(VmoExtractor&)> onStart;          // after the engine, before the workers
  std::function<void(VmoExtractor&)> onStop;           // after the workers were joined
  std::function<void(vmo::Frame&)> gainExposure;       // under the gain/exposure lock
  std::function<void(vmo::Frame&)> sunlight;           // under the sunlight lock
  std::function<int32_t(vmo::Frame&)> gesture;         // under the engine lock; the frame's gesture
  std::function<int32_t(vmo::Frame&)> userShift;       // under the engine lock; the frame's user shift
  std::function<void(vmo::Frame&)> dropShadow;
};

class VmoExtractor {
public:
  enum State : int { kInitialising = 0, kRunning = 1, kStopping = 2, kStopped = 3 };
  // StopExtractor results.
  static constexpr int kStopDone = 0;
  static constexpr int kStopAlreadyRunning = 3;
  static constexpr int kStopFramesLent = 4;

  VmoExtractor();
  ~VmoExtractor();
  VmoExtractor(const VmoExtractor&) = delete;
  VmoExtractor& operator=(const VmoExtractor&) = delete;

  // Options, camera, engine, workers. 0 ran to its end, 1 not in state 3, 2 no camera opened.
  // Throws on malformed options or a failing camera or engine, leaving state 1.
  int Init(const char* options);
  // 0 stopped and pool emptied, 3 another stop runs, 4 frames still lent (pool kept).
  int StopExtractor();
  // What create and reset judge success by.
  bool HasEngineAndCamera();
  int state() const { return state_.load(); }
  bool AnyFrameLent();
  // Stops and waits until no consumer is inside NextFrame; false (logged) when the extractor must
  // not be freed (a stop runs elsewhere or a frame is still lent).
  bool PrepareDestroy();

  // Frame hand-out. The frame stays owned by the pool. A non-negative limit ends the wait with none.
  vmo::Frame* NextFrame(std::chrono::milliseconds limit = std::chrono::milliseconds(-1));
  static void GiveBack(vmo::Frame* frame);
  // From now on every frame of every extractor fails with this reason (empty: frames pass again).
  // The tests' programs set it: no recording the replay opens makes every frame fail any more.
  static void FailEveryFrame(const std::string& why);
  // The reason every frame has failed for longer than the hand-out bound; empty while frames pass.
  std::string PersistentFailure();
  bool Connected();
  size_t workerCount() const { return workers_.size(); }
  size_t poolSize();
  const std::string& outputPath() const { return outputPath_; }
  bool outputOn() const { return outputOn_; }
  int32_t firstFrameToRecord() const { return firstFrameToRecord_; }
  int32_t cameraIndex() const { return cameraIndex_; }
  std::pair<int32_t, int32_t> depthRange() const { return {nearLimit_, farLimit_}; }
  bool sunlightChecking() const { return sunlightChecking_; }
  bool replaying() const { return replaying_; }
  void RequestEngineReset() { engineResetRequest_.store(true); }

  // Calls f(engine) under the engine lock; false without an engine.
  template <typename F>
  bool WithEngine(F&& f) {
    std::lock_guard lock(engineMutex_);
    if (!engine_) return false;
    f(*engine_);
    return true;
  }
  // Calls f(device) with the camera device while it holds an open camera; false otherwise. Opening
  // and closing take the same lock, so a control call never meets a device in mid-change.
  template <typename F>
  bool WithOpenCamera(F&& f) {
    std::lock_guard lock(cameraMutex_);
    if (!camera_ || !CameraConnected()) return false;
    f(*camera_);
    return true;
  }
  // The camera device, or null; call only from the thread that creates, resets and destroys.
  std::shared_ptr<vmo::CameraDevice> cameraDevice();
  int cameraFamily();
  void SetBackground(vmo::HetMem image);
  void SetDutyCycle(int32_t duty);
  int32_t DutyCycle();

  // Settings the C interface changes while the workers read them once per frame.
  std::atomic<bool> pause{false};
  std::atomic<uint32_t> capFps{30};
  std::atomic<bool> capFpsOn{true};
  std::atomic<bool> feedbackOn{false};
  std::atomic<bool> userShiftOn{false};
  std::atomic<bool> fadingOn{false};
  std::atomic<bool> dropShadow{false};
  std::atomic<float> smoothedProcessingMs{0.0f};
  std::atomic<float> smoothedCaptureMs{0.0f};
  std::string cameraName;  // display name, 8-bit
  vmo::SetupInfo setup;
  ExtractorStages stages;
  // Fills `stages` at construction; also holds the gain/exposure controller and the key-colour encoder.
  std::unique_ptr<vmo::ExtractorPostSteps> postSteps;

  // Recording flags (set by the recorder) that the worker's indicator disc shows.
  std::atomic<bool> captureActive{false};
  std::atomic<bool> writerActive{false};

  // Dump recording (vmo_extractor_dump).
  vmo::DumpRecorder& recorder() { return *recorder_; }
  const std::atomic<bool>& runningFlag() const { return running_; }
  // The recording's capture: acquires a frame exactly as a worker does, under the hand-off lock, and
  // offers it to the workers in the hand-off slot (an untaken one goes back to the pool). Null when
  // the extractor stops. `beforeHandOff` sees the frame while no worker can have it yet: a colour
  // engine's output plane shares the camera picture, and the worker draws into it.
  std::shared_ptr<vmo::Frame> CaptureForRecording(const std::function<void(vmo::Frame&)>& beforeHandOff);
  void ReleaseRecordingFrame(std::shared_ptr<vmo::Frame>& frame) { ReleaseWorkFrame(frame); }
  // Capture ended: workers read the camera themselves again.
  void EndRecordingCapture();

private:
  void SetState(int s);
  bool CameraConnected() const;
  void CreateEngine(int family, AspectRatioType aspect, const ParamMap& params, int32_t dnnQualityLevel);
  // The unattended-output file, when given, goes to the one worker that writes it.
  void StartWorkers(int count, std::unique_ptr<vmo::UnattendedOutput> output);
  void WorkerLoop(vmo::UnattendedOutput* output);
  // Undoes a start that cannot run: engine gone, camera closed, so create and reset report failure.
  void AbandonStart();
  std::shared_ptr<vmo::Frame> TakeWorkFrame();
  std::shared_ptr<vmo::Frame> AcquireFrame();
  void ApplyResetRequest(const std::shared_ptr<vmo::Frame>& frame);
  void ProcessFrame(const std::shared_ptr<vmo::Frame>& frame, vmo::UnattendedOutput* output, int32_t& outputCount);
  void WriteUnattendedOutput(vmo::Frame& frame, vmo::UnattendedOutput& output, int32_t count);
  void DrawRecordingIndicator(vmo::Frame& frame);
  void Publish(std::shared_ptr<vmo::Frame>& frame);
  void ReleaseWorkFrame(std::shared_ptr<vmo::Frame>& frame);

  // State.
  std::mutex stateMutex_;
  std::condition_variable stateCond_;
  std::atomic<int> state_{kStopped};
  std::atomic<int> consumersInside_{0};

  // Engine and camera.
  std::mutex engineMutex_;
  std::unique_ptr<IUserExtraction> engine_;
  std::function<float()> engineAvgRunMs_;
  bool engineConcurrentRuns_ = false;
  std::mutex engineRunMutex_;
  std::shared_ptr<vmo::CameraDevice> camera_;
  bool cameraOpened_ = false;
  bool openRefused_ = false;
  int32_t cameraType_ = 0;
  int32_t cameraIndex_ = 0;
  std::atomic<int32_t> cachedFamily_{-1};
  bool replaying_ = false;
  std::unique_ptr<vmo::ReplayRecord> replayRecord_;
  bool sunlightChecking_ = false;
  int32_t nearLimit_ = 0;
  int32_t farLimit_ = 10000;
  std::atomic<bool> engineResetRequest_{false};

  // Workers.
  std::atomic<bool> running_{false};
  std::vector<std::thread> workers_;
  std::shared_ptr<vmo::ExtractorClock> clock_;

  // Duty cycle.
  std::mutex dutyMutex_;
  int32_t duty_ = 100;
  int32_t dutyAccumulator_ = 0;

  // Publishing.
  std::mutex publishMutex_;
  std::condition_variable publishCond_;
  std::shared_ptr<vmo::Frame> published_;
  std::atomic<bool> disconnected_{false};

  // A streak of frames that failed in the workers, ended by the next published frame. Once it is
  // older than the bound, NextFrame gives none instead of waiting, and the repeated line is counted.
  void NoteWorkerFailure(const std::string& what);
  void NoteWorkerSuccess();
  bool FailingBeyondBound();
  std::mutex failureMutex_;
  std::atomic<bool> failureStreak_{false};
  std::chrono::steady_clock::time_point failingSince_{};
  std::chrono::steady_clock::time_point failureLineAt_{};
  uint64_t failuresUnreported_ = 0;
  uint64_t failuresInStreak_ = 0;
  std::string failure_;

  // Acquisition and the recording hand-off. Acquisitions run one at a time under this lock.
  std::mutex handoffMutex_;
  std::condition_variable handoffCond_;
  std::shared_ptr<vmo::Frame> handoffFrame_;
  // The pool, the background image and every drop of a worker's frame reference. Short holds
  // only: a worker that finishes a frame never waits behind a camera back-off.
  std::mutex poolMutex_;
  std::vector<std::shared_ptr<vmo::Frame>> pool_;
  vmo::HetMem background_;
  std::mutex cameraMutex_;  // the camera_ pointer and the device's open and close

  // Unattended output.
  bool outputOn_ = false;
  std::string outputPath_;
  int32_t firstFrameToRecord_ = 0;

  std::mutex gainExposureMutex_;
  std::mutex sunlightMutex_;

  // Last: its threads use the members above, so it goes first.
  std::unique_ptr<vmo::DumpRecorder> recorder_;
};
