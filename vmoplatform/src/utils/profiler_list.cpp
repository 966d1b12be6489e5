// The profiler's process-wide root and the report table header.
#include "utils/profiler_list.h"

#include <cstdio>
#include <new>

#include "utils/profiler.h"

namespace {
const char kRootName[] = "total run time of the program";
const char kSecondaryName[] = "Secondary (unknown) thread(s)";
}  // namespace

ProfilerList::ProfilerList() : root_(std::make_unique<Profiler>(kRootName)) {}
ProfilerList::~ProfilerList() = default;

ProfilerList& ProfilerList::getInstance() {
  // Built in static storage and never destroyed: threads that outlive main may still time.
  alignas(ProfilerList) static unsigned char storage[sizeof(ProfilerList)];
  static ProfilerList* instance = [] {
    ProfilerList* list = ::new (storage) ProfilerList();
    // Without this the creating thread would have no active node, and its first timing would land
    // under the secondary node instead of directly below the root.
    list->root_->setActiveNode();
    return list;
  }();
  return *instance;
}

Profiler* ProfilerList::getProfiler(const std::string& name) {
  Profiler* active = Profiler::GET_ACTIVE_NODE();
  if (!active) {
    active = root_->getProfiler(kSecondaryName);
    // Remembered so that the thread's later lookups skip this branch. Threads that arrive without
    // a node share one secondary node, because the child is found again by its name.
    Profiler::SET_ACTIVE_NODE(active);
  }
  Profiler* node = active->getProfiler(name);
  node->setThreadLevel(active->threadLevel());
  return node;
}

Profiler* ProfilerList::getProfiler(const std::string& name, Profiler& parent, bool multiThread) {
  Profiler* node = parent.getProfiler(name);
  // With a parent at level 1, multiThread gives 2; the differing levels are what marks the row as
  // another thread's work.
  node->setThreadLevel(parent.threadLevel() + (multiThread ? 1 : 0));
  return node;
}

void ProfilerList::reset() { root_->reset(); }

void ProfilerList::printReport() {
  std::printf("\n\t%-40s%25s%13s%16s\n", "Name", "Total Time (ms)", "Call Count", "Avg. Time (ms)");
  // The rows go through the log, so the buffered header is pushed out before them.
  std::fflush(stdout);
  root_->printReport(0);
}
