// Profiler: node look-up, per-thread active nodes, the report's exact rows, depth limit and reset.
#include "utils/profiler.h"
#include "utils/profiler_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmolog.h"

namespace {

// Collects the rows the profiler writes to its log channel while alive.
class ProfilerRows {
public:
  // The sink captures this, so the object must stay at one address while it is registered. Rows
  // from other channels are dropped before the lock is taken, and text and level are stored under
  // the same lock so that both vectors keep the same order.
  ProfilerRows() {
    id_ = vmo::logapi::AddRecordSink([this](std::string_view ch, int level, std::string_view text) {
      if (ch != "Profiler") return;
      std::lock_guard<std::mutex> lock(mutex_);
      rows_.emplace_back(text);
      levels_.push_back(level);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is unregistered while
  // the mutex and vectors still exist.
  ~ProfilerRows() { vmo::logapi::RemoveRecordSink(id_); }
  // Returns a copy made under the lock, so a caller can compare or walk it while further rows
  // arrive.
  std::vector<std::string> rows() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
  }
  std::vector<int> levels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }

private:
  int id_;
  std::mutex mutex_;
  std::vector<std::string> rows_;
  std::vector<int> levels_;
};

// The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
// count, where printf would simply let the field grow.
std::string Left(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }
std::string Right(const std::string& s, size_t width) { return std::string(width - s.size(), ' ') + s; }

// "%-50s%18.4f%13d%17.4f" after `indent` blanks.
std::string Row(int indent, const std::string& name, const char* total, const char* count, const char* avg) {
  return std::string(indent, ' ') + Left(name, 50) + Right(total, 18) + Right(count, 13) + Right(avg, 17);
}
// "**%-50s%18.4f*%12d*%16.4f*" after `indent` blanks.
std::string MarkedRow(int indent, const std::string& name, const char* total, const char* count, const char* avg) {
  return std::string(indent, ' ') + "**" + Left(name, 50) + Right(total, 18) + "*" + Right(count, 12) + "*" +
         Right(avg, 16) + "*";
}

}  // namespace

TEST(Profiler, ReportOfASmallNestedRun) {
  Profiler root("run");
  Profiler* frame = root.getProfiler("frame");
  // Elapsed time is added in microseconds and reported in milliseconds, so 1500 prints as 1.5000.
  frame->addElapsedTime(1500);
  frame->increaseCallCount();
  Profiler* extract = frame->getProfiler("extract");
  extract->addElapsedTime(3000);
  extract->increaseCallCount();
  extract->increaseCallCount();
  // Work handed to another thread; the level marks it.
  Profiler* worker = ProfilerList::getInstance().getProfiler("worker", *frame, true);
  // The worker gets time but no call, so its average is 0.25 / 0 and prints as inf.
  worker->addElapsedTime(250);
  Profiler* deep = worker->getProfiler("blend");
  // With the same level as its parent, blend prints as a plain row; the stars belong to the node
  // where the work changed threads.
  deep->setThreadLevel(worker->threadLevel());
  deep->addElapsedTime(125);
  deep->increaseCallCount();
  Profiler* idle = root.getProfiler("idle");  // never counted
  idle->addElapsedTime(42);

  ProfilerRows rows;
  root.printReport(0);
  // The root gets no row of its own, and a node's children follow it before its next sibling. Each
  // level adds two blanks, so extract has 2 and blend 4. The worker sits as deep as extract, but
  // its two stars stand where the blanks would be. An average is total by count, as in 3.0000 / 2
  // = 1.5000 for extract.
  const std::vector<std::string> expected = {
      Row(0, "frame", "1.5000", "1", "1.5000"),
      Row(2, "extract", "3.0000", "2", "1.5000"),
      MarkedRow(0, "worker", "0.2500", "0", "inf"),
      Row(4, "blend", "0.1250", "1", "0.1250"),
      Row(0, "idle", "0.0420", "0", "inf"),
  };
  EXPECT_EQ(rows.rows(), expected);
  for (int level : rows.levels()) EXPECT_EQ(level, 2);

  // Asked for again without the thread flag, the node prints plainly.
  ProfilerList::getInstance().getProfiler("worker", *frame, false);
  // A new collector starts empty, so its five rows come from the second report alone, although the
  // first collector is still registered.
  ProfilerRows again;
  root.printReport(0);
  ASSERT_EQ(again.rows().size(), 5u);
  EXPECT_EQ(again.rows()[2], Row(2, "worker", "0.2500", "0", "inf"));
}

TEST(Profiler, MarkedRowsTakeTheLastIndentStep) {
  Profiler root("r");
  Profiler* a = root.getProfiler("a");
  Profiler* b = a->getProfiler("b");
  // Two levels below the first row, c would have 4 blanks as a plain row. Marked, it has 2 blanks
  // and then the two stars, so its name still starts in the same column.
  Profiler* c = ProfilerList::getInstance().getProfiler("c", *b, true);
  c->addElapsedTime(1000);
  c->increaseCallCount();
  ProfilerRows rows;
  root.printReport(0);
  ASSERT_EQ(rows.rows().size(), 3u);
  EXPECT_EQ(rows.rows()[2], MarkedRow(2, "c", "1.0000", "1", "1.0000"));
}

TEST(Profiler, ResetKeepsNodesAndZeroesThem) {
  Profiler root("r");
  Profiler* a = root.getProfiler("a");
  a->addElapsedTime(1500);
  a->increaseCallCount();
  a->getProfiler("b")->addElapsedTime(7);
  root.reset();
  // Callers may hold node pointers across a reset, so the same node must come back and not a new
  // one of the same name.
  EXPECT_EQ(root.getProfiler("a"), a);
  ProfilerRows rows;
  root.printReport(0);
  // Time and count are both 0 after the reset, and 0 / 0 prints as nan; inf needs a total above 0.
  EXPECT_EQ(rows.rows(), (std::vector<std::string>{Row(0, "a", "0.0000", "0", "nan"), Row(2, "b", "0.0000", "0", "nan")}));
}

TEST(Profiler, RowsStopElevenLevelsDown) {
  Profiler root("r");
  Profiler* n = &root;
  // Builds one chain of twelve nodes, level0 to level11, each the child of the one before.
  for (int i = 0; i < 12; ++i) n = n->getProfiler("level" + std::to_string(i));
  ProfilerRows rows;
  root.printReport(0);
  const auto r = rows.rows();
  ASSERT_EQ(r.size(), 11u);
  // The first row has no indent, so the eleventh has 10 * 2 = 20 blanks before the 7 characters of
  // its name. The row for level11 is left out.
  EXPECT_EQ(r.back().substr(0, 20 + 7), std::string(20, ' ') + "level10");
}

TEST(Profiler, ChildrenByNameInByteOrder) {
  Profiler root;
  EXPECT_STREQ(root.name(), "NoName");
  Profiler* b = root.getProfiler("b");
  root.getProfiler("ab");
  root.getProfiler("a");
  root.getProfiler("B");
  EXPECT_EQ(root.getProfiler("b"), b);
  EXPECT_EQ(b->parent(), &root);
  ProfilerRows rows;
  root.printReport(0);
  std::vector<std::string> names;
  // The rows are all at the top level and these names contain no blanks, so the text up to the
  // first blank is the name.
  for (const auto& r : rows.rows()) names.push_back(r.substr(0, r.find(' ')));
  // Order of creation plays no part: capital B has a lower byte value than the small letters, and
  // a comes before ab because it is its prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(Profiler, LongNamesAreCut) {
  const std::string longName(300, 'x');
  Profiler p(longName);
  // Of the 300 characters the first 259 are kept, and the longer name is accepted without an
  // error.
  EXPECT_EQ(std::string(p.name()), std::string(259, 'x'));
}

TEST(Profiler, ActiveNodeIsPerThread) {
  Profiler mine("mine");
  mine.setActiveNode();
  // Starts as a non-null pointer, so the null seen below must really have come from the other
  // thread.
  Profiler* seen = &mine;
  std::thread([&] { seen = Profiler::GET_ACTIVE_NODE(); }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(Profiler::GET_ACTIVE_NODE(), &mine);
  // The active pointer would otherwise outlive the local node it points to and be met by later
  // tests on this thread.
  Profiler::SET_ACTIVE_NODE(nullptr);
  EXPECT_EQ(Profiler::GET_ACTIVE_NODE(), nullptr);
}

TEST(ProfilerList, ThreadsWithoutActiveNodeShareTheSecondaryNode) {
  ProfilerList& list = ProfilerList::getInstance();
  // Looking a name up creates the node if it is absent, so this works whether or not a thread has
  // needed it before.
  Profiler* secondary = list.root().getProfiler("Secondary (unknown) thread(s)");
  Profiler* first = nullptr;
  Profiler* second = nullptr;
  Profiler* active = nullptr;
  std::thread([&] {
    first = list.getProfiler("unknown-thread-work");
    // Asking the list for a node also gives a thread that had no active node one of its own, the
    // secondary node.
    active = Profiler::GET_ACTIVE_NODE();
  }).join();
  // The first thread has been joined already, so this one starts afresh with no active node and
  // must arrive at the same place.
  std::thread([&] { second = list.getProfiler("unknown-thread-work"); }).join();
  EXPECT_EQ(active, secondary);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->parent(), secondary);
  EXPECT_EQ(first->threadLevel(), secondary->threadLevel());
}

// The singleton's creation needs a process where it does not exist yet.
TEST(ProfilerListDeathTest, CreatorGetsRootAndEmptyReportIsTheHeader) {
  // The threadsafe style runs the test binary anew for the child process. A plain fork would
  // inherit a singleton that earlier tests had created.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Checks made in the child reach the parent only through its exit code, so all conditions are
  // folded into 0 or 1 and the details go to stderr. The header is printed to standard output and
  // not to the log channel, which is why the collector must stay empty.
  EXPECT_EXIT(
      {
        const bool nullBefore = Profiler::GET_ACTIVE_NODE() == nullptr;
        ProfilerList& list = ProfilerList::getInstance();
        const bool rootAfter = Profiler::GET_ACTIVE_NODE() == &list.root();
        ProfilerRows rows;
        testing::internal::CaptureStdout();
        list.printReport();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string header = "\n\t" + Left("Name", 40) + Right("Total Time (ms)", 25) +
                                   Right("Call Count", 13) + Right("Avg. Time (ms)", 16) + "\n";
        std::fprintf(stderr, "null before %d, root after %d, rows %zu, header %s\n", nullBefore, rootAfter,
                     rows.rows().size(), out == header ? "ok" : out.c_str());
        std::exit(nullBefore && rootAfter && rows.rows().empty() && out == header ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProfilerConcurrent, ThreadsFindOneNodeAndAddUp) {
  ProfilerList& list = ProfilerList::getInstance();
  Profiler parent("parent");
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<Profiler*> seen{nullptr};
  std::atomic<bool> same{true};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Half of the threads pass the thread flag and half do not, so the flag changes under way
        // while the node found must stay the same.
        Profiler* n = list.getProfiler("shared", parent, t % 2 == 0);
        Profiler* expected = nullptr;
        // The first thread to get here stores its pointer. For the others the exchange fails and
        // loads the stored pointer into expected, which must equal their own.
        if (!seen.compare_exchange_strong(expected, n) && expected != n) same = false;
        n->getProfiler("child" + std::to_string(i % 5))->increaseCallCount();
        n->addElapsedTime(3);
        n->increaseCallCount();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(same);
  Profiler* shared = parent.getProfiler("shared");
  EXPECT_EQ(shared->callCount(), kThreads * kRounds);
  EXPECT_EQ(shared->totalTime(), uint64_t(3) * kThreads * kRounds);
  int childCalls = 0;
  for (int i = 0; i < 5; ++i) childCalls += shared->getProfiler("child" + std::to_string(i))->callCount();
  // Each thread calls every child 2000 / 5 = 400 times, so a child counts 3200 and the five
  // together 16000. A child created twice or a lost increment would make the sum smaller.
  EXPECT_EQ(childCalls, kThreads * kRounds);
}
