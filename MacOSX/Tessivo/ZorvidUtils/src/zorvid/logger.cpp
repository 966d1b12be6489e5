// Logger destinations, the line header and the owner-only, symlink-safe log file.
#include "zorvid/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>

#include "zorvid/utils.h"

namespace Zorvid {
namespace {

// Buffered writes to a file descriptor; a line is written out on flush.
class FileBuf : public std::streambuf {
public:
  FileBuf() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FileBuf() override { close(); }

  bool isOpen() const { return fd_ >= 0; }

  // The name usually lives in a shared folder such as /tmp: never follow a link planted there,
  // create the file for its owner only, and write only into a regular file of our own.
  bool open(const std::string& fileName) {
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    name_ = fileName;
    written_ = static_cast<uint64_t>(st.st_size);
    return true;
  }

  void setLimit(uint64_t bytes) { limit_ = bytes; }

  void close() {
    if (fd_ < 0) return;
    flushBuffer();
    ::close(fd_);  // a failed close is of no consequence to the caller
    fd_ = -1;
    setp(buffer_, buffer_ + sizeof buffer_);
  }

protected:
  int_type overflow(int_type c) override {
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  // A line ends with a sync: the only place a file is rotated, so no line is split across two.
  int sync() override {
    const bool ok = flushBuffer();
    if (limit_ > 0 && written_ >= limit_) rotate();
    return ok ? 0 : -1;
  }

private:
  bool flushBuffer() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    bool ok = true;
    while (left > 0 && fd_ >= 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }

  // "name.log" becomes "name.1.log", replacing the older one, and "name.log" begins again. When the
  // rename fails the file goes on growing rather than lose lines.
  void rotate() {
    const size_t slash = name_.rfind('/');
    const size_t dot = name_.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string older = hasExtension ? name_.substr(0, dot) + ".1" + name_.substr(dot) : name_ + ".1";
    if (::rename(name_.c_str(), older.c_str()) != 0) return;
    const std::string name = name_;
    ::close(fd_);
    fd_ = -1;
    open(name);
  }

  int fd_ = -1;
  std::string name_;
  uint64_t written_ = 0;
  uint64_t limit_ = Logger::kDefaultFileLimit;
  char buffer_[4096];
};

}  // namespace

// Stream buffer of callback mode: every piece written goes straight to the callback.
class LoggerPrivate : public std::streambuf {
public:
  std::ostream stream{this};
  std::string fileName;
  FileBuf fileBuf;
  std::ostream file{&fileBuf};
  Logger::Callback callback = nullptr;
  void* userData = nullptr;
  // Recursive: a callback or an argument's output may itself call stop() or log.
  std::recursive_mutex mutex;
  // When the oldest line that logBuffered() left unwritten came; unset while none waits.
  std::optional<std::chrono::steady_clock::time_point> heldSince;

  ~LoggerPrivate() override { fileBuf.close(); }

  static LoggerPrivate& instance() {
    static LoggerPrivate d;
    return d;
  }

  void stop() {
    fileName.clear();
    file.flush();
    heldSince.reset();
    fileBuf.close();
    file.clear();
    callback = nullptr;
    userData = nullptr;
  }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (callback && n > 0) callback(userData, s, static_cast<size_t>(n));
    return n;
  }

  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
};

void Logger::holding() {
  auto& d = LoggerPrivate::instance();
  if (!d.heldSince) d.heldSince = std::chrono::steady_clock::now();
}

void Logger::released() { LoggerPrivate::instance().heldSince.reset(); }

void Logger::flushHeld(std::chrono::milliseconds age) {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  if (d.heldSince && std::chrono::steady_clock::now() - *d.heldSince >= age) flush();
}

Logger::LineLock::LineLock() { LoggerPrivate::instance().mutex.lock(); }

Logger::LineLock::~LineLock() { LoggerPrivate::instance().mutex.unlock(); }

void Logger::start(const std::string& prefix, const std::string& extension) {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  d.stop();
  d.fileName = prefix + "-" + timeStamp() + "." + extension;
}

void Logger::start(const std::pair<void*, Callback>& callback) {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  d.stop();
  d.userData = callback.first;
  d.callback = callback.second;
}

void Logger::setFileLimit(uint64_t bytes) {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  d.fileBuf.setLimit(bytes);
}

void Logger::stop() {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  d.stop();
}

std::string Logger::header() {
  char text[kHeaderBytes];
  return std::string(text, header(text));
}

size_t Logger::header(char* text) {
  using namespace std::chrono;
  int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(us / 1000000);
  // The date changes once a second, lines come far more often (one per relayed frame): each thread
  // keeps the last one it formatted.
  thread_local time_t dateOf = -1;
  thread_local char date[32];
  if (seconds != dateOf) {
    struct tm local {};
    ::localtime_r(&seconds, &local);
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) date[0] = '\0';
    dateOf = seconds;
  }
  // By hand, as printf's "[%s.%lld, %p] " would write it: a line is written for every frame.
  char* p = text;
  char* const end = text + kHeaderBytes - 1;
  auto put = [&](char c) {
    if (p < end) *p++ = c;
  };
  put('[');
  for (const char* d = date; *d; ++d) put(*d);
  put('.');
  const auto ms = static_cast<unsigned>(us / 1000 - (us / 1000000) * 1000);
  if (ms >= 100) put(static_cast<char>('0' + ms / 100));
  if (ms >= 10) put(static_cast<char>('0' + ms / 10 % 10));
  put(static_cast<char>('0' + ms % 10));
  put(',');
  put(' ');
  const auto thread = static_cast<uintptr_t>(::pthread_self());
  if (thread == 0) {
    for (const char* n = "(nil)"; *n; ++n) put(*n);
  } else {
    put('0');
    put('x');
    int shift = static_cast<int>(sizeof thread * 8) - 4;
    while (shift > 0 && ((thread >> shift) & 0xf) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) put("0123456789abcdef"[(thread >> shift) & 0xf]);
  }
  put(']');
  put(' ');
  *p = '\0';
  return static_cast<size_t>(p - text);
}

std::ostream& Logger::out() {
  auto& d = LoggerPrivate::instance();
  std::lock_guard lock(d.mutex);
  if (d.callback) return d.stream;
  if (!d.fileName.empty()) {
    if (!d.fileBuf.isOpen()) {
      d.file.clear();
      d.fileBuf.open(d.fileName);
    }
    if (d.fileBuf.isOpen()) {
      d.file.clear();  // a failed write (full disk) must not silence the lines that follow
      return d.file;
    }
  }
  return std::cout;
}

}  // namespace Zorvid
