// ProfilerList: the process-wide owner of the profiler's root node and its report table.
#pragma once

#include <memory>
#include <string>

class Profiler;

class ProfilerList {
public:
  // Created once, also under concurrent first calls; the creating thread's active node becomes
  // the root. Never destroyed, so nodes reached from it stay valid until the process ends.
  static ProfilerList& getInstance();

  // The child `name` of the calling thread's active node; a thread without one is first given the
  // root's "Secondary (unknown) thread(s)". The node's level becomes its parent's.
  Profiler* getProfiler(const std::string& name);
  // The child `name` of `parent`, one level above it when it runs on another thread.
  Profiler* getProfiler(const std::string& name, Profiler& parent, bool multiThread);
  void reset();
  // The header on standard output, then every row below the root through the log.
  void printReport();

  Profiler& root() { return *root_; }
  virtual ~ProfilerList();

private:
  ProfilerList();
  std::unique_ptr<Profiler> root_;
};
