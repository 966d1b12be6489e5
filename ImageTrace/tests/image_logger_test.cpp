// Image logger: record contents, callback order, the shared pixels, the lazy prettifier, threads.
#include "ImageLogger.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the logger by registering lambdas that note what a record holds, logging small images and
// comparing the notes. Every test that logs builds its own ImageLogger, so no callback carries
// over to another test; the camera id belongs to the thread instead, so tests that set one do it
// on threads of their own. Seen keeps pixel addresses, not pixels: equal addresses show that a
// buffer is shared.
struct Seen {
  int id, level;
  std::string name;
  const uchar* raw;
  const uchar* pretty;
};

}  // namespace

TEST(ImageLogger, GlobalLogger) { EXPECT_EQ(&GetImageLogger(), &gVmoImageLogger); }

TEST(ImageLogger, CallbacksSeeOneRecordInRegistrationOrder) {
  ImageLogger logger;
  std::vector<std::pair<int, Seen>> calls;
  // k is captured by value, so each callback reports its own number, while calls is shared and
  // keeps the order they ran in.
  for (int k = 0; k < 2; ++k)
    logger.RegisterCallback([&calls, k](ImageLoggerData& d) {
      calls.push_back({k, {d.Id(), d.Level(), d.Name(), d.rRaw().data, d.rPretty().data}});
    });
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  logger.Log(5, "mask", image);
  ASSERT_EQ(calls.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(calls[k].first, k);
    // The test thread never calls SetCamId, so the id is 0 whatever tests ran before.
    EXPECT_EQ(calls[k].second.id, 0);
    EXPECT_EQ(calls[k].second.level, 5);
    EXPECT_EQ(calls[k].second.name, "mask");
    // No copy, and without a prettifier the pretty image is the raw one.
    EXPECT_EQ(calls[k].second.raw, image.data);
    EXPECT_EQ(calls[k].second.pretty, image.data);
  }
}

TEST(ImageLogger, PrettifierRunsOnceAndBothCallbacksShareItsResult) {
  ImageLogger logger;
  int runs = 0;
  std::vector<const uchar*> pretty;
  for (int k = 0; k < 2; ++k) logger.RegisterCallback([&](ImageLoggerData& d) { pretty.push_back(d.rPretty().data); });
  cv::Mat image(2, 2, CV_8UC1, cv::Scalar(9));
  logger.Log(1, "alpha", image, [&](const cv::Mat& m) {
    ++runs;
    cv::Mat out;
    // Doubles 9 to 18 in a newly allocated matrix, so the pretty address must differ from the
    // image's.
    m.convertTo(out, CV_8UC1, 2.0);
    return out;
  });
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(pretty.size(), 2u);
  EXPECT_EQ(pretty[0], pretty[1]);
  EXPECT_NE(pretty[0], image.data);
}

TEST(ImageLogger, EmptyPrettyResultIsAskedForAgain) {
  ImageLogger logger;
  int runs = 0;
  logger.RegisterCallback([](ImageLoggerData& d) {
    EXPECT_TRUE(d.rPretty().empty());
    EXPECT_TRUE(d.rPretty().empty());
  });
  logger.Log(0, "x", cv::Mat(1, 1, CV_8UC1), [&](const cv::Mat&) {
    ++runs;
    return cv::Mat();
  });
  // The one callback asks twice, and an empty result leaves nothing stored, so the prettifier runs
  // for both requests.
  EXPECT_EQ(runs, 2);
}

TEST(ImageLogger, CallbackWritesReachTheCallersPixels) {
  ImageLogger logger;
  // setTo fills the existing buffer without reallocating it, so the write lands in the pixels that
  // image refers to.
  logger.RegisterCallback([](ImageLoggerData& d) { d.rRaw().setTo(cv::Scalar(200)); });
  cv::Mat image(3, 3, CV_8UC1, cv::Scalar(0));
  logger.Log(0, "edit", image);
  EXPECT_EQ(cv::countNonZero(image == 200), 9);
}

TEST(ImageLogger, CameraIdIsPerThread) {
  ImageLogger logger;
  std::mutex m;
  std::map<std::string, int> ids;
  logger.RegisterCallback([&](ImageLoggerData& d) {
    std::lock_guard<std::mutex> lock(m);
    ids[d.Name()] = d.Id();
  });
  cv::Mat image(1, 1, CV_8UC1);
  std::thread a([&] {
    logger.Log(0, "a-before", image);
    gVmoImageLogger.SetCamId(3);  // any logger sets the thread's id
    logger.Log(0, "a-after", image);
  });
  // Joining a before b starts lets the system give b the finished thread's id; an id table keyed
  // by thread would then report 3 for b.
  a.join();
  std::thread b([&] { logger.Log(0, "b", image); });
  b.join();
  EXPECT_EQ(ids["a-before"], 0);
  EXPECT_EQ(ids["a-after"], 3);
  EXPECT_EQ(ids["b"], 0);
}

TEST(ImageLogger, SafeInitLogsPlaceholderOnlyWithoutCallbacks) {
  ImageLogger logger;
  logger.SafeInit();  // nobody to receive it
  std::vector<std::string> names;
  logger.RegisterCallback([&](ImageLoggerData& d) { names.push_back(d.Name()); });
  EXPECT_TRUE(names.empty());
  // With a callback registered SafeInit returns before logging; a placeholder would show up here
  // as "ImageLogger".
  logger.SafeInit();
  EXPECT_TRUE(names.empty());
}

TEST(ImageLogger, FailuresPassThroughAndStopLaterCallbacks) {
  cv::Mat image(1, 1, CV_8UC1);
  {
    ImageLogger logger;
    int before = 0, after = 0;
    logger.RegisterCallback([&](ImageLoggerData&) { ++before; });
    // Registration accepts an empty function and only the call throws, so the first callback has
    // run and the third has not when Log exits.
    logger.RegisterCallback(ImageLogger::Callback());
    logger.RegisterCallback([&](ImageLoggerData&) { ++after; });
    EXPECT_THROW(logger.Log(0, "x", image), std::bad_function_call);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
  }
  {
    ImageLogger logger;
    logger.RegisterCallback([](ImageLoggerData&) { throw std::runtime_error("viewer gone"); });
    EXPECT_THROW(logger.Log(0, "x", image), std::runtime_error);
  }
}

TEST(ImageLoggerConcurrent, SeveralThreadsReachEveryCallback) {
  ImageLogger logger;
  constexpr int kCallbacks = 3, kThreads = 6, kLogs = 300;
  // counts[callback][thread]
  std::vector<std::vector<std::atomic<int>>> counts(kCallbacks);
  // Atomics can be neither copied nor moved, so each row is built at full size and moved in as a
  // whole.
  for (auto& c : counts) c = std::vector<std::atomic<int>>(kThreads);
  std::atomic<int> wrongId{0}, late{0};
  for (int k = 0; k < kCallbacks; ++k)
    logger.RegisterCallback([&, k](ImageLoggerData& d) {
      // Keeps the closing "after" record out of the tallies; its id 0 would not match 100 + 0.
      if (d.Name() != "frame") return;
      const int t = d.Level();
      // Level, id and pixel all encode the thread: thread 2 must show level 2, id 102 and pixel 2,
      // so a record mixing two threads' values is counted as wrong.
      if (d.Id() != 100 + t || d.rRaw().at<int>(0, 0) != t) ++wrongId;
      counts[k][t].fetch_add(1);
    });
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      logger.SetCamId(100 + t);
      cv::Mat image(1, 1, CV_32SC1, cv::Scalar(t));
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kLogs; ++i) logger.Log(t, "frame", image);
    });
  // Registration overlapping the logging.
  std::thread registrar([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) logger.RegisterCallback([&](ImageLoggerData&) { late.fetch_add(1); });
  });
  go = true;
  for (auto& th : threads) th.join();
  registrar.join();
  EXPECT_EQ(wrongId.load(), 0);
  // These callbacks were registered before any thread started, so none may miss a record, even
  // while the registrar replaces the list: 300 for each pair.
  for (int k = 0; k < kCallbacks; ++k)
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[k][t].load(), kLogs) << k << "," << t;
  // Only an upper bound, 20 * 6 * 300 = 36000, because how many records each late callback catches
  // depends on timing.
  EXPECT_LE(late.load(), 20 * kThreads * kLogs);
  // Every late callback receives what is logged after its registration.
  const int lateBefore = late.load();
  logger.Log(0, "after", cv::Mat(1, 1, CV_32SC1, cv::Scalar(0)));
  EXPECT_EQ(late.load() - lateBefore, 20);
}
