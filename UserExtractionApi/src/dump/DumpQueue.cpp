// The recording queue: a FIFO of plane maps under one lock, with a byte budget the capture waits on.
#include "dump/DumpQueue.h"

#include <algorithm>

namespace vmo {

uint64_t DumpQueue::BytesOf(const PlaneMap& entry) {
  uint64_t bytes = 0;
  for (const auto& [name, plane] : entry)
    if (!plane.empty()) bytes += uint64_t(plane.Mat().total()) * plane.Mat().elemSize();
  return bytes;
}

bool DumpQueue::Push(PlaneMap entry, const std::atomic<bool>& running, bool* waited) {
  const uint64_t bytes = BytesOf(entry);
  std::unique_lock lock(mutex_);
  bool hadToWait = false;
  // An entry larger than the whole budget still goes in once the queue is empty.
  while (!entries_.empty() && bytes_ + bytes > budget_ && running.load()) {
    hadToWait = true;
    cond_.wait(lock);
  }
  if (waited) *waited = hadToWait;
  if (!entries_.empty() && bytes_ + bytes > budget_) return false;  // stopped while waiting
  entries_.emplace_back(std::move(entry), bytes);
  bytes_ += bytes;
  peakDepth_ = std::max(peakDepth_, entries_.size());
  peakBytes_ = std::max(peakBytes_, bytes_);
  lock.unlock();
  cond_.notify_all();
  return true;
}

std::optional<PlaneMap> DumpQueue::Pop(const std::atomic<bool>& running) {
  std::unique_lock lock(mutex_);
  while (entries_.empty() && running.load()) cond_.wait(lock);
  if (entries_.empty()) return std::nullopt;
  PlaneMap entry = std::move(entries_.front().first);
  bytes_ -= entries_.front().second;
  entries_.pop_front();
  lock.unlock();
  cond_.notify_all();
  return entry;
}

void DumpQueue::WakeAll() {
  { std::lock_guard lock(mutex_); }
  cond_.notify_all();
}

void DumpQueue::Clear() {
  {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
  }
  cond_.notify_all();
}

size_t DumpQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t DumpQueue::peakDepth() const {
  std::lock_guard lock(mutex_);
  return peakDepth_;
}

uint64_t DumpQueue::peakBytes() const {
  std::lock_guard lock(mutex_);
  return peakBytes_;
}

void DumpQueue::ResetPeaks() {
  std::lock_guard lock(mutex_);
  peakDepth_ = entries_.size();
  peakBytes_ = bytes_;
}

}  // namespace vmo
