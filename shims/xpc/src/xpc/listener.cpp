// Service and anonymous listeners.
#include "xpc/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "vmolog.h"
#include "xpc/run_loop.h"
#include "xpc/service_path.h"

namespace xpc {

namespace {
vmo::logapi::Logger gListenerLog("xpc");

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A listening SEQPACKET socket passed by the service manager, if this process is its addressee.
UniqueFd takeActivatedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(fds, nullptr, 10) < 1) return {};
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  const int fd = 3;  // first passed descriptor
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return {};
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return {};
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return UniqueFd(fd);
}
}  // namespace

struct Listener::Impl {
  bool anonymous = false;
  UniqueFd listenFd;       // service socket
  UniqueFd lockFd;         // held while we own the service name
  std::string socketPath;  // unlinked when we bound it ourselves
  UniqueFd wakeFd;         // eventfd that ends the accept thread
  std::shared_ptr<Connection> anonymousLocal;
  UniqueFd anonymousRemote;

  std::mutex mu;
  NewConnectionHandler handler;
  bool resumed = false;
  std::thread acceptThread;

  void acceptLoop();
  // What accepting holds between calls: a descriptor in reserve and the back-off while descriptors
  // are short.
  struct Accepting {
    UniqueFd reserve{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    int backoffMs = 0;
    bool reported = false;
  };
  // One connection taken off the queue (refused, or handed over); after a failure for want of
  // descriptors `a.backoffMs` says how long not to watch the queue.
  void acceptOne(Accepting& a);
  std::shared_ptr<std::atomic<bool>> loopCancelled;
  void handOver(std::shared_ptr<Connection> c) {
    NewConnectionHandler h;
    {
      std::lock_guard lk(mu);
      h = handler;
    }
    if (!h) return;
    try {
      h(std::move(c));
    } catch (const std::exception& e) {
      VMOLOG(gListenerLog, 4, "new-connection handler failed: " << e.what());
    } catch (...) {
      VMOLOG(gListenerLog, 4, "new-connection handler failed");
    }
  }
};

void Listener::Impl::acceptOne(Accepting& a) {
  UniqueFd c(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!c) {
    const int err = errno;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      if (!a.reported) VMOLOG(gListenerLog, 4, "ERROR: accept: " << std::strerror(err) << "; refusing connections until it passes");
      a.reported = true;
      // The descriptor in reserve is given up to accept and at once close the waiting connection,
      // so its peer hears "no" instead of waiting and the queue drains.
      if (a.reserve) {
        a.reserve.reset();
        UniqueFd refused(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        a.reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      }
      a.backoffMs = std::min(a.backoffMs ? a.backoffMs * 2 : 10, 1000);
    }
    return;
  }
  if (a.reported) VMOLOG(gListenerLog, 3, "accepting connections again");
  a.reported = false;
  a.backoffMs = 0;
  if (!a.reserve) a.reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    VMOLOG(gListenerLog, 3, "refused a connection of uid " << cred.uid << " (pid " << cred.pid << ")");
    return;
  }
  handOver(Connection::adopt(std::move(c), Connection::Role::Peer));
}

void Listener::Impl::acceptLoop() {
  Accepting a;
  for (;;) {
    pollfd p[2] = {{listenFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
    // While descriptors are short, only the wake-up is watched for a while: the pending connection
    // would wake us again at once and spin.
    const int backoffMs = a.backoffMs;
    if (::poll(backoffMs ? p + 1 : p, backoffMs ? 1 : 2, backoffMs ? backoffMs : -1) < 0) {
      if (errno == EINTR) continue;
      VMOLOG(gListenerLog, 4, "ERROR: poll: " << std::strerror(errno));
      return;
    }
    if (p[1].revents) return;
    if (backoffMs == 0 && !(p[0].revents & POLLIN)) continue;
    acceptOne(a);
  }
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { cancel(); }

std::unique_ptr<Listener> Listener::createService(const std::string& serviceName, std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wakeFd) return fail(why, "eventfd failed"), nullptr;

  impl->listenFd = takeActivatedSocket();
  if (!impl->listenFd) {
    std::string path = ServiceSocketPath(serviceName, why);
    if (path.empty()) return nullptr;
    std::string lockPath = path + ".lock";
    impl->lockFd.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->lockFd) return fail(why, lockPath + ": " + std::strerror(errno)), nullptr;
    if (::flock(impl->lockFd.get(), LOCK_EX | LOCK_NB) != 0) return fail(why, "another instance serves " + serviceName), nullptr;
    // We own the name now: whatever socket is left at the path is stale.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(why, path + " exists and is not a socket"), nullptr;
      ::unlink(path.c_str());
    }
    // Bound and listening under a private name first, then renamed into place: a peer that
    // sees the path can connect at once (between bind and listen it would be refused).
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    static std::atomic<unsigned> serial{0};
    std::string bindPath = dir + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".sock";
    if (bindPath.size() >= sizeof(sockaddr_un{}.sun_path)) bindPath = path;
    ::unlink(bindPath.c_str());
    impl->listenFd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bindPath.c_str(), bindPath.size() + 1);
    if (!impl->listenFd || ::bind(impl->listenFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return fail(why, bindPath + ": " + std::strerror(errno)), nullptr;
    ::chmod(bindPath.c_str(), 0600);
    if (::listen(impl->listenFd.get(), 64) != 0) {
      ::unlink(bindPath.c_str());
      return fail(why, std::string("listen: ") + std::strerror(errno)), nullptr;
    }
    if (bindPath != path && ::rename(bindPath.c_str(), path.c_str()) != 0) {
      const std::string reason = path + ": " + std::strerror(errno);
      ::unlink(bindPath.c_str());
      return fail(why, reason), nullptr;
    }
    impl->socketPath = path;
  }
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

std::unique_ptr<Listener> Listener::createAnonymous() {
  auto impl = std::make_unique<Impl>();
  impl->anonymous = true;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
    impl->anonymousLocal = Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer);
    impl->anonymousRemote.reset(sv[1]);
  } else {
    VMOLOG(gListenerLog, 4, "ERROR: socketpair: " << std::strerror(errno));
  }
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

void Listener::setNewConnectionHandler(NewConnectionHandler handler) {
  std::lock_guard lk(impl_->mu);
  impl_->handler = std::move(handler);
}

void Listener::resume() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->resumed) return;
    impl_->resumed = true;
    if (!impl_->anonymous) {
      impl_->acceptThread = std::thread([impl = impl_.get()] {
        ::pthread_setname_np(::pthread_self(), "zorvid-accept");
        impl->acceptLoop();
      });
      return;
    }
  }
  if (impl_->anonymousLocal) impl_->handOver(impl_->anonymousLocal);
}

void Listener::resumeOn(RunLoop& loop) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->resumed) return;
    if (!impl_->anonymous) {
      impl_->resumed = true;
      // The loop's thread must never wait in accept: a connection that went before it was taken
      // leaves the queue empty.
      ::fcntl(impl_->listenFd.get(), F_SETFL, ::fcntl(impl_->listenFd.get(), F_GETFL) | O_NONBLOCK);
      auto cancelled = impl_->loopCancelled = std::make_shared<std::atomic<bool>>(false);
      struct Backoff {
        Impl::Accepting accepting;
        std::chrono::steady_clock::time_point until{};
      };
      auto state = std::make_shared<Backoff>();
      loop.watch(
          impl_->listenFd.get(),
          [cancelled, state]() -> short {
            // While descriptors are short the queue is not watched for a while (it would wake the
            // loop at once and spin); a timer brings the loop back to ask again.
            return !*cancelled && std::chrono::steady_clock::now() >= state->until ? POLLIN : 0;
          },
          [impl = impl_.get(), cancelled, state, &loop](short revents) {
            if (*cancelled) return false;
            if (!(revents & POLLIN)) return true;
            impl->acceptOne(state->accepting);
            if (const int ms = state->accepting.backoffMs) {
              state->until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
              loop.addTimer(ms / 1000.0, [] {});
            }
            return true;
          });
      return;
    }
  }
  resume();
}

void Listener::cancel() {
  if (impl_->loopCancelled) *impl_->loopCancelled = true;
  if (impl_->wakeFd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd.get(), &one, sizeof one);
  }
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  if (!impl_->socketPath.empty()) {
    ::unlink(impl_->socketPath.c_str());
    impl_->socketPath.clear();
  }
  impl_->listenFd.reset();
  impl_->lockFd.reset();
  if (impl_->anonymousLocal) {
    impl_->anonymousLocal->cancel();
    impl_->anonymousLocal.reset();
  }
  impl_->anonymousRemote.reset();
}

Object Listener::endpoint() {
  if (!impl_->anonymousRemote) return Object();
  return Object::fd(std::move(impl_->anonymousRemote));
}

}  // namespace xpc
