// The stream timer: its thread, its lock and its reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zorvid/logger.h"
#include "zorvid/tqk_helper.h"

namespace {

// Runs the stream timer on its real thread and checks its calls, its lock and its log output. The
// logger hands raw chunks to a callback that cuts them into lines and stores them through this
// pointer, so it must point at a live vector while the logger runs. The timer is stopped and
// destroyed first, then the logger, and only then are the lines read.
std::vector<std::string>* gLines = nullptr;
void collectLines(void*, const char* data, size_t size) {
  // Keeps an unfinished line between calls, since a chunk may end anywhere.
  static std::string pending;
  pending.append(data, size);
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
    gLines->push_back(pending.substr(0, nl));
}

TEST(TQKHelperTimerConcurrent, CallsUnderTheLockAndReportsEveryThirtyCalls) {
  std::vector<std::string> lines;
  gLines = &lines;
  Zorvid::Logger::start({nullptr, collectLines});
  std::mutex lock;
  int calls = 0;  // guarded by `lock`, as the timer's callback is
  {
    auto timer = TQKHelper::makeTimer(0.001, &lock, [&] { ++calls; });
    EXPECT_TRUE(timer->isRunning());
    EXPECT_EQ(timer->mutex(), &lock);
    for (int i = 0; i < 4000; ++i) {
      {
        std::lock_guard g(lock);
        if (calls >= 65) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TQKHelper::stopTimer(timer.get());
    EXPECT_FALSE(timer->isRunning());
  }  // joined here
  TQKHelper::stopTimer(nullptr);
  Zorvid::Logger::stop();
  std::lock_guard g(lock);
  ASSERT_GE(calls, 65);
  size_t reports = 0;
  for (const auto& l : lines)
    if (l.find("  Time to 30 frame ") != std::string::npos) ++reports;
  // Integer division: 65 calls make two reports, and the five left over make none.
  EXPECT_EQ(reports, size_t(calls / 30));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("  Tessivo Stream Thread"), std::string::npos);
  gLines = nullptr;
}

TEST(TQKHelperTimerConcurrent, ThrowingCallbackDoesNotEndTheProcess) {
  std::atomic<int> calls{0};
  testing::internal::CaptureStdout();
  {
    auto timer = TQKHelper::makeTimer(0.001, nullptr, [&] {
      // Counted before the throw, so a count of 2 shows that the thread went on after the first
      // exception.
      calls.fetch_add(1);
      throw std::runtime_error("boom");
    });
    while (calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("boom"), std::string::npos);
}

}  // namespace
