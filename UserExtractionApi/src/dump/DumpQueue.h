// The recording queue between the dump capture and write threads, bounded by the bytes it holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "frames/VmoFrame.h"

namespace vmo {

// One entry per recorded frame: deep copies of its camera planes by name. The queue holds at most
// `byteBudget` bytes of entries (always at least one entry), so a writer slower than the camera
// makes the capture wait instead of letting memory grow. Every wait also ends when `running` is
// cleared and WakeAll is called.
class DumpQueue {
public:
  static constexpr uint64_t kDefaultByteBudget = uint64_t(256) << 20;

  explicit DumpQueue(uint64_t byteBudget = kDefaultByteBudget) : budget_(byteBudget) {}

  // Appends the entry, waiting while the budget is used up. `waited` tells whether it had to wait.
  // False (the entry dropped) when `running` was cleared while waiting.
  bool Push(PlaneMap entry, const std::atomic<bool>& running, bool* waited = nullptr);
  // The oldest entry, waiting while the queue is empty and `running` is set; none when it stays empty.
  std::optional<PlaneMap> Pop(const std::atomic<bool>& running);
  // Wakes every waiter (after `running` was cleared).
  void WakeAll();
  // Drops what is queued; the peak figures stay.
  void Clear();

  size_t size() const;
  size_t peakDepth() const;
  uint64_t peakBytes() const;
  // Starts a new recording's figures.
  void ResetPeaks();

  static uint64_t BytesOf(const PlaneMap& entry);

private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::pair<PlaneMap, uint64_t>> entries_;
  uint64_t bytes_ = 0;
  const uint64_t budget_;
  size_t peakDepth_ = 0;
  uint64_t peakBytes_ = 0;
};

}  // namespace vmo
