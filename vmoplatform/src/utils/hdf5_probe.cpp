// ProbeHdf5File: hands a recording to the checker program beside the library, which walks it in a
// child of its own. Forking the small checker costs little, where forking or starting a program per
// file would cost a large caller tens of milliseconds; and a child of a single-threaded process
// never inherits a lock another thread held.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "utils/hdf5_file_check.h"
#include "utils/zlib_stream.h"

namespace vmo {
namespace {

// The checker program beside this library; empty when there is none.
std::string CheckerPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ProbeHdf5File), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path = path.substr(0, slash + 1) + kHdf5CheckerName;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

class Checker {
public:
  ~Checker() { Stop(); }

  // "0", "1" and a reason, or empty when the checker cannot be had.
  std::string Walk(int fd, uint64_t fileSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (socket_ < 0 && !Start()) return {};
      if (Send(fd, fileSize)) {
        std::string answer = Receive(fileSize);
        if (!answer.empty()) return answer;
      }
      // The checker died or stopped answering: a new one gets one more try.
      Stop();
    }
    return {};
  }

private:
  bool Start() {
    static const std::string path = CheckerPath();
    if (path.empty()) return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], kHdf5CheckerFd);
    // Nothing else of the caller's: the HDF5 library opens files without close-on-exec, and a
    // checker that kept one open would keep its lock, so the file could not be opened again.
    posix_spawn_file_actions_addclosefrom_np(&actions, kHdf5CheckerFd + 1);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--serve"), nullptr};
    // None of the caller's environment (no plug-in folders for the library); no leak report at exit.
    char* envp[] = {const_cast<char*>("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (started != 0) {
      ::close(pair[0]);
      return false;
    }
    socket_ = pair[0];
    pid_ = pid;
    return true;
  }

  void Stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  bool Send(int fd, uint64_t fileSize) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&fileSize, sizeof fileSize};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(socket_, &message, MSG_NOSIGNAL) == sizeof fileSize;
  }

  std::string Receive(uint64_t fileSize) {
    // The checker bounds the walk itself; this only covers a checker that stopped answering.
    const auto deadline = std::chrono::steady_clock::now() + Hdf5WalkTime(fileSize) + std::chrono::seconds(5);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{socket_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      char buffer[4096];
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 1 || (buffer[0] != '0' && buffer[0] != '1')) return {};
      return std::string(buffer, static_cast<size_t>(n));
    }
  }

  std::mutex mutex_;
  int socket_ = -1;
  pid_t pid_ = -1;
};

// The answers for the last few files, by identity and content: a replay opens its recording more
// than once (each replay camera tries it), and one walk is enough while the file stays as it was.
// Times would not do: a file rewritten within one clock tick keeps them.
class Answers {
public:
  using Key = std::array<uint64_t, 4>;
  static bool KeyOf(int fd, Key& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    uint32_t sum = 1;
    std::vector<uint8_t> block(1 << 20);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, block.data(), block.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      sum = Adler32(sum, block.data(), static_cast<size_t>(n));
      at += n;
    }
    key = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(sum)};
    return true;
  }
  bool Find(const Key& key, std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, a] : entries_)
      if (k == key) {
        answer = a;
        return true;
      }
    return false;
  }
  void Keep(const Key& key, const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[next_++ % entries_.size()] = {key, answer};
  }

private:
  std::mutex mutex_;
  std::array<std::pair<Key, std::string>, 8> entries_{};
  size_t next_ = 0;
};

}  // namespace

bool ProbeHdf5File(int fd, uint64_t fileSize, std::string& why) {
  static Checker checker;
  static Answers answers;
  Answers::Key key{};
  const bool known = Answers::KeyOf(fd, key);
  std::string answer;
  if (!known || !answers.Find(key, answer)) {
    answer = checker.Walk(fd, fileSize);
    // Without the checker program, the walk runs in a child forked from this process.
    if (answer.empty()) answer = ForkedWalk(fd, fileSize);
    if (known) answers.Keep(key, answer);
  }
  if (answer[0] == '0') return true;
  why = answer.substr(1);
  return false;
}

}  // namespace vmo
