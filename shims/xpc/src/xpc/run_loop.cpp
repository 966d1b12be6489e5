// Run loop of the main thread.
#include "xpc/run_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "xpc/unique_fd.h"

namespace xpc {

namespace {
using Clock = std::chrono::steady_clock;

// Threads that libraries start with their own signal mask (a task pool's workers) can take a
// termination signal the loop's thread blocks: their handler only wakes the loop, where the default
// action would end the process before it stops in order.
std::atomic<int> gTerminationWake{-1};

void wakeOnTerminationSignal(int) {
  const int saved = errno;
  const int fd = gTerminationWake.load(std::memory_order_relaxed);
  uint64_t one = 1;
  if (fd >= 0) [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  errno = saved;
}
}  // namespace

struct RunLoop::Impl {
  std::mutex mu;
  bool stop = false;
  TimerId nextId = 1;
  std::map<TimerId, std::pair<Clock::time_point, std::function<void()>>> timers;
  std::vector<std::function<void()>> posted;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  UniqueFd signals;
  UniqueFd signalled{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // written by wakeOnTerminationSignal
  struct Watch {
    int fd;
    std::function<short()> interest;
    std::function<bool(short)> ready;
  };
  WatchId nextWatch = 1;
  std::map<WatchId, std::shared_ptr<Watch>> watches;
  // The loop thread's own lists of each turn, kept with their room so a turn allocates nothing.
  std::vector<std::function<void()>> work;
  std::vector<std::pair<WatchId, std::shared_ptr<Watch>>> watched;
  std::vector<pollfd> polled;

  void poke() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() {
  int fd = impl_->signalled.get();
  if (impl_->signals && gTerminationWake.compare_exchange_strong(fd, -1))
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
}

void RunLoop::stopOnTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  impl_->signals.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  gTerminationWake.store(impl_->signalled.get());
  struct sigaction action {};
  action.sa_handler = wakeOnTerminationSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void RunLoop::run() {
  auto& work = impl_->work;
  auto& watched = impl_->watched;
  auto& p = impl_->polled;
  for (;;) {
    work.clear();
    int waitMs = -1;
    {
      std::lock_guard lk(impl_->mu);
      if (impl_->stop) return;
      work.swap(impl_->posted);
      const auto now = Clock::now();
      for (auto it = impl_->timers.begin(); it != impl_->timers.end();) {
        if (it->second.first <= now) {
          work.push_back(std::move(it->second.second));
          it = impl_->timers.erase(it);
        } else {
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(it->second.first - now).count();
          if (waitMs < 0 || ms < waitMs) waitMs = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
          ++it;
        }
      }
    }
    if (!work.empty()) {
      for (auto& w : work)
        if (w) w();
      continue;
    }
    {
      std::lock_guard lk(impl_->mu);
      watched.assign(impl_->watches.begin(), impl_->watches.end());
    }
    // The wake-up, the signals (or a descriptor that never fires in their place), the watches.
    p.clear();
    p.push_back({impl_->wake.get(), POLLIN, 0});
    p.push_back({impl_->signals ? impl_->signals.get() : -1, POLLIN, 0});
    p.push_back({impl_->signals ? impl_->signalled.get() : -1, POLLIN, 0});
    for (const auto& [id, w] : watched) p.push_back({w->fd, w->interest(), 0});
    int r = ::poll(p.data(), p.size(), waitMs);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) {
      watched.clear();
      continue;
    }
    if (p[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(impl_->wake.get(), &v, sizeof v);
    }
    if (impl_->signals && (p[1].revents & POLLIN)) {
      signalfd_siginfo si;
      [[maybe_unused]] ssize_t n = ::read(impl_->signals.get(), &si, sizeof si);
      stop();
    }
    if (impl_->signals && (p[2].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(impl_->signalled.get(), &v, sizeof v);
      stop();
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      if (!p[i + 3].revents || watched[i].second->ready(p[i + 3].revents)) continue;
      std::lock_guard lk(impl_->mu);
      impl_->watches.erase(watched[i].first);
    }
    // A watch removed meanwhile (and what it holds, a connection's socket say) goes now.
    watched.clear();
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stop = true;
  }
  impl_->poke();
}

bool RunLoop::stopped() const {
  std::lock_guard lk(impl_->mu);
  return impl_->stop;
}

RunLoop::TimerId RunLoop::addTimer(double seconds, std::function<void()> callback) {
  TimerId id;
  {
    std::lock_guard lk(impl_->mu);
    id = impl_->nextId++;
    auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    impl_->timers.emplace(id, std::make_pair(Clock::now() + delay, std::move(callback)));
  }
  impl_->poke();
  return id;
}

void RunLoop::removeTimer(TimerId id) {
  std::lock_guard lk(impl_->mu);
  impl_->timers.erase(id);
}

RunLoop::WatchId RunLoop::watch(int fd, std::function<short()> interest, std::function<bool(short)> ready) {
  WatchId id;
  {
    std::lock_guard lk(impl_->mu);
    id = impl_->nextWatch++;
    impl_->watches.emplace(id, std::make_shared<Impl::Watch>(Impl::Watch{fd, std::move(interest), std::move(ready)}));
  }
  impl_->poke();
  return id;
}

void RunLoop::wake() { impl_->poke(); }

void RunLoop::post(std::function<void()> work) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->posted.push_back(std::move(work));
  }
  impl_->poke();
}

}  // namespace xpc
