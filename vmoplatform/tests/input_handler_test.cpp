// Console key input, with standard input replaced by a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tools/input_handler.h"

namespace {

using namespace std::chrono_literals;

// Puts a pipe on standard input for the test's lifetime.
class StdinPipe {
public:
  StdinPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds_[0], STDIN_FILENO);
    ::close(fds_[0]);
  }
  ~StdinPipe() {
    CloseWriteEnd();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// Polls until a key arrives; the reader thread needs a moment to see the byte.
int PollUntilKey(vmo::InputHandler& h) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int key = -1;
  while ((key = h.PollForInput()) == -1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return key;
}

}  // namespace

TEST(InputHandlerConcurrent, KeysFromAPipe) {
  StdinPipe in;
  vmo::InputHandler h(vmo::InputHandler::NonBlocking);
  EXPECT_TRUE(h.Init());
  EXPECT_FALSE(h.Init()) << "a second reader must not start";

  // No typing: every poll returns -1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.PollForInput(), -1);
  EXPECT_EQ(h.GetKeyPressed(), -1);

  in.Send("\x1b");
  EXPECT_EQ(PollUntilKey(h), 1027);
  in.Send("a\n");
  EXPECT_EQ(PollUntilKey(h), 'a');
  EXPECT_EQ(PollUntilKey(h), '\n');

  EXPECT_TRUE(h.Close());
  // The Esc byte read directly stays 27.
  in.Send("\x1b");
  EXPECT_EQ(h.ReadCharacter(), 27);
}

// Keys typed faster than they are polled come one a poll, none lost or overwritten.
TEST(InputHandlerConcurrent, KeysTypedAheadArriveInOrder) {
  StdinPipe in;
  vmo::InputHandler h(vmo::InputHandler::NonBlocking);
  ASSERT_TRUE(h.Init());
  std::string typed;
  for (int i = 0; i < 400; ++i) typed += static_cast<char>('a' + i % 26);
  in.Send(typed);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (got.size() < typed.size() && std::chrono::steady_clock::now() < deadline) {
    const int key = h.PollForInput();  // as fast as a caller may poll
    if (key != -1) got += static_cast<char>(key);
  }
  EXPECT_EQ(got, typed);
}

TEST(InputHandlerConcurrent, SetKeyPressedIsPolledOnce) {
  StdinPipe in;
  vmo::InputHandler h(vmo::InputHandler::NonBlocking);
  ASSERT_TRUE(h.Init());
  EXPECT_EQ(h.PollForInput(), -1);
  h.SetKeyPressed(5);
  EXPECT_EQ(h.GetKeyPressed(), 5);
  EXPECT_EQ(h.PollForInput(), 5);
  EXPECT_EQ(h.PollForInput(), -1);
}

TEST(InputHandlerConcurrent, CloseEndsAWaitingRead) {
  StdinPipe in;  // open and silent: the reader waits for a key that never comes
  auto h = std::make_unique<vmo::InputHandler>(vmo::InputHandler::NonBlocking);
  ASSERT_TRUE(h->Init());
  std::this_thread::sleep_for(20ms);  // let the reader reach its read
  auto closed = std::async(std::launch::async, [&] { return h->Close(); });
  ASSERT_EQ(closed.wait_for(20s), std::future_status::ready) << "Close hangs on the reader";
  EXPECT_TRUE(closed.get());
  // Running again after a Close starts a new reader.
  EXPECT_TRUE(h->Init());
  in.Send("z");
  EXPECT_EQ(PollUntilKey(*h), 'z');
  h.reset();  // the destructor closes
}

TEST(InputHandlerConcurrent, EndOfInputReadsAsNoKey) {
  StdinPipe in;
  in.CloseWriteEnd();
  vmo::InputHandler h(vmo::InputHandler::NonBlocking);
  ASSERT_TRUE(h.Init());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(h.PollForInput(), -1);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(h.Close());
}

TEST(InputHandler, BlockingModeReadsOnTheCallersThread) {
  StdinPipe in;
  vmo::InputHandler h(vmo::InputHandler::Blocking);
  EXPECT_TRUE(h.Init());
  in.Send("\x1bq\x1b");
  EXPECT_EQ(h.PollForInput(), 1027);
  EXPECT_EQ(h.PollForInputBlocking(), 'q');
  EXPECT_EQ(h.ReadCharacter(), 27);
  in.CloseWriteEnd();
  EXPECT_EQ(h.PollForInput(), -1);
  EXPECT_TRUE(h.Close());
  // Any mode value but 1 is non-blocking.
  vmo::InputHandler other(7);
  EXPECT_EQ(other.PollForInput(), -1);
}
