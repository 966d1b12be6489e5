// DumpRecorder: a running extractor's recording of camera frames into a dump file, on the
// "Dump Capture Thread" and the "Dump Write Thread".
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dump/DumpQueue.h"

class VmoExtractor;

namespace vmo {

class DumpRecorder {
public:
  // How long a request waits for a published frame to snapshot before it records without one.
  static constexpr std::chrono::milliseconds kSnapshotWait{5000};

  explicit DumpRecorder(VmoExtractor& extractor, uint64_t queueBytes = DumpQueue::kDefaultByteBudget)
      : extractor_(extractor), queue_(queueBytes) {}
  ~DumpRecorder();
  DumpRecorder(const DumpRecorder&) = delete;
  DumpRecorder& operator=(const DumpRecorder&) = delete;

  // Starts recording `frames` frames into `path` (replaced); ignored, with a level-4 line, while a
  // recording is in progress. Returns once the snapshot frame was borrowed (or none came within
  // kSnapshotWait) and both threads run.
  void Request(const std::string& path, int frames);
  // For the extractor's stop, after its running flag was cleared: wakes both threads' waits and joins
  // them. The file then holds "COUNT" equal to the frame groups written.
  void WakeAndJoin();

  bool inProgress() const { return requested_.load(); }
  const DumpQueue& queue() const { return queue_; }

private:
  void CaptureLoop();
  void WriteLoop();

  VmoExtractor& extractor_;
  std::atomic<bool> requested_{false};
  int32_t frames_ = 0;
  std::string path_;
  vmo::Frame* snapshot_ = nullptr;  // borrowed; given back by the write thread
  std::thread capture_;
  std::thread writer_;
  DumpQueue queue_;
};

}  // namespace vmo
