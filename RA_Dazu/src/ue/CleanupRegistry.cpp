// CleanupRegistry: the once-created registry and its callback runs.
#include "ue/CleanupRegistry.h"

#include <atomic>
#include <utility>

namespace {
// Keeps named callbacks in one mutex-guarded map and runs them from a private map, outside the
// lock, so a callback may itself call Add or Remove. RunAll takes the entries away, while
// RunAllAnd works on a copy. This flag is set once the destructor's final run is over, and from
// then on Instance answers null.
std::atomic<bool> gDestroyed{false};
}

CleanupRegistry* CleanupRegistry::Instance() {
  static CleanupRegistry registry;  // created once, even when several threads ask at once
  return gDestroyed.load(std::memory_order_acquire) ? nullptr : &registry;
}

CleanupRegistry::CleanupRegistry() { entries_.max_load_factor(1.0f); }

CleanupRegistry::~CleanupRegistry() {
  RunAll();
  gDestroyed.store(true, std::memory_order_release);
}

bool CleanupRegistry::Entry::Call() const {
  if (check) return check();
  if (plain) plain();
  return true;
}

bool CleanupRegistry::Add(const std::string& name, Callback fn) {
  if (!fn) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.emplace(name, Entry{fn, nullptr}).second;
}

bool CleanupRegistry::Add(const std::string& name, Check fn) {
  if (!fn) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.emplace(name, Entry{nullptr, fn}).second;
}

void CleanupRegistry::Remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(name);
}

void CleanupRegistry::RunAll() {
  std::unordered_map<std::string, Entry> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callbacks now belong to this run alone: a Remove from here on no longer stops them.
    run.swap(entries_);
    entries_.max_load_factor(1.0f);
  }
  for (const auto& entry : run) entry.second.Call();
}

bool CleanupRegistry::RunAllAnd() {
  std::unordered_map<std::string, Entry> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run = entries_;
  }
  bool all = true;
  // Call() stands left of && so that an earlier false does not skip the remaining callbacks.
  for (const auto& entry : run) all = entry.second.Call() && all;
  return all;
}

size_t CleanupRegistry::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool CleanupRegistry::Contains(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(name) != 0;
}
