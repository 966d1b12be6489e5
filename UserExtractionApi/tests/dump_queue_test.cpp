// Recording queue: order, the byte budget under a slow writer, and waits that a stop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dump/DumpQueue.h"

using vmo::DumpQueue;
using vmo::HetMem;
using vmo::PlaneMap;

namespace {

// The tag is stored in one byte of "MODE", so it survives the queue only for values from 0 to 255;
// bytes sets the size of the picture plane.
PlaneMap Entry(int tag, int bytes = 1024) {
  HetMem plane(bytes, 1, HetMem::FMT_8UC1);
  plane.Mat().setTo(tag & 0xff);
  HetMem mode(1, 1, HetMem::FMT_8UC1);
  *mode.ptr() = static_cast<uint8_t>(tag);
  return PlaneMap{{"BGR", plane}, {"MODE", mode}};
}

int Tag(const PlaneMap& e) { return *e.at("MODE").ptr(); }

}  // namespace

TEST(DumpQueueConcurrent, SlowWriterKeepsTheQueueWithinItsBudget) {
  // Measuring an entry with the queue's own accounting makes the budget exactly four entries.
  const uint64_t entryBytes = DumpQueue::BytesOf(Entry(0));
  DumpQueue queue(entryBytes * 4);
  std::atomic<bool> running{true};
  std::vector<int> popped;
  std::thread writer([&] {
    while (popped.size() < 100) {
      auto e = queue.Pop(running);
      ASSERT_TRUE(e);
      popped.push_back(Tag(*e));
      // A pause after every tenth entry lets the producer fill the budget, so that some Push has
      // to wait.
      if (popped.size() % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int waits = 0;
  for (int i = 0; i < 100; ++i) {
    bool waited = false;
    ASSERT_TRUE(queue.Push(Entry(i), running, &waited));
    waits += waited;
  }
  // popped belongs to the writer thread until this join; reading it earlier would be a race.
  writer.join();
  ASSERT_EQ(popped.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(popped[i], i);
  EXPECT_LE(queue.peakBytes(), entryBytes * 4);
  EXPECT_LE(queue.peakDepth(), 4u);
  EXPECT_GT(waits, 0);
}

TEST(DumpQueueConcurrent, StopEndsEveryWait) {
  DumpQueue queue(1);  // one entry fills it
  std::atomic<bool> running{true};
  ASSERT_TRUE(queue.Push(Entry(1), running));
  // -1 means Push has not returned, which keeps waiting apart from a refusal, 0.
  std::atomic<int> pushResult{-1};
  std::thread capture([&] { pushResult = queue.Push(Entry(2), running) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pushResult.load(), -1);  // still waiting for room
  // The flag must change before the wake-up, or the woken thread would find it still set and wait
  // again.
  running = false;
  queue.WakeAll();
  capture.join();
  EXPECT_EQ(pushResult.load(), 0);
  // The refused entry was not queued; only the first remains.
  EXPECT_EQ(queue.size(), 1u);

  // A writer waiting on an empty queue leaves with nothing once stopped.
  queue.Clear();
  std::atomic<bool> live{true};
  std::atomic<bool> gotNothing{false};
  std::thread writer([&] { gotNothing = !queue.Pop(live).has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  live = false;
  queue.WakeAll();
  writer.join();
  EXPECT_TRUE(gotNothing.load());
}

// An entry above the whole budget must be admitted to an empty queue, since waiting for room would
// never end.
TEST(DumpQueue, OversizedEntryStillPassesAlone) {
  DumpQueue queue(10);
  std::atomic<bool> running{true};
  ASSERT_TRUE(queue.Push(Entry(5, 4096), running));
  auto e = queue.Pop(running);
  ASSERT_TRUE(e);
  EXPECT_EQ(Tag(*e), 5);
}
