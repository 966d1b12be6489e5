#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "QdRenderFrame.h"
#include "RecordSettings.h"
#include "VideoSwitch.h"

namespace {

using namespace std::chrono_literals;

// Waits up to 5 s (wide: CI machines are slow and shared) for `done`.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One scripted read: a frame with this stamp and index, or a failed read.
struct Step {
  int64_t ts, idx;
  bool ok = true;
};

// An input that plays a script (then fails every read, or counts on when `endless`), tagging each
// frame's first byte with `marker`.
class FakeInput : public CVideoSwitchInputBase {
public:
  explicit FakeInput(CVideoSwitch* s, uint8_t marker = 1) : CVideoSwitchInputBase(s), marker_(marker) {}
  bool readFrame(QdRenderFrame** frame) override {
    std::lock_guard<std::mutex> g(lock);
    if (nullFrame) {
      switch_->returnFreeFrame(*frame);
      *frame = nullptr;
      return true;
    }
    Step s{0, 0, false};
    if (!script.empty()) {
      s = script.front();
      script.pop_front();
    } else if (endless) {
      s = {nextTs += 33, ++nextIdx};
    }
    if (!s.ok) return false;
    (*frame)->timeStamp = s.ts;
    (*frame)->index = s.idx;
    (*frame)->buffer[0] = marker_;
    return true;
  }
  bool init() override {
    ++inits;
    return true;
  }
  bool cleanup() override {
    ++cleanups;
    return true;
  }
  void flush() override { ++flushes; }
  void add(Step s) {
    std::lock_guard<std::mutex> g(lock);
    script.push_back(s);
  }

  std::mutex lock;
  std::deque<Step> script;
  bool endless = false;
  bool nullFrame = false;
  int64_t nextTs = 1000, nextIdx = 0;
  std::atomic<int> inits{0}, cleanups{0}, flushes{0};

private:
  uint8_t marker_;
};

struct Written {
  int64_t ts, idx;
  uint8_t marker;
};

// Records what it is given; `block()` holds writeFrame until `release()`.
class FakeOutput : public CVideoSwitchOutputBase {
public:
  explicit FakeOutput(IVideoSwitch* s) : CVideoSwitchOutputBase(s) {}
  void writeFrame(QdRenderFrame* f) override {
    std::unique_lock<std::mutex> g(lock_);
    gate_.wait(g, [this] { return !blocked_; });
    written_.push_back({f->timeStamp, f->index, f->buffer[0]});
  }
  bool init() override {
    ++inits;
    return initOk;
  }
  bool cleanup() override {
    ++cleanups;
    return true;
  }
  void block() {
    std::lock_guard<std::mutex> g(lock_);
    blocked_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> g(lock_);
    blocked_ = false;
    gate_.notify_all();
  }
  std::vector<Written> written() {
    std::lock_guard<std::mutex> g(lock_);
    return written_;
  }
  size_t count() { return written().size(); }

  bool initOk = true;
  std::atomic<int> inits{0}, cleanups{0};

private:
  std::mutex lock_;
  std::condition_variable gate_;
  bool blocked_ = false;
  std::vector<Written> written_;
};

class VideoSwitchTest : public testing::Test {
protected:
  void SetUp() override {
    FakeEngine::Registered();
    testing::internal::CaptureStdout();  // the settings may report a missing recordings folder
    settings = std::make_unique<CRecordSettings>();
    testing::internal::GetCapturedStdout();
    settings->encoderSettings().width = 64;
    settings->encoderSettings().height = 48;
    vs = std::make_unique<CVideoSwitch>();
    ASSERT_TRUE(vs->setSettings(settings.get()));
    input = std::make_unique<FakeInput>(vs.get());
    output = std::make_unique<FakeOutput>(vs.get());
    ASSERT_TRUE(vs->setInput("screen", input.get()));
    ASSERT_TRUE(vs->setOutput("live", output.get()));
    ASSERT_TRUE(vs->selectInput("screen"));
    ASSERT_TRUE(vs->selectOutput("live"));
  }
  void TearDown() override {
    output->release();
    vs->stop();
  }
  std::unique_ptr<CRecordSettings> settings;
  std::unique_ptr<CVideoSwitch> vs;
  std::unique_ptr<FakeInput> input;
  std::unique_ptr<FakeOutput> output;
};

TEST_F(VideoSwitchTest, StatesRunStopAndSettings) {
  EXPECT_EQ(vs->getState(), "stopped");
  EXPECT_TRUE(vs->stop());  // never ran: logged, still true
  EXPECT_EQ(vs->freePoolSize(), 5u);
  EXPECT_TRUE(vs->setSettings(settings.get()));  // a stopped switch keeps a pool of five
  EXPECT_EQ(vs->freePoolSize(), 5u);
  EXPECT_EQ(vs->getFrameWidth(), 64);
  EXPECT_EQ(vs->getFrameDepth(), 32);
  EXPECT_FALSE(vs->setInput("screen", input.get()));  // name taken
  CVideoSwitchInputBase* in = nullptr;
  ASSERT_TRUE(vs->getInput("screen", &in));
  EXPECT_EQ(in->name(), "screen");

  ASSERT_TRUE(vs->run());
  EXPECT_EQ(vs->getState(), "running");
  EXPECT_FALSE(vs->run());  // "Err: In wrong state running"
  EXPECT_FALSE(vs->setSettings(settings.get()));
  EXPECT_FALSE(vs->removeInput("screen"));
  EXPECT_TRUE(vs->stop());
  EXPECT_EQ(vs->getState(), "stopped");
  EXPECT_EQ(vs->freePoolSize(), 5u);  // every frame back in the pool
  EXPECT_EQ(input->inits, 1);
  EXPECT_EQ(input->cleanups, 1);
  EXPECT_EQ(output->cleanups, 1);
  EXPECT_TRUE(vs->stop());

  EXPECT_TRUE(vs->removeOutput("live"));
  EXPECT_EQ(vs->getCurOutputName(), "");
  EXPECT_FALSE(vs->run());  // no output
  EXPECT_EQ(vs->getState(), "stopped");
  EXPECT_EQ(input->cleanups, 2);  // the input that did start is cleaned up again
}

TEST_F(VideoSwitchTest, FrameRatePoolAndValidity) {
  EXPECT_FALSE(vs->setFrameRate({0, 1}));
  EXPECT_FALSE(vs->setFrameRate({30, 0}));
  EXPECT_FALSE(vs->setFrameRate({-30, -1}));
  EXPECT_EQ(vs->getFrameRate().num, 30);
  EXPECT_TRUE(vs->setFrameRate({15, 1}));
  EXPECT_EQ(vs->getFrameRate().num, 15);

  vs->returnFreeFrame(nullptr);  // "p is null"
  EXPECT_EQ(vs->freePoolSize(), 5u);

  QdRenderFrame f(2, 2, QdRenderFrame::ALPHA);
  const struct {
    int64_t ts, idx;
    bool valid;
    int64_t idxAfter;
  } cases[] = {{100, 5, true, 5},  {100, 6, false, 6},  // repeated time stamp
               {200, 0, false, 0}, {200, 5, false, 5},  // index 0, repeated index
               {50, 6, false, 6},                       // older time stamp
               {300, 2, true, 6}};                      // an older index is moved on
  for (const auto& c : cases) {
    f.timeStamp = c.ts;
    f.index = c.idx;
    EXPECT_EQ(vs->isValidFrame(&f, true), c.valid) << c.ts << "/" << c.idx;
    EXPECT_EQ(f.index, c.idxAfter);
  }
}

TEST_F(VideoSwitchTest, InvalidFramesAreCountedAndNotSent) {
  // Far apart, so that repeats of the first frame (+33 each) never reach the later stamps.
  input->add({1000, 1});
  input->add({1000, 2});  // repeated time stamp
  input->add({5000, 0});  // index 0
  input->add({9000, 3});
  ASSERT_TRUE(vs->run());
  auto sent = [&](int64_t ts) {
    for (const auto& x : output->written())
      if (x.ts == ts) return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return vs->invalidFrames() == 2 && sent(9000); }));
  EXPECT_TRUE(sent(1000));
  EXPECT_FALSE(sent(5000));
  input->nullFrame = true;  // success without a frame: invalid, never dereferenced
  ASSERT_TRUE(eventually([&] { return vs->invalidFrames() > 2; }));
  vs->stop();
  EXPECT_EQ(vs->freePoolSize(), 5u);
}

TEST_F(VideoSwitchTest, BlockedOutputDropsFramesAtTheInput) {
  input->endless = true;
  output->block();
  ASSERT_TRUE(vs->run());
  // One frame held by the output, four queued: then every pass finds the pool empty.
  ASSERT_TRUE(eventually([&] { return vs->droppedFrames() > 50; }));
  EXPECT_EQ(vs->freePoolSize(), 0u);
  EXPECT_EQ(vs->readyQueueSize(), 4u);
  vs->updateStats();
  output->release();
  vs->stop();
  EXPECT_EQ(vs->freePoolSize(), 5u);
}

TEST_F(VideoSwitchTest, StalledInputRepeatsTheLastFrameThenSendsTheNextAtOnce) {
  input->add({5000, 1});
  ASSERT_TRUE(vs->run());
  ASSERT_TRUE(eventually([&] { return output->count() >= 4; }));
  {
    auto w = output->written();
    for (size_t i = 1; i < w.size(); ++i) {
      EXPECT_EQ(w[i].ts, w[i - 1].ts + 33);
      EXPECT_EQ(w[i].idx, w[i - 1].idx + 1);
    }
  }
  input->add({5010, 2});  // real, but older than the repeats' stamps
  ASSERT_TRUE(eventually([&] {
    auto w = output->written();
    for (size_t i = 1; i < w.size(); ++i)
      if (w[i].ts == w[i - 1].ts + 1) return true;
    return false;
  }));
  vs->stop();
  // The real frame went out as soon as it came: one above the last repeat, not 33 ms later.
  const auto w = output->written();
  size_t real = 0;
  for (size_t i = 1; i < w.size(); ++i)
    if (w[i].ts == w[i - 1].ts + 1) real = i;
  ASSERT_GT(real, 0u);
  EXPECT_EQ(w[real].idx, w[real - 1].idx + 1);
  for (size_t i = 1; i < w.size(); ++i) {
    EXPECT_GT(w[i].ts, w[i - 1].ts);
    EXPECT_GT(w[i].idx, w[i - 1].idx);
  }
}

TEST_F(VideoSwitchTest, SwitchingInputRestartsOnlyTheInputThread) {
  FakeInput second(vs.get(), 2);
  second.endless = true;
  second.nextTs = 100000;
  ASSERT_TRUE(vs->setInput("other", &second));
  EXPECT_FALSE(vs->switchToInput("other"));  // not running
  input->endless = true;
  ASSERT_TRUE(vs->run());
  ASSERT_TRUE(eventually([&] { return output->count() >= 2; }));
  EXPECT_FALSE(vs->switchToInput("nobody"));
  ASSERT_TRUE(vs->selectInput("other"));  // running: a switch
  EXPECT_EQ(vs->getCurInputName(), "other");
  EXPECT_EQ(input->flushes, 1);
  EXPECT_EQ(input->cleanups, 1);
  EXPECT_EQ(second.inits, 1);
  ASSERT_TRUE(eventually([&] {
    for (const auto& x : output->written())
      if (x.marker == 2) return true;
    return false;
  }));
  EXPECT_EQ(output->inits, 1);
  vs->stop();
  EXPECT_EQ(second.cleanups, 1);
}

TEST_F(VideoSwitchTest, ConcurrentRunSwitchStopCycles) {
  FakeInput second(vs.get(), 2);
  ASSERT_TRUE(vs->setInput("other", &second));
  input->endless = second.endless = true;
  second.nextTs = 1000000;
  second.nextIdx = 100000;
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(vs->selectInput(cycle % 2 ? "other" : "screen"));
    ASSERT_TRUE(vs->run());
    const size_t before = output->count();
    ASSERT_TRUE(eventually([&] { return output->count() > before; }));
    ASSERT_TRUE(vs->switchToInput(cycle % 2 ? "screen" : "other"));
    vs->updateStats();
    vs->printQueuesLen();
    ASSERT_TRUE(vs->stop());
    EXPECT_EQ(vs->freePoolSize(), 5u);
  }
}

}  // namespace
