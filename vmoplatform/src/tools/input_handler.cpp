// vmo::InputHandler: one-byte reads of standard input and the polled reader thread.
#include "tools/input_handler.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "utils/os.h"

namespace vmo {

namespace {

constexpr int kEsc = 27;
constexpr int kStopped = -2;
constexpr int kSliceMs = 50;

// Unbuffered reads, so a character is never held back in a stdio buffer where poll cannot see it.
int ReadByte() {
  unsigned char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;  // end of input or an error
  }
}

int MapEscape(int c) { return c == kEsc ? InputHandler::kEscapeKey : c; }

}  // namespace

InputHandler::InputHandler(int mode) : blocking_(mode == Blocking) {}

InputHandler::~InputHandler() {
  if (running_ || reader_.joinable()) Close();
}

bool InputHandler::Init() {
  if (running_ || reader_.joinable()) return false;
  running_ = true;
  if (!blocking_) reader_ = std::thread([this] {
    vmo::os::NameCurThread("Key Reader");
    ReadInput();
  });
  return true;
}

bool InputHandler::Close() {
  running_ = false;
  wakeUp_.notify_all();
  if (reader_.joinable()) reader_.join();
  return true;
}

int InputHandler::PollForInput() {
  return blocking_ ? PollForInputBlocking() : PollForInputNonBlocking();
}

int InputHandler::PollForInputBlocking() { return MapEscape(ReadByte()); }

int InputHandler::PollForInputNonBlocking() {
  int key;
  {
    // Taking the key and asking for the next one are one step, as the reader's storing a key and
    // ending the request are: apart, a request could follow a key not yet taken, and the reader's
    // next key would overwrite it.
    std::lock_guard<std::mutex> lk(keyMutex_);
    key = key_;
    key_ = -1;
    readRequested_ = true;
  }
  wakeUp_.notify_all();
  return key;
}

int InputHandler::ReadCharacter() { return ReadByte(); }

int InputHandler::GetKeyPressed() {
  std::lock_guard<std::mutex> lk(keyMutex_);
  return key_;
}

void InputHandler::SetKeyPressed(int key) {
  std::lock_guard<std::mutex> lk(keyMutex_);
  key_ = key;
}

int InputHandler::ReadCharacterWhileRunning() {
  while (running_) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) return ReadByte();  // data, end of input, or an error that read reports
  }
  return kStopped;
}

void InputHandler::ReadInput() {
  while (running_) {
    std::unique_lock<std::mutex> lk(requestMutex_);
    if (readRequested_) {
      const int c = ReadCharacterWhileRunning();
      if (c == kStopped) break;
      std::lock_guard<std::mutex> keyLock(keyMutex_);
      key_ = MapEscape(c);
      readRequested_ = false;
    } else {
      wakeUp_.wait_for(lk, std::chrono::milliseconds(kSliceMs));
    }
  }
}

}  // namespace vmo
