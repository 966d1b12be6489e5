// Profiler nodes: children by name under a lock, lock-free time and call counts, report rows in the log.
#include "utils/profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "vmolog.h"

namespace {

// Timing data forms a tree in which each node owns its children and forwards its work to an Impl.
// getProfiler finds or creates a child by name, callers add time and calls to it without a lock,
// and printReport walks down the tree, sending one log record per node. Children are not removed
// before their parent is destroyed, so a returned pointer lasts as long as the parent. The active
// node is a separate pointer per thread that callers set themselves.
vmo::logapi::Logger gProfilerLog("Profiler");

// Null in every new thread until that thread sets it.
thread_local Profiler* tActiveNode = nullptr;

// Rows are formatted into one buffer; the lock keeps two reporting threads from sharing it.
char gRowBuffer[512];
std::mutex gRowMutex;

constexpr size_t kNameField = 260;

}  // namespace

class Profiler::Impl {
public:
  explicit Impl(const std::string& name) {
    // Only the printed name is cut, to 259 characters; the parent's map keeps the full one as its
    // key.
    const size_t n = std::min(name.size(), kNameField - 1);
    std::memcpy(name_, name.data(), n);
    name_[n] = '\0';
  }
  virtual ~Impl() = default;

  Profiler* getProfiler(const std::string& name, Profiler* owner) {
    // Held across lookup and insertion, so two threads asking for the same new name get the same
    // node.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = children_.find(name);
    if (it != children_.end()) return it->second.get();
    auto child = std::make_unique<Profiler>(name);
    child->parent_ = owner;
    Profiler* p = child.get();
    children_.emplace(name, std::move(child));
    return p;
  }

  // Relaxed order is enough for a sum, but a report may see a call's time before its count.
  void addElapsedTime(uint64_t us) { total_.fetch_add(us, std::memory_order_relaxed); }
  void increaseCallCount() { count_.fetch_add(1, std::memory_order_relaxed); }

  void reset() {
    total_.store(0, std::memory_order_relaxed);
    count_.store(0, std::memory_order_relaxed);
    // Locks are taken from parent to child, as in printReport; the opposite order could deadlock
    // the two.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, child] : children_) child->reset();
  }

  void printReport(int depth, const Profiler& owner) {
    // Ends the recursion: a report started at depth 0 prints at most eleven levels.
    if (depth > 10) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, child] : children_) {
      // A child on another thread level than its parent gets the starred row.
      if (child->threadLevel() == owner.threadLevel())
        child->print(depth);
      else
        child->printIndicateMultiThread(depth);
      child->printReport(depth + 1);
    }
  }

  void print(int depth) {
    std::string format;
    for (int i = 0; i < depth; ++i) format += "  ";
    format += "%-50s%18.4f%13d%17.4f";
    printRow(format);
  }

  void printIndicateMultiThread(int depth) {
    std::string format;
    // The two stars replace one indent step, so from depth 1 on the numbers line up with those of
    // print().
    for (int i = 0; i < depth - 1; ++i) format += "  ";
    format += "**%-50s%18.4f*%12d*%16.4f*";
    printRow(format);
  }

  // One record on the profiler's channel at severity 2; the integer is not used.
  void PrintProfiling(const std::string& text, int) { VMOLOG(gProfilerLog, 2, text); }

  const char* name() const { return name_; }
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  int count() const { return count_.load(std::memory_order_relaxed); }

private:
  void printRow(const std::string& format) {
    const int count = this->count();
    // Microseconds to milliseconds: 1500 us over 2 calls prints 1.5000 and an average of 0.7500.
    const double ms = double(total()) * 0.001;
    double average = ms / count;
    // Dividing by a zero count gives inf, or a NaN whose sign glibc would print as "-nan".
    if (count == 0) average = ms == 0.0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    // Held through the log call too, because the record is read from the shared buffer there.
    std::lock_guard<std::mutex> lock(gRowMutex);
    std::snprintf(gRowBuffer, sizeof gRowBuffer, format.c_str(), name_, ms, count, average);
    VMOLOG(gProfilerLog, 2, gRowBuffer);
  }

  std::atomic<uint64_t> total_{0};
  std::atomic<int> count_{0};
  char name_[kNameField];
  // Ordered by name, which is also the order of the report rows.
  std::map<std::string, std::unique_ptr<Profiler>> children_;
  std::mutex mutex_;
};

Profiler::Profiler() : Profiler("NoName") {}
Profiler::Profiler(const std::string& name) : impl_(std::make_unique<Impl>(name)) {}
Profiler::~Profiler() = default;

Profiler* Profiler::GET_ACTIVE_NODE() { return tActiveNode; }
void Profiler::SET_ACTIVE_NODE(Profiler* node) { tActiveNode = node; }
void Profiler::setActiveNode() { tActiveNode = this; }

Profiler* Profiler::getProfiler(const std::string& name) { return impl_->getProfiler(name, this); }
void Profiler::addElapsedTime(uint64_t microseconds) { impl_->addElapsedTime(microseconds); }
void Profiler::increaseCallCount() { impl_->increaseCallCount(); }
void Profiler::reset() { impl_->reset(); }
void Profiler::printReport(int depth) { impl_->printReport(depth, *this); }
void Profiler::print(int depth) { impl_->print(depth); }
void Profiler::printIndicateMultiThread(int depth) { impl_->printIndicateMultiThread(depth); }
const char* Profiler::name() const { return impl_->name(); }
uint64_t Profiler::totalTime() const { return impl_->total(); }
int Profiler::callCount() const { return impl_->count(); }
