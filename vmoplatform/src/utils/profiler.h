// Profiler: a tree of named timing nodes with elapsed time and call counts, one active node per thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Profiler {
public:
  class Impl;

  // A node named "NoName".
  Profiler();
  // Names longer than 259 characters are cut to 259.
  explicit Profiler(const std::string& name);
  virtual ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // The calling thread's active node; null until the thread sets or is given one.
  static Profiler* GET_ACTIVE_NODE();
  static void SET_ACTIVE_NODE(Profiler* node);
  void setActiveNode();

  // The child with exactly this name, created on first request; owned by this node.
  Profiler* getProfiler(const std::string& name);
  // Lock-free additions; several threads may time under one node.
  void addElapsedTime(uint64_t microseconds);
  void increaseCallCount();
  // Zeroes this node and its whole subtree; no node is removed.
  void reset();

  // Rows of the descendants, ten levels deep at most below `depth` 0, through the "Profiler" channel.
  void printReport(int depth);
  // This node's own row, plain or marked "**" as work that runs on another thread.
  void print(int depth);
  void printIndicateMultiThread(int depth);

  const char* name() const;
  uint64_t totalTime() const;
  int callCount() const;
  Profiler* parent() const { return parent_; }
  // A node whose level differs from its parent's is reported as running on another thread.
  int threadLevel() const { return threadLevel_.load(std::memory_order_relaxed); }
  void setThreadLevel(int level) { threadLevel_.store(level, std::memory_order_relaxed); }

private:
  friend class Impl;
  Profiler* parent_ = nullptr;
  std::atomic<int> threadLevel_{0};
  std::unique_ptr<Impl> impl_;
};
