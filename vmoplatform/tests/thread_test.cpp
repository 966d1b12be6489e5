// Looping worker thread, buffer slots and the POSIX thread class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/buffer_helper.h"
#include "tools/posix_thread.h"
#include "tools/thread.h"

namespace {

using namespace std::chrono_literals;

struct Counts {
  std::atomic<int> init{0}, loop{0}, finish{0};
  std::atomic<bool> initDone{false};
};

// Init sleeps so a waiter that does not wait would see initDone still false.
class SlowInit : public vmo::ThreadRunnable {
public:
  explicit SlowInit(Counts& c, bool throwInInit = false) : c_(c), throw_(throwInInit) {}
  void Init() override {
    c_.initDone = false;
    std::this_thread::sleep_for(50ms);
    ++c_.init;
    if (throw_) throw std::runtime_error("no device");
    c_.initDone = true;
  }
  void Loop() override {
    ++c_.loop;
    std::this_thread::sleep_for(1ms);
  }
  int Finish() override { return ++c_.finish; }

private:
  Counts& c_;
  bool throw_;
};

}  // namespace

TEST(ThreadConcurrent, StartupHandshakeStopTwiceAndRunAgain) {
  Counts c;
  vmo::Thread t(std::make_unique<SlowInit>(c));
  t.WaitForInit();
  EXPECT_TRUE(c.initDone);
  EXPECT_EQ(c.init, 1);
  t.WaitForInit();  // returns at once on the same run
  while (c.loop == 0) std::this_thread::sleep_for(1ms);

  t.Stop();
  EXPECT_EQ(c.finish, 1);
  const int loops = c.loop;
  t.Stop();  // nothing left to stop
  EXPECT_EQ(c.finish, 1);
  EXPECT_EQ(c.loop, loops);
  t.WaitForInit();  // not running: must not hang

  EXPECT_EQ(t.Run(), 0);
  t.WaitForInit();
  EXPECT_EQ(c.init, 2);
  EXPECT_TRUE(c.initDone);
}

TEST(ThreadConcurrent, RunWhileRunningIsRefused) {
  Counts c;
  {
    vmo::Thread t(std::make_unique<SlowInit>(c));
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.Run(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PLATFROM Warning:"), std::string::npos);
    t.WaitForInit();
  }  // the destructor stops it
  EXPECT_EQ(c.init, 1);
  EXPECT_EQ(c.finish, 1);
}

TEST(ThreadConcurrent, FailingInitWakesWaitersAndEndsTheRun) {
  Counts c;
  vmo::Thread t(std::make_unique<SlowInit>(c, true));
  t.WaitForInit();
  EXPECT_EQ(c.init, 1);
  t.Stop();
  EXPECT_EQ(c.loop, 0);
  EXPECT_EQ(c.finish, 1);
}

namespace {

class Pool : public vmo::BufferManagerBase {
public:
  vmo::BufferHelper* GetFreeBuffer() override { return nullptr; }
  void ReleaseBuffer(uint32_t index) override { released.push_back(index); }
  std::vector<uint32_t> released;
};

class ResettingBuffer : public vmo::BufferHelper {
public:
  int resets = 0;

protected:
  void PrepareRelease() override { ++resets; }
};

}  // namespace

TEST(BufferHelper, SlotGoesBackOnce) {
  Pool pool;
  {
    ResettingBuffer b;
    b.ConfigBuffer(3, &pool);
    b.MarkUsed();
    EXPECT_TRUE(b.IsUsed());
    b.MarkFree();
    EXPECT_FALSE(b.IsUsed());
  }
  EXPECT_EQ(pool.released, std::vector<uint32_t>{3});  // the destructor gave it back

  pool.released.clear();
  {
    ResettingBuffer b;
    b.ConfigBuffer(5, &pool);
    b.Release();
    EXPECT_EQ(b.resets, 1);
    testing::internal::CaptureStdout();
    b.Release();  // already given back: warns, gives nothing
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PLATFROM Warning:"), std::string::npos);
    EXPECT_EQ(b.resets, 1);
    b.ConfigBuffer(6, &pool);  // the pool hands it out again
  }
  EXPECT_EQ(pool.released, (std::vector<uint32_t>{5, 6}));
}

TEST(BufferHelper, ReleaseWithoutPoolWarnsOnce) {
  ResettingBuffer b;
  testing::internal::CaptureStdout();
  b.Release();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string warning =
      "You're releasing a buffer without a buffer manager, make sure that this is what you "
      "intended\n";
  EXPECT_EQ(out.rfind("PLATFROM Warning: ", 0), 0u) << out;
  EXPECT_NE(out.find(":Release() " + warning), std::string::npos) << out;
  EXPECT_EQ(out.find("PLATFROM", 1), std::string::npos) << "printed more than once";
  EXPECT_EQ(b.resets, 0);
}

namespace {
struct Gate {
  std::mutex m;
  std::atomic<bool> open{false};
  std::atomic<bool> mayAsk{true};  // held back where the test fixes the order of first queries
  std::atomic<unsigned long> ownId{0};
};
void WaitForGate(void* p) {
  auto* g = static_cast<Gate*>(p);
  while (!g->mayAsk) std::this_thread::sleep_for(1ms);
  g->ownId = vmo::PosixThread::this_thread_id();
  while (!g->open) std::this_thread::sleep_for(1ms);
}
}  // namespace

TEST(PosixThreadConcurrent, NumbersJoinAndDetach) {
  Gate g1, g2;
  static Gate g3;  // outlives the detached thread
  // The threads ask for their own numbers only after this thread has numbered them.
  g1.mayAsk = false;
  g2.mayAsk = false;
  vmo::PosixThread a(&WaitForGate, &g1);
  vmo::PosixThread b(&WaitForGate, &g2);
  ASSERT_TRUE(a.joinable());
  ASSERT_TRUE(b.joinable());
  // Numbers follow the order of the first query.
  const unsigned long na = a.get_id();
  const unsigned long nb = b.get_id();
  const unsigned long self = vmo::PosixThread::this_thread_id();
  EXPECT_EQ(nb, na + 1);
  EXPECT_EQ(self, na + 2);
  EXPECT_EQ(a.get_id(), na);
  EXPECT_EQ(vmo::PosixThread::this_thread_id(), self);
  g1.mayAsk = true;
  g2.mayAsk = true;

  while (g1.ownId == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(g1.ownId, na);  // the thread sees its own number

  g1.open = true;
  a.join();
  EXPECT_FALSE(a.joinable());
  EXPECT_EQ(a.get_id(), 0u);
  a.join();  // joined already: nothing to do

  vmo::PosixThread c(&WaitForGate, &g3);
  c.detach();
  EXPECT_FALSE(c.joinable());
  EXPECT_EQ(c.get_id(), 0u);
  g3.open = true;

  // A thread whose function has returned is no longer joinable but is still reaped by join.
  g2.open = true;
  while (b.joinable()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(b.get_id(), 0u);
  b.join();

  EXPECT_GE(vmo::PosixThread::hardware_concurrency(), 1u);
}

TEST(PosixThreadConcurrent, FinishedThreadIsReapedByTheDestructor) {
  std::atomic<int> ran{0};
  {
    vmo::PosixThread t([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &ran);
    while (t.joinable()) std::this_thread::sleep_for(1ms);
  }  // no join: the destructor reaps it instead of leaking the thread
  EXPECT_EQ(ran, 1);
}

TEST(PosixThreadDeathTest, DestroyingARunningThreadEndsTheProcess) {
  EXPECT_DEATH(
      {
        Gate g;
        vmo::PosixThread t(&WaitForGate, &g);
      },
      "");
}
