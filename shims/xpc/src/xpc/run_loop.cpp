// Run loop of the main thread.
#include "xpc/run_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
    // Its events as registered in the epoll set (the loop's thread alone touches these).
    bool registered = false;
    uint32_t events = 0;
  };
  WatchId nextWatch = 1;
  std::map<WatchId, std::shared_ptr<Watch>> watches;
  uint64_t watchesChanged = 1;  // counts additions and removals
  uint64_t watchedAt = 0;       // the count `watched` was copied at
  // The loop thread's own lists of each turn, kept with their room so a turn allocates nothing.
  std::vector<std::function<void()>> work;
  std::vector<std::pair<WatchId, std::shared_ptr<Watch>>> watched;
  // The descriptors wait in an epoll set, registered once rather than on every turn.
  UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  bool fixedAdded = false;
  std::vector<epoll_event> events = std::vector<epoll_event>(64);
  // A watch's interest changes by its own service or, from elsewhere, with a wake of the loop: so
  // after a turn only the watches served in it are asked again, and all of them after a wake or a
  // change of the watches (asking each touches its connection, on every turn of a frame stream).
  bool askAll = true;
  std::vector<WatchId> served;
  static constexpr uint64_t kWakeKey = ~0ull, kSignalsKey = ~0ull - 1, kSignalledKey = ~0ull - 2;

  bool add(int fd, uint64_t key, uint32_t mask) {
    epoll_event e{};
    e.events = mask;
    e.data.u64 = key;
    return ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &e) == 0;
  }
  std::atomic<std::thread::id> runner{};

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
  impl_->runner.store(std::this_thread::get_id());
  struct Leave {
    Impl& impl;
    ~Leave() {
      impl.runner.store(std::thread::id());
      std::lock_guard lk(impl.mu);
      impl.watched.clear();
      impl.watchedAt = 0;
      impl.askAll = true;
    }
  } leave{*impl_};
  auto& work = impl_->work;
  auto& watched = impl_->watched;
  for (;;) {
    work.clear();
    int waitMs = -1;
    {
      std::lock_guard lk(impl_->mu);
      if (impl_->stop) return;
      work.swap(impl_->posted);
      // The clock only when there are timers: most turns (a frame each) have none.
      const auto now = impl_->timers.empty() ? Clock::time_point() : Clock::now();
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
      // Work and timers may have changed what watches want.
      impl_->askAll = true;
      continue;
    }
    {
      // Copied again only when watches came or went.
      std::lock_guard lk(impl_->mu);
      if (impl_->watchedAt != impl_->watchesChanged) {
        watched.assign(impl_->watches.begin(), impl_->watches.end());
        impl_->watchedAt = impl_->watchesChanged;
        impl_->askAll = true;
      }
    }
    Impl& im = *impl_;
    if (!im.fixedAdded) {
      im.fixedAdded = true;
      im.add(im.wake.get(), Impl::kWakeKey, EPOLLIN);
      if (im.signals) {
        im.add(im.signals.get(), Impl::kSignalsKey, EPOLLIN);
        im.add(im.signalled.get(), Impl::kSignalledKey, EPOLLIN);
      }
    }
    auto end = [&](WatchId id, const std::shared_ptr<Impl::Watch>& w) {
      ::epoll_ctl(im.epoll.get(), EPOLL_CTL_DEL, w->fd, nullptr);  // before the watch lets its descriptor go
      w->registered = false;
      std::lock_guard lk(im.mu);
      im.watches.erase(id);
      ++im.watchesChanged;
    };
    // New watches are added, changed interests modified; poll's event bits are epoll's.
    static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLPRI == EPOLLPRI && POLLERR == EPOLLERR && POLLHUP == EPOLLHUP);
    auto ask = [&](WatchId id, const std::shared_ptr<Impl::Watch>& w) {
      const auto want = static_cast<uint32_t>(static_cast<uint16_t>(w->interest()));
      if (w->registered && w->events == want) return;
      epoll_event e{};
      e.events = want;
      e.data.u64 = id;
      const bool ok = ::epoll_ctl(im.epoll.get(), w->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w->fd, &e) == 0;
      if (ok) {
        w->registered = true;
        w->events = want;
      } else {
        // A descriptor that cannot be watched (closed under its watch) is reported as poll reports
        // an invalid one.
        w->registered = false;
        if (!w->ready(POLLNVAL)) {
          std::lock_guard lk(im.mu);
          im.watches.erase(id);
          ++im.watchesChanged;
        }
      }
    };
    auto find = [&](WatchId key) {
      auto w = std::lower_bound(watched.begin(), watched.end(), key, [](const auto& e, uint64_t k) { return e.first < k; });
      return w != watched.end() && w->first == key ? w : watched.end();
    };
    if (im.askAll) {
      im.askAll = false;
      for (const auto& [id, w] : watched) ask(id, w);
    } else {
      for (WatchId id : im.served)
        if (auto w = find(id); w != watched.end()) ask(id, w->second);
    }
    im.served.clear();
    int r = ::epoll_wait(im.epoll.get(), im.events.data(), static_cast<int>(im.events.size()), waitMs);
    if (r < 0 && errno != EINTR) return;
    // A watch removed meanwhile (and what it holds, a connection's socket say) goes at the end of
    // the turn: the copy is dropped whenever the watches changed.
    auto dropIfChanged = [&] {
      std::lock_guard lk(im.mu);
      if (im.watchedAt == im.watchesChanged) return;
      im.watchedAt = 0;
      watched.clear();
    };
    if (r <= 0) {
      dropIfChanged();
      continue;
    }
    for (int i = 0; i < r; ++i) {
      const uint64_t key = im.events[i].data.u64;
      const auto revents = static_cast<short>(im.events[i].events & 0xffff);
      if (key == Impl::kWakeKey) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(im.wake.get(), &v, sizeof v);
        im.askAll = true;
      } else if (key == Impl::kSignalsKey) {
        signalfd_siginfo si;
        [[maybe_unused]] ssize_t n = ::read(im.signals.get(), &si, sizeof si);
        stop();
      } else if (key == Impl::kSignalledKey) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(im.signalled.get(), &v, sizeof v);
        stop();
      } else {
        // Watches that an earlier one in this turn ended are not called.
        auto w = find(key);
        if (w == watched.end() || !w->second->registered) continue;
        im.served.push_back(key);
        if (!w->second->ready(revents)) end(w->first, w->second);
      }
    }
    dropIfChanged();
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

bool RunLoop::runsOnThisThread() const { return impl_->runner.load() == std::this_thread::get_id(); }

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
    ++impl_->watchesChanged;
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
