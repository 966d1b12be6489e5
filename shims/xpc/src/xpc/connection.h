// One message connection over a SEQPACKET socket: events to a handler on the connection's own
// thread, one-way sends that never block, and requests whose replies are waited for with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "xpc/object.h"
#include "xpc/unique_fd.h"

namespace xpc {

class RunLoop;
namespace wire {
struct Encoded;
}

// A request encoded once for several connections (a frame relayed to every client): each send puts
// only its own sequence number into the bytes. The message's descriptors are borrowed, so the
// message must outlive the sends.
class EncodedRequest {
public:
  EncodedRequest();
  ~EncodedRequest();
  EncodedRequest(const EncodedRequest&) = delete;
  EncodedRequest& operator=(const EncodedRequest&) = delete;
  // False (reason in `why`) when the message breaks the wire limits; sends of it then fail.
  bool encode(const Object& message, std::string* why = nullptr);
  // The message with `value` in place of its own value under `key`.
  bool encode(const Object& message, std::string_view key, const Object* value, std::string* why = nullptr);
  // A reply encoded once (for Connection::sendReply), to answer request after request.
  bool encodeReply(const Object& reply, std::string* why = nullptr);

  // The encoded bytes (header first), and an in-place change of some of them: a stream of
  // requests that differ in one value (a frame's slot) is encoded once.
  const std::vector<uint8_t>* bytes() const;
  bool patch(size_t offset, const void* bytes, size_t size);

private:
  friend class Connection;
  std::unique_ptr<wire::Encoded> impl_;
  bool ok_ = false;
};

using Duration = std::chrono::milliseconds;
// What a peer's socket cannot take at once waits in the connection's outgoing queue, up to these
// bounds; a peer that lets its queue grow past them does not read and is dropped.
constexpr size_t kMaxQueuedMessages = 256;
constexpr size_t kMaxQueuedBytes = 4u << 20;
// A request waits this long for its reply unless the caller says otherwise.
constexpr Duration kDefaultReplyTimeout{10000};

// The reply of one request: a dictionary or an error value.
class PendingReply {
public:
  explicit PendingReply(std::chrono::steady_clock::time_point deadline);
  // Blocks until the reply, a connection error or the deadline of the request.
  Object wait();
  // Without blocking: the reply, a time-out error once the deadline has passed, or nothing yet.
  std::optional<Object> poll();
  void fulfil(Object reply);
  std::chrono::steady_clock::time_point deadline() const;
  bool ready() const;

  // Allocation-free forms for a reply object reused from request to request:
  // takes `reply`'s contents, leaving it what this held before (storage for the next message);
  void fulfilFrom(Object& reply);
  // blocks as wait() does and swaps the reply into `out`, keeping `out`'s old contents as storage;
  void waitInto(Object& out);
  // makes a reply that has been waited for and dropped by its connection ready for another request.
  void rearm(std::chrono::steady_clock::time_point deadline);
  // Blocks until every one of them is ready as wait() does; the replies that the calling thread's run
  // loop would read are read here, with one poll for all of them.
  static void waitAll(PendingReply* const* replies, size_t count);

private:
  friend class Connection;
  // Requests on connections served by a run loop, waited for on that loop's own thread, read their
  // replies there: nobody else would. Blocking: until each is ready or past its deadline.
  static void serveHere(PendingReply* const* replies, size_t count, bool block);
  void waitReady(std::unique_lock<std::mutex>& lk);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Connection {
public:
  // How the end of the stream is reported: a client of a named service sees "interrupted"
  // (the service may come back), every other connection "invalid" (the peer is gone).
  enum class Role { ServiceClient, Peer };
  using EventHandler = std::function<void(const Object& event)>;

  // Connects to a named service. On failure the connection exists but every send fails with
  // an invalid-connection error, as for a service that is not loaded.
  static std::shared_ptr<Connection> createService(const std::string& serviceName);
  // A connection from an endpoint value (a socket handed over by a peer). Refused (null, reason
  // in `why`) unless it is a SEQPACKET Unix socket of a process of our own user.
  static std::shared_ptr<Connection> createFromEndpoint(const Object& endpoint, std::string* why = nullptr);
  static std::shared_ptr<Connection> adopt(UniqueFd socket, Role role);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set before resume(). Receives request dictionaries and, once, the error value that ends the
  // connection (not after cancel()). Runs on the connection's thread.
  void setEventHandler(EventHandler handler);
  // Set before resume(). Sees every request without descriptors before it is decoded, on the
  // connection's thread: (sequence, wants a reply, body bytes); true when it has handled the request
  // (and answered it with sendReply), false to have it decoded and passed to the event handler.
  using RawRequestHook = std::function<bool(uint64_t sequence, bool wantsReply, const uint8_t* body, size_t size)>;
  void setRawRequestHook(RawRequestHook hook);
  // Answers the request of this sequence number with `reply` (a dictionary), or with one encoded
  // beforehand by EncodedRequest::encodeReply.
  bool sendReply(uint64_t sequence, const Object& reply);
  bool sendReply(uint64_t sequence, EncodedRequest& reply);

  // Sends `request` to every connection and waits for each one's reply until `deadline`, on the
  // calling thread, which must be the run loop's that serves them all (outside their handlers):
  // replies[i] becomes connection i's reply dictionary or error value, as a request and its
  // pending reply would give, without either being kept. Each reply is read by one blocking call,
  // the last connection's first. False (nothing sent) when a connection is not served here.
  // With `usual` (a reply encoded by EncodedRequest::encodeReply): a reply of just those bytes is
  // not decoded; usualAnswered[i] says connection i gave it, its replies[i] then left as it was.
  static bool requestAll(Connection* const* connections, size_t count, EncodedRequest& request,
                         std::chrono::steady_clock::time_point deadline, Object* replies,
                         const EncodedRequest* usual = nullptr, bool* usualAnswered = nullptr);
  // Whether requestAll() can serve these connections on the calling thread.
  static bool servedHere(Connection* const* connections, size_t count);
  void resume();
  // Like resume(), but served by the run loop's thread instead of a thread of its own, so an idle
  // connection costs no thread; its handler then runs on the loop's thread. The loop must outlive
  // the connection's service. A request sent from the loop's thread (outside this connection's own
  // handler) is waited for by reading the socket right there, so no thread wakes another for a reply.
  void resumeOn(RunLoop& loop);
  // Like resumeOn(), for a peer that only answers (a client's port): the loop watches the socket for
  // its end, and for replies only while a request made on another thread waits; the replies of the
  // loop's own requests are read by their waiters, so an answer that came and was read already is
  // not looked at again by the loop on its next turn. What else the peer sends waits in the socket.
  void resumeOnForReplies(RunLoop& loop);
  // Closes the connection; waiting requests fail with an invalid-connection error.
  void cancel();
  // Ends the connection as if the peer had gone (its handler gets the end-of-stream error), without
  // waiting for the connection's thread: safe under a lock that the handler takes.
  void invalidate();
  bool isOpen() const;

  // One-way send (also how replies are sent); never blocks. False when the peer is gone, the
  // message breaks the wire limits, or the outgoing queue would pass its bounds, which ends the
  // connection as invalidate() does.
  bool send(const Object& message);
  // Sends a request and returns its pending reply at once, so several can be waited for.
  std::shared_ptr<PendingReply> sendRequest(const Object& message, Duration timeout = kDefaultReplyTimeout);
  // The same with a pending reply kept by the caller from one request to the next: reused once no
  // connection holds it any more (else replaced), so a stream of requests allocates nothing.
  void sendRequest(const Object& message, std::shared_ptr<PendingReply>& pending, Duration timeout);
  // The same for a request encoded beforehand.
  void sendRequest(EncodedRequest& request, std::shared_ptr<PendingReply>& pending, Duration timeout);
  // Sends a request and waits for the reply dictionary; an error value otherwise.
  Object sendSync(const Object& message, Duration timeout = kDefaultReplyTimeout);
  // The same into `reply`, whose storage is reused: a caller that keeps its reply object from one
  // request to the next (a frame stream) makes no allocation per request.
  void sendSync(const Object& message, Object& reply, Duration timeout = kDefaultReplyTimeout);

  pid_t peerPid() const;
  uid_t peerUid() const;

  struct State;

private:
  explicit Connection(std::shared_ptr<State> state);
  // Registers `pending` under a new sequence number and sends the request.
  void startRequest(const Object& message, const std::shared_ptr<PendingReply>& pending);
  // Either `message` or, when it is null, `encoded`.
  void startRequest(const Object* message, EncodedRequest* encoded, const std::shared_ptr<PendingReply>& pending);
  // Starts a request whose caller waits for it at once: on a connection with a thread of its own,
  // the reply is read right here while nobody else reads the socket.
  void startSync(const Object& message, const std::shared_ptr<PendingReply>& p);
  std::shared_ptr<State> state_;
};

}  // namespace xpc
