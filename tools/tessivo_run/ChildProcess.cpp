// Child programs of the main job: posix_spawn with an argument vector and a private environment.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // A process group of its own: the terminal's Ctrl-C reaches only us, and we stop the programs
  // in an order that lets each one withdraw cleanly from the next.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  closeFd(out[1]);
  closeFd(err[1]);
  if (rc != 0) {
    if (why) *why = "cannot start " + argv[0] + ": " + std::strerror(rc);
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
      // A program that never ends its line cannot make us hold its output without bound.
      if (s.pending.size() > (1u << 20)) {
        s.lines.push_back(std::move(s.pending));
        s.pending.clear();
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) closeFd(s.fd);
    break;
  }
  size_t start = 0;
  for (size_t nl; (nl = s.pending.find('\n', start)) != std::string::npos; start = nl + 1)
    s.lines.push_back(s.pending.substr(start, nl - start));
  s.pending.erase(0, start);
  if (s.fd < 0 && !s.pending.empty()) {
    s.lines.push_back(std::move(s.pending));
    s.pending.clear();
  }
}

std::vector<std::string> ChildProcess::readLines(Stream& s) {
  pump(s);
  std::vector<std::string> lines;
  lines.swap(s.lines);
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
