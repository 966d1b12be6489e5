// Console key presses from standard input, read on the caller's thread or polled from a reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vmo {

class InputHandler {
public:
  enum BlockingMode { NonBlocking = 0, Blocking = 1 };
  // The Esc key's code as the polls report it.
  static constexpr int kEscapeKey = 1027;

  // Only 1 selects blocking mode.
  explicit InputHandler(int mode);
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;
  ~InputHandler();

  // Starts the reader in non-blocking mode. False (nothing started) while already running.
  bool Init();
  // Stops and joins the reader; a reader waiting for a character stops within about 50 ms.
  bool Close();

  int PollForInput();
  // One character from standard input, waiting for it; Esc as 1027, -1 at the end of input.
  int PollForInputBlocking();
  // The character read since the previous poll (Esc as 1027), or -1; asks the reader for the next.
  int PollForInputNonBlocking();
  // One character from standard input, unchanged (Esc stays 27); -1 at the end of input.
  int ReadCharacter();
  int GetKeyPressed();
  void SetKeyPressed(int key);
  // The reader thread's loop.
  void ReadInput();

private:
  // Waits for one character in slices while running; -2 when Close ended the wait.
  int ReadCharacterWhileRunning();

  int key_ = -1;
  std::atomic<bool> readRequested_{true};
  std::atomic<bool> running_{false};
  const bool blocking_;
  std::thread reader_;
  std::mutex requestMutex_;
  std::mutex keyMutex_;
  std::condition_variable wakeUp_;
};

}  // namespace vmo
