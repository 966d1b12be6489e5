// Child programs of the main job: fork and exec with an argument vector and a private environment.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tessivo {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(std::string name, const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env, std::string* why) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    if (why) *why = "no absolute program path";
    return nullptr;
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    if (why) *why = std::string("cannot make pipes: ") + std::strerror(errno);
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
    return nullptr;
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Tells the parent why exec failed; closed by a successful exec.
  int status[2] = {-1, -1};
  if (::pipe2(status, O_CLOEXEC) != 0) {
    if (why) *why = std::string("cannot make pipes: ") + std::strerror(errno);
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
    return nullptr;
  }
  sigset_t none;
  sigemptyset(&none);
  const pid_t parent = ::getpid();
  // Between fork and exec only async-signal-safe calls: the parent has other threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The program ends with us, even when we are killed outright and cannot stop it in order.
    // SIGKILL, as the orderly stop is not possible then: a program that got time to see the
    // others go would start them again (the engine starts an assistant on demand). The signal is
    // tied to this thread, which is the main job's own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fail = 0;
    if (::getppid() != parent) ::_exit(127);  // gone before the line above
    // A process group of its own: the terminal's Ctrl-C reaches only us, and we stop the programs
    // in an order that lets each one withdraw cleanly from the next.
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) fail = errno;
    if (!fail) {
      ::execve(args[0], args.data(), envp.data());
      fail = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(status[1], &fail, sizeof fail);
    ::_exit(127);
  }
  const int forkErrno = errno;
  closeFd(status[1]);
  closeFd(out[1]);
  closeFd(err[1]);
  int childErrno = 0;
  if (pid > 0) {
    ssize_t n;
    while ((n = ::read(status[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof childErrno)) childErrno = 0;
    if (childErrno) {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
  closeFd(status[0]);
  if (pid < 0 || childErrno) {
    if (why) *why = "cannot start " + argv[0] + ": " + std::strerror(pid < 0 ? forkErrno : childErrno);
    closeFd(out[0]);
    closeFd(err[0]);
    return nullptr;
  }
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(name), pid, out[0], err[0]));
}

ChildProcess::ChildProcess(std::string name, pid_t pid, int out, int err) : name_(std::move(name)), pid_(pid) {
  out_.fd = out;
  err_.fd = err;
}

ChildProcess::~ChildProcess() {
  stop(std::chrono::seconds(10));
  closeFd(out_.fd);
  closeFd(err_.fd);
}

void ChildProcess::pump(Stream& s) {
  char buf[4096];
  while (s.fd >= 0) {
    const ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n > 0) {
      s.pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) closeFd(s.fd);
    break;
  }
}

bool ChildProcess::nextLine(Stream& s, std::string& line) {
  // A program that never ends its line cannot make us hold its output without bound.
  constexpr size_t kMaxLine = 1u << 20;
  size_t nl = s.pending.find('\n', s.start);
  if (nl == std::string::npos) {
    pump(s);
    nl = s.pending.find('\n', s.start);
  }
  const size_t left = s.pending.size() - s.start;
  if (nl == std::string::npos && left > 0 && (s.fd < 0 || left > kMaxLine)) nl = s.pending.size();
  if (nl == std::string::npos) {
    // Only the start of a line is left: moved to the front, the buffer keeps its room.
    s.pending.erase(0, s.start);
    s.start = 0;
    return false;
  }
  line.assign(s.pending, s.start, nl - s.start);
  s.start = std::min(nl + 1, s.pending.size());
  if (s.start == s.pending.size()) {
    s.pending.clear();
    s.start = 0;
  }
  return true;
}

std::vector<std::string> ChildProcess::readLines(Stream& s) {
  std::vector<std::string> lines;
  for (std::string line; nextLine(s, line);) lines.push_back(std::move(line));
  return lines;
}

bool ChildProcess::running() {
  if (status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    return false;
  }
  if (r < 0 && errno == ECHILD) {
    status_ = 0;
    return false;
  }
  return true;
}

std::string ChildProcess::describeEnd() const {
  if (!status_) return "still running";
  if (WIFEXITED(*status_)) return "exited with " + std::to_string(WEXITSTATUS(*status_));
  if (WIFSIGNALED(*status_)) return std::string("ended by signal ") + std::to_string(WTERMSIG(*status_)) + " (" +
                                    ::strsignal(WTERMSIG(*status_)) + ")";
  return "ended";
}

bool ChildProcess::succeeded() const { return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }

bool ChildProcess::stop(std::chrono::milliseconds patience) {
  if (!running()) return true;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + patience;
  while (running()) {
    pump(out_);
    pump(err_);
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      status_ = st;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tessivo
