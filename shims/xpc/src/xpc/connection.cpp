// Message connection over a SEQPACKET socket.
#include "xpc/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vmolog.h"
#include "xpc/run_loop.h"
#include "xpc/service_path.h"
#include "xpc/wire.h"

namespace xpc {

namespace {
vmo::logapi::Logger gConnectionLog("xpc");
using Clock = std::chrono::steady_clock;
}  // namespace

// ---- PendingReply --------------------------------------------------------------------------

struct PendingReply::Impl {
  std::mutex mu;
  std::condition_variable cv;
  // Once `ready`, the reply; before, what an earlier use left, kept as storage for the next one.
  Object reply;
  bool ready = false;
  Clock::time_point deadline;
  // The connection of the request when a run loop serves it; it is read by the waiter on the loop's thread.
  std::weak_ptr<Connection::State> source;
};

PendingReply::PendingReply(Clock::time_point deadline) : impl_(std::make_shared<Impl>()) { impl_->deadline = deadline; }

void PendingReply::fulfil(Object reply) { fulfilFrom(reply); }

void PendingReply::fulfilFrom(Object& reply) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->ready) return;
    impl_->reply.swap(reply);
    impl_->ready = true;
  }
  impl_->cv.notify_all();
}

void PendingReply::rearm(Clock::time_point deadline) {
  std::lock_guard lk(impl_->mu);
  impl_->ready = false;
  impl_->deadline = deadline;
}

Clock::time_point PendingReply::deadline() const {
  std::lock_guard lk(impl_->mu);
  return impl_->deadline;
}

bool PendingReply::ready() const {
  std::lock_guard lk(impl_->mu);
  return impl_->ready;
}

// ---- State ---------------------------------------------------------------------------------

struct Connection::State {
  UniqueFd fd;
  UniqueFd wake;  // tells the reader that the outgoing queue has work
  Role role = Role::Peer;
  ucred peer{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};

  mutable std::mutex mu;
  // Shared, so delivering an event copies a pointer rather than the handler.
  std::shared_ptr<const EventHandler> handler;
  // Requests waiting for their replies by sequence number: few at a time, and a list keeps its
  // room from one request to the next.
  std::vector<std::pair<uint64_t, std::shared_ptr<PendingReply>>> pending;
  bool open = false;
  bool cancelled = false;
  bool resumed = false;
  std::thread reader;
  std::thread::id readerId;
  std::atomic<RunLoop*> loop{nullptr};  // serves the connection instead of `reader`
  // Served by `loop` for replies only (resumeOnForReplies): read there only while `pending` waits.
  bool repliesOnly = false;
  std::atomic<bool> finished{false};
  // Set while this connection's handler runs: its request cannot be served from inside it. Only the
  // serving thread touches it.
  bool delivering = false;

  std::atomic<uint64_t> nextSequence{1};
  // The message being read, reused by the next: only the reading thread touches it.
  Object incoming;
  std::shared_ptr<const RawRequestHook> rawHook;
  // The one request of requestAll() this connection waits for (sequence 0: none), and where its
  // reply goes; only the serving thread touches them.
  uint64_t awaited = 0;
  Object* awaitedReply = nullptr;
  bool awaitedReady = false;
  // The reply that needs no decoding (header and body), and whether it came.
  const std::vector<uint8_t>* awaitedUsual = nullptr;
  bool awaitedWasUsual = false;

  // Messages the socket could not take yet, in order, with their own copies of the descriptors.
  struct Queued {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
  };
  std::mutex sendMu;
  std::deque<Queued> queue;
  size_t queuedBytes = 0;

  ErrorCode endError() const { return role == Role::ServiceClient ? ErrorCode::Interrupted : ErrorCode::Invalid; }

  // Marks the connection closed and fails every waiting request.
  void close(ErrorCode code) {
    std::vector<std::pair<uint64_t, std::shared_ptr<PendingReply>>> waiting;
    {
      std::lock_guard lk(mu);
      if (open && fd) ::shutdown(fd.get(), SHUT_RDWR);
      open = false;
      waiting.swap(pending);
    }
    for (auto& [seq, p] : waiting) p->fulfil(Object::error(code));
  }

  void wakeReader() {
    uint64_t one = 1;
    if (wake) [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    if (RunLoop* l = loop.load()) l->wake();
  }

  // 1 sent, 0 the socket is full, -1 failed.
  int sendOne(const std::vector<uint8_t>& bytes, const int* fds, size_t fdCount);
  bool sendRaw(const Object& message, uint16_t flags, uint64_t sequence);
  // Sends encoded bytes, or queues them (taking the buffer when `mayTake`, else a copy).
  bool sendEncoded(wire::Encoded& encoded, bool mayTake);
  // Sends what waits in the queue as far as the socket takes it; false when the socket failed.
  bool flush();
  // Whether messages wait in the queue, readable without the lock (asked before every poll).
  std::atomic<bool> queued{false};
  bool hasQueued() const { return queued.load(std::memory_order_acquire); }
  // One message in, dispatched. 1 handled, 0 nothing to read now, -1 the connection has ended.
  // Blocking: waits for a message up to the socket's receive time-out.
  int readOne(std::vector<uint8_t>& buf, bool block = false);
  // readOne's halves: one message's bytes and descriptors in (its size, 0 nothing now, -1 the end),
  // and what it means.
  ssize_t receive(std::vector<uint8_t>& buf, std::vector<UniqueFd>& fds, bool& truncated, bool block);
  int dispatch(const uint8_t* data, size_t n, std::vector<UniqueFd>& fds, bool truncated);

  // A connection with a thread of its own: a synchronous request from another thread reads its
  // reply itself while nobody else reads the socket, so the reply wakes only the caller. Whoever
  // reads the socket (or `incoming`, or `receiveTimeout`) holds readMu; the connection's thread
  // waits on `ep`, whose socket entry drops its read interest while a caller reads.
  std::mutex readMu;
  UniqueFd ep;
  std::mutex armMu;
  bool callerReading = false;  // under armMu
  uint32_t armed = 0;          // the socket's events in `ep`, under armMu
  // Sets the socket's events in `ep` to what is wanted now.
  void arm();
  // Messages other than replies that a caller read, for the connection's thread, in order.
  struct Handed {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    bool truncated = false;
  };
  std::mutex handMu;
  std::deque<Handed> handed;
  // The connection's thread, under readMu: dispatches what callers handed over; false at the end.
  bool dispatchHanded(std::vector<uint8_t>& buf);
  // Takes the socket for a synchronous request of the calling thread, if nobody else reads it.
  bool takeForCaller(std::unique_lock<std::mutex>& own);
  void releaseFromCaller(std::unique_lock<std::mutex>& own);
  // The caller's reads, holding the socket, until `reply` is ready, the deadline has passed or the
  // stream has ended (which the connection's thread then reports).
  void readOwnReply(const PendingReply& reply, Clock::time_point deadline);
  // Reads on the calling thread, blocking, until `done()`, the deadline has passed or the
  // connection has ended. False when this socket cannot be waited on that way (it does not block);
  // the caller then polls.
  template <typename Done>
  bool readBlocking(const Done& done, Clock::time_point deadline);
  // Reads until the request of requestAll() has its reply, the deadline has passed or the
  // connection has ended, writing what waits in the outgoing queue meanwhile.
  void awaitReply(Clock::time_point deadline);
  // The receive time-out last set on the socket (zero: none yet), and whether blocking reads work.
  Clock::duration receiveTimeout{0};
  bool blockingReads = true;
  // After the end: fails what waits and tells the handler (unless cancelled).
  void finish();
  void readLoop();
  // The same without `ep` (it could not be made): a poll of the socket and the wake-up.
  void pollLoop();
  // One turn of the run loop's service: false once the connection has ended.
  bool serve(short revents);
  // Whether the calling thread is the loop's that serves this connection, outside its handler.
  bool servedHere() const {
    RunLoop* l = loop.load();
    return l && l->runsOnThisThread() && !delivering;
  }
  // Reads what the socket holds on the calling thread until `reply` is ready or nothing more is there.
  void readUntil(const PendingReply& reply);
  void deliver(const Object& event);
};

int Connection::State::sendOne(const std::vector<uint8_t>& bytes, const int* fds, size_t fdCount) {
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
  if (fdCount > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
  }
  for (;;) {
    // Without descriptors (every relayed frame and answer) the plain send, which takes no header.
    const ssize_t n = fdCount > 0 ? ::sendmsg(fd.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::send(fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return 1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    VMOLOG(gConnectionLog, 1, "send failed: " << std::strerror(errno));
    return -1;
  }
}

bool Connection::State::sendRaw(const Object& message, uint16_t flags, uint64_t sequence) {
  // Each thread encodes into buffers of its own that keep their size from message to message.
  thread_local wire::Encoded encoded;
  std::string why;
  if (!wire::encodeInto(message, flags, sequence, encoded, &why)) {
    VMOLOG(gConnectionLog, 4, "not sent: " << why);
    return false;
  }
  return sendEncoded(encoded, true);
}

bool Connection::State::sendEncoded(wire::Encoded& encoded, bool mayTake) {
  wire::Encoded* enc = &encoded;
  {
    std::lock_guard lk(mu);
    if (!open) return false;
  }
  bool overflow = false;
  {
    std::lock_guard lk(sendMu);
    // Straight out while nothing waits before it; otherwise behind the waiting ones, in order.
    if (queue.empty()) {
      const int r = sendOne(enc->bytes, enc->fds.data(), enc->fds.size());
      if (r > 0) return true;
      if (r < 0) return false;
    }
    if (queue.size() >= kMaxQueuedMessages || queuedBytes + enc->bytes.size() > kMaxQueuedBytes) {
      overflow = true;
    } else {
      Queued q;
      for (int f : enc->fds) {
        q.fds.emplace_back(::fcntl(f, F_DUPFD_CLOEXEC, 3));
        if (!q.fds.back()) return false;
      }
      queuedBytes += enc->bytes.size();
      if (mayTake) q.bytes = std::move(enc->bytes);
      else q.bytes = enc->bytes;
      queue.push_back(std::move(q));
      queued.store(true, std::memory_order_release);
      if (queue.size() == 1) wakeReader();
    }
  }
  if (overflow) {
    VMOLOG(gConnectionLog, 3, "pid " << peer.pid << " does not read its messages; dropping the connection");
    close(endError());
    return false;
  }
  return true;
}

bool Connection::State::flush() {
  std::lock_guard lk(sendMu);
  while (!queue.empty()) {
    Queued& q = queue.front();
    std::vector<int> fds;
    for (const auto& f : q.fds) fds.push_back(f.get());
    const int r = sendOne(q.bytes, fds.data(), fds.size());
    if (r == 0) return true;
    if (r < 0) return false;
    queuedBytes -= q.bytes.size();
    queue.pop_front();
    if (queue.empty()) queued.store(false, std::memory_order_release);
  }
  return true;
}

void Connection::State::deliver(const Object& event) {
  std::shared_ptr<const EventHandler> h;
  {
    std::lock_guard lk(mu);
    if (cancelled) return;
    h = handler;
  }
  if (!h || !*h) return;
  try {
    (*h)(event);
  } catch (const std::exception& e) {
    VMOLOG(gConnectionLog, 4, "event handler failed: " << e.what());
  } catch (...) {
    VMOLOG(gConnectionLog, 4, "event handler failed");
  }
}

int Connection::State::readOne(std::vector<uint8_t>& buf, bool block) {
  std::vector<UniqueFd> fds;
  bool truncated = false;
  const ssize_t n = receive(buf, fds, truncated, block);
  if (n <= 0) return static_cast<int>(n);
  return dispatch(buf.data(), static_cast<size_t>(n), fds, truncated);
}

ssize_t Connection::State::receive(std::vector<uint8_t>& buf, std::vector<UniqueFd>& fds, bool& truncated, bool block) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (wire::kMaxFds + 1))];
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd.get(), &msg, MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  // Every received descriptor is owned at once, so nothing leaks whatever follows.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int f;
        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
        fds.emplace_back(f);
      }
    }
  }
  if (n <= 0) return -1;  // end of stream, reset or shut down by cancel()
  truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  return n;
}

int Connection::State::dispatch(const uint8_t* data, size_t n, std::vector<UniqueFd>& fds, bool truncated) {
  std::string why;
  std::optional<wire::Header> h;
  if (truncated) why = "message too large or too many descriptors";
  else h = wire::readHeader(data, n, fds.size(), &why);
  if (h && rawHook && fds.empty() && !(h->flags & (wire::kReply | wire::kError))) {
    const bool wants = (h->flags & wire::kWantsReply) != 0;
    delivering = true;
    const bool handled = (*rawHook)(h->sequence, wants, data + sizeof(wire::Header), h->length);
    delivering = false;
    if (handled) return 1;
  }
  // The awaited reply in the very bytes the caller expects (a client's usual answer to a frame).
  if (h && awaited != 0 && h->sequence == awaited && awaitedUsual && h->flags == wire::kReply && fds.empty() &&
      n == awaitedUsual->size() &&
      std::memcmp(data + sizeof(wire::Header), awaitedUsual->data() + sizeof(wire::Header), n - sizeof(wire::Header)) == 0) {
    awaitedWasUsual = true;
    awaited = 0;
    awaitedReady = true;
    return 1;
  }
  bool body = false;
  if (h && !(h->flags & wire::kError)) body = wire::decodeBodyInto(incoming, data + sizeof(wire::Header), h->length, fds, &why);
  if (!h || (!(h->flags & wire::kError) && !body)) {
    VMOLOG(gConnectionLog, 4, "protocol violation from pid " << peer.pid << ": " << why << "; closing the connection");
    return -1;
  }

  if (h->flags & (wire::kReply | wire::kError)) {
    if (awaited != 0 && h->sequence == awaited) {
      if (h->flags & wire::kError) *awaitedReply = Object::error(ErrorCode::Invalid);
      else awaitedReply->swap(incoming);
      awaited = 0;
      awaitedReady = true;
      return 1;
    }
    std::shared_ptr<PendingReply> p;
    {
      std::lock_guard lk(mu);
      auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& e) { return e.first == h->sequence; });
      if (it != pending.end()) {
        p = std::move(it->second);
        pending.erase(it);
      }
    }
    // A reply after its request timed out finds nobody and is dropped.
    if (p && (h->flags & wire::kError)) p->fulfil(Object::error(ErrorCode::Invalid));
    else if (p) p->fulfilFrom(incoming);
    return 1;
  }

  bool wantsReply = (h->flags & wire::kWantsReply) != 0;
  incoming.markReceived(h->sequence, wantsReply);
  delivering = true;
  deliver(incoming);
  delivering = false;
  // A request the handler left unanswered gets an error reply, so its sender is not kept
  // waiting for a reply that will never come.
  if (wantsReply && !incoming.replyCreated()) sendRaw(Object(), wire::kError, h->sequence);
  return 1;
}

void Connection::State::finish() {
  if (finished.exchange(true)) return;
  bool wasCancelled;
  {
    std::lock_guard lk(mu);
    wasCancelled = cancelled;
  }
  close(wasCancelled ? ErrorCode::Invalid : endError());
  {
    std::lock_guard lk(sendMu);
    queue.clear();
    queued.store(false, std::memory_order_release);
    queuedBytes = 0;
  }
  if (!wasCancelled) deliver(Object::error(endError()));
}

namespace {
// The connection whose own thread this is, if any: its handler holds that connection's socket.
thread_local const Connection::State* tlsReaderOf = nullptr;
}  // namespace

void Connection::State::arm() {
  std::lock_guard lk(armMu);
  const uint32_t want = (callerReading ? 0u : static_cast<uint32_t>(EPOLLIN)) | (hasQueued() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  if (want == armed) return;
  epoll_event e{};
  e.events = want;
  e.data.fd = fd.get();
  if (::epoll_ctl(ep.get(), EPOLL_CTL_MOD, fd.get(), &e) == 0) armed = want;
}

bool Connection::State::dispatchHanded(std::vector<uint8_t>& buf) {
  for (;;) {
    Handed m;
    {
      std::lock_guard lk(handMu);
      if (handed.empty()) return true;
      m = std::move(handed.front());
      handed.pop_front();
    }
    // Into the connection's buffer: what a handler sees lives where a message it read would.
    std::memcpy(buf.data(), m.bytes.data(), m.bytes.size());
    if (dispatch(buf.data(), m.bytes.size(), m.fds, m.truncated) < 0) return false;
  }
}

void Connection::State::readLoop() {
  tlsReaderOf = this;
  if (!ep) return pollLoop();
  std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  for (;;) {
    arm();
    epoll_event evs[2];
    const int n = ::epoll_wait(ep.get(), evs, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool readable = false, writable = false;
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.fd == wake.get()) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
        continue;
      }
      writable = writable || (evs[i].events & EPOLLOUT);
      readable = readable || (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR));
    }
    if (writable && !flush()) break;
    bool waiting;
    {
      std::lock_guard lk(handMu);
      waiting = !handed.empty();
    }
    if (!readable && !waiting) continue;
    // Not while a caller reads its reply: this thread must stay free to write its request should it
    // wait in the queue. The caller wakes it for what it handed over when it lets go, and the
    // socket's read interest, back then, for what the socket holds.
    std::unique_lock own(readMu, std::try_to_lock);
    if (!own.owns_lock()) continue;
    // What a caller handed over came before anything still in the socket.
    if (!dispatchHanded(buf)) break;
    if (readable && readOne(buf) < 0) break;
  }
  finish();
}

void Connection::State::pollLoop() {
  std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  for (;;) {
    pollfd p[2] = {{fd.get(), static_cast<short>(POLLIN | (hasQueued() ? POLLOUT : 0)), 0}, {wake.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      uint64_t n;
      [[maybe_unused]] ssize_t r = ::read(wake.get(), &n, sizeof n);
    }
    if ((p[0].revents & POLLOUT) && !flush()) break;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && readOne(buf) < 0) break;
  }
  finish();
}

bool Connection::State::takeForCaller(std::unique_lock<std::mutex>& own) {
  {
    std::lock_guard lk(mu);
    if (!resumed || !open || loop.load() || !ep) return false;
  }
  // The connection's own thread (in a handler) holds the socket already; busy in a handler, the
  // thread leaves the reply to it.
  if (tlsReaderOf == this || !own.try_lock()) return false;
  std::lock_guard lk(armMu);
  callerReading = true;
  epoll_event e{};
  e.events = hasQueued() ? static_cast<uint32_t>(EPOLLOUT) : 0u;
  e.data.fd = fd.get();
  if (::epoll_ctl(ep.get(), EPOLL_CTL_MOD, fd.get(), &e) != 0) {
    callerReading = false;
    own.unlock();
    return false;
  }
  armed = e.events;
  return true;
}

void Connection::State::releaseFromCaller(std::unique_lock<std::mutex>& own) {
  {
    std::lock_guard lk(armMu);
    callerReading = false;
  }
  // Anything the socket holds now wakes the connection's thread.
  arm();
  own.unlock();
  bool waiting;
  {
    std::lock_guard lk(handMu);
    waiting = !handed.empty();
  }
  if (waiting) wakeReader();
}

void Connection::State::readOwnReply(const PendingReply& reply, Clock::time_point deadline) {
  thread_local std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  std::vector<UniqueFd> fds;
  bool late = false;
  while (!finished && !reply.ready()) {
    const auto now = Clock::now();
    // Past the deadline, only what came meanwhile still counts.
    late = late || now >= deadline;
    if (!late) {
      // As in readBlocking: the socket's own time-out bounds each read, set only when it changes.
      const Clock::duration left = std::max<Clock::duration>(deadline - now, std::chrono::microseconds(1));
      const Clock::duration slack = std::max<Clock::duration>(std::chrono::milliseconds(1), left / 64);
      if (receiveTimeout < left || receiveTimeout > left + slack) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
        const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return;
        receiveTimeout = std::chrono::microseconds(us);
      }
    }
    fds.clear();
    bool truncated = false;
    const ssize_t n = receive(buf, fds, truncated, !late);
    // The end, or nothing: the connection's thread reports the end, and a reply after this one's
    // time-out or a socket that does not block leave the rest to it as well.
    if (n < 0) return;
    if (n == 0) {
      if (late || Clock::now() + std::chrono::milliseconds(1) < deadline) return;
      continue;
    }
    wire::Header h{};
    if (!truncated && static_cast<size_t>(n) >= sizeof h) std::memcpy(&h, buf.data(), sizeof h);
    if (!truncated && static_cast<size_t>(n) >= sizeof h && (h.flags & (wire::kReply | wire::kError))) {
      // A malformed reply ends the connection as on the connection's thread, which sees the
      // shut-down socket and reports the end there.
      if (dispatch(buf.data(), static_cast<size_t>(n), fds, false) < 0) close(endError());
      continue;
    }
    // Requests and events run on the connection's thread, in the order they came.
    {
      std::lock_guard lk(handMu);
      handed.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + n), std::move(fds), truncated});
    }
  }
}

namespace {
// One buffer for every connection a loop's thread serves.
std::vector<uint8_t>& loopBuffer() {
  thread_local std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  return buf;
}
}  // namespace

bool Connection::State::serve(short revents) {
  if (finished) return false;
  auto& buf = loopBuffer();
  bool ended = (revents & POLLOUT) && !flush();
  // One message per turn: one busy peer does not starve the others, and a socket that held one
  // message is not asked again for nothing (the loop's poll says when there is more).
  if (!ended && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) ended = readOne(buf) < 0;
  if (ended) finish();
  return !ended;
}

void Connection::State::readUntil(const PendingReply& reply) {
  auto& buf = loopBuffer();
  while (!finished && !reply.ready()) {
    const int r = readOne(buf);
    if (r < 0) finish();
    if (r <= 0) return;
  }
}

template <typename Done>
bool Connection::State::readBlocking(const Done& done, Clock::time_point deadline) {
  auto& buf = loopBuffer();
  while (!finished && !done()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // What came meanwhile (while another connection was waited for) still counts.
      for (int r = 1; r > 0 && !finished && !done();) {
        r = readOne(buf);
        if (r < 0) finish();
      }
      return true;
    }
    // The socket's own time-out bounds the wait (one call per reply, no poll). It is set again only
    // when it would end the wait early or more than a little late, so a stream of requests with the
    // same time-out sets it once. (A peer that kept a copy of this socket could change it; a peer of
    // our own user can as well stop this process outright.)
    const Clock::duration left = std::max<Clock::duration>(deadline - now, std::chrono::microseconds(1));
    const Clock::duration slack = std::max<Clock::duration>(std::chrono::milliseconds(1), left / 64);
    if (receiveTimeout < left || receiveTimeout > left + slack) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
      const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
      if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return blockingReads = false;
      receiveTimeout = std::chrono::microseconds(us);
    }
    const int r = readOne(buf, true);
    if (r < 0) finish();
    if (r < 0) return true;
    // Nothing, well before the deadline: the socket does not block (or a signal came); poll instead.
    if (r == 0 && Clock::now() + slack < deadline) return blockingReads = false;
  }
  return true;
}

void Connection::State::awaitReply(Clock::time_point deadline) {
  auto done = [this] { return awaitedReady; };
  auto drain = [&] {
    auto& buf = loopBuffer();
    for (int r = 1; r > 0 && !finished && !awaitedReady;) {
      r = readOne(buf);
      if (r < 0) finish();
    }
  };
  // Blocking reads, each ending at the reply, the end or the deadline (after taking what came
  // meanwhile, which counts even past the deadline).
  if (!hasQueued() && blockingReads && readBlocking(done, deadline)) return;
  // The request (or one before it) still waits to be written, or the socket does not block.
  while (!finished && !awaitedReady) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (ns <= 0) {
      drain();
      return;
    }
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd.get(), static_cast<short>(POLLIN | (hasQueued() ? POLLOUT : 0)), 0};
    const int n = ::ppoll(&p, 1, &wait, nullptr);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    if ((p.revents & POLLOUT) && !flush()) finish();
    if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) drain();
  }
}

// ---- PendingReply, waiting ----

void PendingReply::serveHere(PendingReply* const* replies, size_t count, bool block) {
  struct Lists {
    std::vector<std::pair<std::shared_ptr<Connection::State>, PendingReply*>> served;
    std::vector<pollfd> polled;
    std::vector<size_t> which;
  };
  // The loop's thread waits for few replies at a time: its lists keep their room. A handler that
  // waits again while this wait reads (nested) gets lists of its own.
  thread_local Lists outer;
  thread_local int depth = 0;
  Lists nested;
  Lists& lists = depth == 0 ? outer : nested;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } level{++depth};
  auto& [served, polled, which] = lists;
  served.clear();
  for (size_t i = 0; i < count; ++i) {
    std::shared_ptr<Connection::State> st;
    {
      std::lock_guard lk(replies[i]->impl_->mu);
      if (!replies[i]->impl_->ready) st = replies[i]->impl_->source.lock();
    }
    if (st && st->servedHere()) served.emplace_back(std::move(st), replies[i]);
  }
  if (!block) {
    for (auto& [st, p] : served) st->readUntil(*p);
  }
  // All the requests are out: the replies are read one connection after the other, each read
  // blocking until its reply (the later ones have mostly come meanwhile), which costs one call per
  // reply. Not while a request still waits in an outgoing queue: its socket must be written as well.
  if (block && std::none_of(served.begin(), served.end(), [](const auto& e) { return e.first->hasQueued() || !e.first->blockingReads; })) {
    bool blocked = true;
    for (auto& [st, p] : served) {
      Clock::time_point deadline;
      {
        std::lock_guard lk(p->impl_->mu);
        deadline = p->impl_->deadline;
      }
      if (!st->readBlocking([p = p] { return p->ready(); }, deadline)) blocked = false;
    }
    if (blocked) block = false;
  }
  // One poll for all the replies still missing, until each is there, its connection has ended or
  // its deadline has passed (which the caller's wait then reports).
  while (block) {
    polled.clear();
    which.clear();
    auto until = Clock::time_point::max();
    const auto now = Clock::now();
    for (size_t i = 0; i < served.size(); ++i) {
      auto& [st, p] = served[i];
      if (st->finished) continue;
      Clock::time_point deadline;
      {
        std::lock_guard lk(p->impl_->mu);
        if (p->impl_->ready) continue;
        deadline = p->impl_->deadline;
      }
      if (deadline <= now) continue;
      polled.push_back({st->fd.get(), static_cast<short>(POLLIN | (st->hasQueued() ? POLLOUT : 0)), 0});
      which.push_back(i);
      until = std::min(until, deadline);
    }
    if (polled.empty()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int n = ::ppoll(polled.data(), polled.size(), &wait, nullptr);
    if (n < 0 && errno != EINTR) break;
    for (size_t k = 0; n > 0 && k < polled.size(); ++k) {
      auto& [st, p] = served[which[k]];
      const short ev = polled[k].revents;
      if ((ev & POLLOUT) && !st->flush()) st->finish();
      if (ev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) st->readUntil(*p);
    }
  }
  served.clear();
}

void PendingReply::waitAll(PendingReply* const* replies, size_t count) {
  serveHere(replies, count, true);
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lk(replies[i]->impl_->mu);
    replies[i]->waitReady(lk);
  }
}

std::optional<Object> PendingReply::poll() {
  PendingReply* self = this;
  serveHere(&self, 1, false);
  std::lock_guard lk(impl_->mu);
  if (!impl_->ready && Clock::now() >= impl_->deadline) {
    impl_->reply = Object::error(ErrorCode::TimedOut);
    impl_->ready = true;
  }
  if (!impl_->ready) return std::nullopt;
  return impl_->reply;
}

void PendingReply::waitReady(std::unique_lock<std::mutex>& lk) {
  if (!impl_->ready) {
    lk.unlock();
    PendingReply* self = this;
    serveHere(&self, 1, true);
    lk.lock();
  }
  if (!impl_->cv.wait_until(lk, impl_->deadline, [&] { return impl_->ready; })) {
    impl_->reply = Object::error(ErrorCode::TimedOut);
    impl_->ready = true;
  }
}

Object PendingReply::wait() {
  std::unique_lock lk(impl_->mu);
  waitReady(lk);
  return impl_->reply;
}

void PendingReply::waitInto(Object& out) {
  std::unique_lock lk(impl_->mu);
  waitReady(lk);
  // The caller's old reply stays here as the storage of the next use.
  out.swap(impl_->reply);
}

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() { cancel(); }

std::shared_ptr<Connection> Connection::adopt(UniqueFd socket, Role role) {
  auto st = std::make_shared<State>();
  st->role = role;
  st->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (socket && st->wake) {
    socklen_t len = sizeof st->peer;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &st->peer, &len);
    st->fd = std::move(socket);
    st->open = true;
  }
  return std::shared_ptr<Connection>(new Connection(std::move(st)));
}

std::shared_ptr<Connection> Connection::createService(const std::string& serviceName) {
  std::string why;
  std::string path = ServiceSocketPath(serviceName, &why);
  UniqueFd s;
  if (!path.empty()) {
    s.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!s || ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      VMOLOG(gConnectionLog, 2, "service " << serviceName << " not reachable: " << std::strerror(errno));
      s.reset();
    }
  } else {
    VMOLOG(gConnectionLog, 4, "service " << serviceName << ": " << why);
  }
  if (s) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      VMOLOG(gConnectionLog, 4, "service " << serviceName << " runs as another user; not used");
      s.reset();
    }
  }
  return adopt(std::move(s), Role::ServiceClient);
}

std::shared_ptr<Connection> Connection::createFromEndpoint(const Object& endpoint, std::string* why) {
  auto fail = [&](const char* text) -> std::shared_ptr<Connection> {
    if (why) *why = text;
    return nullptr;
  };
  int f = endpoint.asFd();
  if (f < 0) return fail("not an endpoint");
  int type = 0, domain = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(f, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return fail("endpoint is not a message socket");
  len = sizeof domain;
  if (::getsockopt(f, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return fail("endpoint is not a local socket");
  ucred cred{};
  len = sizeof cred;
  if (::getsockopt(f, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return fail("endpoint belongs to another user");
  int dup = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return fail("cannot take the endpoint");
  return adopt(UniqueFd(dup), Role::Peer);
}

void Connection::setEventHandler(EventHandler handler) {
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  std::lock_guard lk(state_->mu);
  state_->handler = std::move(shared);
}

void Connection::setRawRequestHook(RawRequestHook hook) {
  std::lock_guard lk(state_->mu);
  state_->rawHook = hook ? std::make_shared<const RawRequestHook>(std::move(hook)) : nullptr;
}

bool Connection::sendReply(uint64_t sequence, const Object& reply) { return state_->sendRaw(reply, wire::kReply, sequence); }

bool Connection::sendReply(uint64_t sequence, EncodedRequest& reply) {
  if (!reply.ok_) return false;
  std::memcpy(reply.impl_->bytes.data() + offsetof(wire::Header, sequence), &sequence, sizeof sequence);
  return state_->sendEncoded(*reply.impl_, false);
}

bool Connection::requestAll(Connection* const* connections, size_t count, EncodedRequest& request,
                            std::chrono::steady_clock::time_point deadline, Object* replies, const EncodedRequest* usual,
                            bool* usualAnswered) {
  if (!request.ok_ || !servedHere(connections, count)) return false;
  const std::vector<uint8_t>* usualBytes = usual && usualAnswered ? usual->bytes() : nullptr;
  for (size_t i = 0; i < count; ++i) {
    State& st = *connections[i]->state_;
    const uint64_t seq = st.nextSequence.fetch_add(1);
    std::memcpy(request.impl_->bytes.data() + offsetof(wire::Header, sequence), &seq, sizeof seq);
    st.awaited = 0;
    st.awaitedReady = false;
    st.awaitedReply = &replies[i];
    st.awaitedUsual = usualBytes;
    st.awaitedWasUsual = false;
    // A closed connection sends nothing (sendEncoded looks): its answer is the end's error.
    if (st.sendEncoded(*request.impl_, false)) {
      st.awaited = seq;
    } else {
      replies[i] = Object::error(st.endError());
      st.awaitedReady = true;
    }
  }
  // All are out before any answer is waited for: one slow connection costs one time-out. The last
  // one sent is waited for first: it is likely the last to answer, so this thread mostly sleeps once
  // for all the answers, the earlier ones being there by then.
  for (size_t i = count; i-- > 0;) {
    State& st = *connections[i]->state_;
    if (!st.awaitedReady) st.awaitReply(deadline);
    if (!st.awaitedReady) replies[i] = Object::error(st.finished ? st.endError() : ErrorCode::TimedOut);
    if (usualBytes) usualAnswered[i] = st.awaitedWasUsual;
    st.awaited = 0;
    st.awaitedReply = nullptr;
    st.awaitedUsual = nullptr;
  }
  return true;
}

bool Connection::servedHere(Connection* const* connections, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!connections[i]->state_->servedHere()) return false;
  return true;
}

void Connection::resume() {
  std::lock_guard lk(state_->mu);
  if (state_->resumed || !state_->open) return;
  state_->resumed = true;
  // The connection's thread waits on both the socket and its wake-up; callers change the socket's
  // events there without waking it.
  state_->ep.reset(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = state_->wake.get();
  if (state_->ep && ::epoll_ctl(state_->ep.get(), EPOLL_CTL_ADD, state_->wake.get(), &e) == 0) {
    e.data.fd = state_->fd.get();
    if (::epoll_ctl(state_->ep.get(), EPOLL_CTL_ADD, state_->fd.get(), &e) == 0) state_->armed = EPOLLIN;
    else state_->ep.reset();
  } else {
    state_->ep.reset();
  }
  state_->reader = std::thread([st = state_] {
    ::pthread_setname_np(::pthread_self(), "zorvid-conn");
    st->readLoop();
  });
  state_->readerId = state_->reader.get_id();
}

void Connection::invalidate() { state_->close(state_->endError()); }

void Connection::resumeOn(RunLoop& loop) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->resumed || !state_->open) return;
    state_->resumed = true;
    state_->loop.store(&loop);
  }
  std::weak_ptr<State> weak = state_;
  loop.watch(
      state_->fd.get(),
      [weak]() -> short {
        auto st = weak.lock();
        if (!st) return POLLIN;
        short want = st->hasQueued() ? POLLOUT : 0;
        bool reads = !st->repliesOnly;
        if (!reads) {
          std::lock_guard lk(st->mu);
          reads = !st->pending.empty();
        }
        // Its end shows without read interest as well: a hang-up always, a half close as POLLRDHUP.
        return static_cast<short>(want | (reads ? POLLIN : POLLRDHUP));
      },
      // The watch keeps the state (and so its descriptor) until the connection has ended.
      [st = state_](short revents) { return st->serve(revents); });
}

void Connection::resumeOnForReplies(RunLoop& loop) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->resumed || !state_->open) return;
    state_->repliesOnly = true;
  }
  resumeOn(loop);
}

void Connection::cancel() {
  std::thread reader;
  {
    std::lock_guard lk(state_->mu);
    state_->cancelled = true;
    reader = std::move(state_->reader);
  }
  state_->close(ErrorCode::Invalid);
  state_->wakeReader();
  if (reader.joinable()) {
    // Cancelled from its own handler: the thread ends by itself once the handler returns.
    if (reader.get_id() == std::this_thread::get_id()) reader.detach();
    else reader.join();
  }
}

bool Connection::isOpen() const {
  std::lock_guard lk(state_->mu);
  return state_->open;
}

bool Connection::send(const Object& message) {
  uint16_t flags = message.replyTo() ? wire::kReply : 0;
  uint64_t seq = message.replyTo() ? message.replyTo() : state_->nextSequence.fetch_add(1);
  return state_->sendRaw(message, flags, seq);
}

bool EncodedRequest::encode(const Object& message, std::string* why) { return encode(message, {}, nullptr, why); }

bool EncodedRequest::encode(const Object& message, std::string_view key, const Object* value, std::string* why) {
  if (!impl_) impl_ = std::make_unique<wire::Encoded>();
  ok_ = wire::encodeReplacingInto(message, key, value, wire::kWantsReply, 0, *impl_, why);
  return ok_;
}

bool EncodedRequest::encodeReply(const Object& reply, std::string* why) {
  if (!impl_) impl_ = std::make_unique<wire::Encoded>();
  ok_ = wire::encodeInto(reply, wire::kReply, 0, *impl_, why);
  return ok_;
}

const std::vector<uint8_t>* EncodedRequest::bytes() const { return ok_ && impl_ ? &impl_->bytes : nullptr; }

bool EncodedRequest::patch(size_t offset, const void* bytes, size_t size) {
  if (!ok_ || !impl_ || offset < sizeof(wire::Header) || offset > impl_->bytes.size() || size > impl_->bytes.size() - offset)
    return false;
  std::memcpy(impl_->bytes.data() + offset, bytes, size);
  return true;
}

EncodedRequest::EncodedRequest() = default;
EncodedRequest::~EncodedRequest() = default;

void Connection::startRequest(const Object& message, const std::shared_ptr<PendingReply>& p) {
  startRequest(&message, nullptr, p);
}

void Connection::startRequest(const Object* message, EncodedRequest* encoded, const std::shared_ptr<PendingReply>& p) {
  const uint64_t seq = state_->nextSequence.fetch_add(1);
  {
    std::lock_guard lk(state_->mu);
    if (!state_->open) {
      p->fulfil(Object::error(state_->cancelled ? ErrorCode::Invalid : state_->endError()));
      return;
    }
    // Nobody would read the reply: the connection's own thread is the one asking (from its handler,
    // for a connection a run loop serves).
    RunLoop* l = state_->loop.load();
    const bool ownThread = l ? l->runsOnThisThread() && state_->delivering : std::this_thread::get_id() == state_->readerId;
    if (!state_->resumed || ownThread) {
      p->fulfil(Object::error(ErrorCode::Invalid));
      return;
    }
    // Requests whose time ran out are forgotten here, so late replies find nobody.
    const auto now = Clock::now();
    std::erase_if(state_->pending, [&](const auto& e) { return e.second->deadline() < now; });
    state_->pending.emplace_back(seq, p);
    // Waited for on another thread: the loop reads the reply, so it asks for its interest again.
    if (state_->repliesOnly && l && !l->runsOnThisThread()) l->wake();
  }
  {
    std::lock_guard lk(p->impl_->mu);
    if (state_->loop.load()) p->impl_->source = state_;
    else p->impl_->source.reset();
  }
  bool sent;
  if (message) {
    sent = state_->sendRaw(*message, wire::kWantsReply, seq);
  } else if (!encoded->ok_) {
    sent = false;
  } else {
    // Only the sequence number differs from one connection to the next.
    std::memcpy(encoded->impl_->bytes.data() + offsetof(wire::Header, sequence), &seq, sizeof seq);
    sent = state_->sendEncoded(*encoded->impl_, false);
  }
  if (!sent) {
    std::lock_guard lk(state_->mu);
    std::erase_if(state_->pending, [&](const auto& e) { return e.first == seq; });
    p->fulfil(Object::error(state_->open ? ErrorCode::Invalid : state_->endError()));
  }
}

std::shared_ptr<PendingReply> Connection::sendRequest(const Object& message, Duration timeout) {
  auto p = std::make_shared<PendingReply>(Clock::now() + timeout);
  startRequest(message, p);
  return p;
}

void Connection::sendRequest(const Object& message, std::shared_ptr<PendingReply>& pending, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  if (pending && pending.use_count() == 1) pending->rearm(deadline);
  else pending = std::make_shared<PendingReply>(deadline);
  startRequest(message, pending);
}

void Connection::sendRequest(EncodedRequest& request, std::shared_ptr<PendingReply>& pending, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  if (pending && pending.use_count() == 1) pending->rearm(deadline);
  else pending = std::make_shared<PendingReply>(deadline);
  startRequest(nullptr, &request, pending);
}

void Connection::startSync(const Object& message, const std::shared_ptr<PendingReply>& p) {
  std::unique_lock<std::mutex> own(state_->readMu, std::defer_lock);
  const bool mine = state_->takeForCaller(own);
  startRequest(message, p);
  if (!mine) return;
  state_->readOwnReply(*p, p->deadline());
  state_->releaseFromCaller(own);
}

Object Connection::sendSync(const Object& message, Duration timeout) {
  auto p = std::make_shared<PendingReply>(Clock::now() + timeout);
  startSync(message, p);
  return p->wait();
}

void Connection::sendSync(const Object& message, Object& reply, Duration timeout) {
  // One request at a time per thread: its pending reply is reused once no connection holds it
  // any more (a timed-out one may still sit in a list until the next request there).
  thread_local std::shared_ptr<PendingReply> mine;
  const auto deadline = Clock::now() + timeout;
  if (mine && mine.use_count() == 1) mine->rearm(deadline);
  else mine = std::make_shared<PendingReply>(deadline);
  startSync(message, mine);
  mine->waitInto(reply);
}

pid_t Connection::peerPid() const { return state_->peer.pid; }
uid_t Connection::peerUid() const { return state_->peer.uid; }

}  // namespace xpc
