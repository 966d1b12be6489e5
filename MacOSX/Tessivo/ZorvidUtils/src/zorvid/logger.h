// Process-wide line logger of the virtual-camera classes: to a file, a callback or standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Zorvid {

class Logger {
public:
  using Callback = void (*)(void* userData, const char* data, size_t size);

  // Lines go to prefix + "-" + timeStamp() + "." + extension, opened on the first line. Once the
  // file holds the file limit, it becomes prefix-<time>.1.extension (replacing an older one) at
  // the end of a line and a new file is begun, so a run keeps at most two files.
  static void start(const std::string& prefix, const std::string& extension);
  // About two hours of a running camera's lines.
  static constexpr uint64_t kDefaultFileLimit = 5u << 20;
  // Bytes a log file may reach before it is rotated; 0 never rotates. Takes effect at once.
  static void setFileLimit(uint64_t bytes);
  // Every piece of every line goes to the callback: (user data, callback).
  static void start(const std::pair<void*, Callback>& callback);
  // Back to standard output.
  static void stop();

  // "[%Y-%m-%d %H:%M:%S.<ms>, <thread>] "
  static std::string header();
  // The same into `text` (at most kHeaderBytes with its end), without allocating; its length.
  static constexpr size_t kHeaderBytes = 80;
  static size_t header(char* text);
  // The current destination; call it with the line lock held (log/tlog do).
  static std::ostream& out();

  // One line: the header, a blank, then the arguments.
  template <typename... Args>
  static void log(const Args&... args) {
    // The header on the stack: some lines are written for every frame.
    char text[kHeaderBytes];
    const std::string_view head(text, header(text));
    if constexpr (sizeof...(Args) == 0)
      tlog(head);
    else
      tlog(head, " ", args...);
  }

  // One line of the arguments as they are, ended and flushed; lines never interleave.
  template <typename... Args>
  static void tlog(const Args&... args) {
    line(true, args...);
  }

  // A line like log()'s that stays in the buffer: it is written with the next flushed line, by
  // flush(), when the buffer is full or by flushHeld() once it is old enough. For lines that come
  // with every frame, which would otherwise cost a write each.
  template <typename... Args>
  static void logBuffered(const Args&... args) {
    char text[kHeaderBytes];
    const std::string_view head(text, header(text));
    line(false, head, " ", args...);
  }
  // Lines like logBuffered()'s, one per text, under one header and one hold of the lock (the entry
  // lines of a frame, which come together).
  static void logBufferedLines(std::initializer_list<std::string_view> texts) {
    char text[kHeaderBytes];
    const std::string_view head(text, header(text));
    LineLock lock;
    std::ostream& o = out();
    for (std::string_view t : texts) {
      put(o, head);
      put(o, " ");
      put(o, t);
      o.rdbuf()->sputc('\n');
    }
    holding();
  }
  // Writes out what logBuffered() left in the buffer.
  static void flush() {
    LineLock lock;
    out().flush();
    released();
  }
  // The same once the oldest line left in the buffer has waited `age`.
  static void flushHeld(std::chrono::milliseconds age);

private:
  // One whole line under the line lock: flushed, or left in the buffer to go with a later one.
  template <typename... Args>
  static void line(bool flushed, const Args&... args) {
    LineLock lock;
    std::ostream& o = out();
    (put(o, args), ...);
    if (flushed) {
      o << std::endl;
      released();
    } else {
      o.rdbuf()->sputc('\n');
      holding();
    }
  }
  // Text goes straight into the stream's buffer: lines of every frame are made of it.
  template <typename T>
  static void put(std::ostream& o, const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      const std::string_view text(value);
      o.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    } else {
      o << value;
    }
  }
  // A line waits in the buffer (noted since when, for the first), or none does; with the line lock held.
  static void holding();
  static void released();
  // Holds the logger's lock for one whole line.
  struct LineLock {
    LineLock();
    ~LineLock();
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
  };
};

}  // namespace Zorvid
