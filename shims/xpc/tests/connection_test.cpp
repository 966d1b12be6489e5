// Connections: requests and replies, time-outs, end of stream, violations, surfaces, services.
#include "xpc/connection.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "xpc/listener.h"
#include "xpc/notification_center.h"
#include "xpc/run_loop.h"
#include "xpc/service_path.h"
#include "xpc/surface.h"
#include "xpc/surface_ring.h"
#include "xpc/wire.h"

using namespace xpc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits for a condition set from another thread, never longer than `limit`.
class Flag {
public:
  // The value is stored and the waiters are woken under one lock, so whoever sees done_ true also
  // sees the value that came with it. Nothing turns done_ back to false: a Flag serves one event,
  // and a second set() merely replaces the value.
  void set(Object o = Object()) {
    std::lock_guard lk(mu_);
    value_ = std::move(o);
    done_ = true;
    cv_.notify_all();
  }
  // Returns what the predicate says when the wait ends, so false means the event had not come
  // within the limit. The predicate also covers a set() that ran before wait() was called, and
  // spurious wake-ups.
  bool wait(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return done_; });
  }
  // Hands out a copy made under the lock and does not wait. Before set() it yields a
  // default-constructed Object, so callers wait() first.
  Object value() {
    std::lock_guard lk(mu_);
    return value_;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Object value_;
};

struct Pair {
  std::shared_ptr<Connection> a, b;
};

// Both ends come back adopted but not resumed, so a test can install its handlers before anything
// is delivered. roleA applies to end a alone; b is a Peer whatever is passed. SOCK_SEQPACKET keeps
// message boundaries, so one send is one receive. The check is EXPECT because ASSERT returns
// without a value and does not compile in a function that returns a Pair.
Pair makePair(Connection::Role roleA = Connection::Role::Peer) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  return {Connection::adopt(UniqueFd(sv[0]), roleA), Connection::adopt(UniqueFd(sv[1]), Connection::Role::Peer)};
}

// A peer that answers "echo" requests with their value plus one and ignores everything else.
void serveEcho(Connection& c, std::shared_ptr<Connection> self) {
  // The connection keeps its handler, so a shared_ptr captured there would make the connection own
  // itself and never be destroyed. The weak pointer is locked for each message instead, and a
  // message that finds the connection gone is dropped.
  std::weak_ptr<Connection> weak = self;
  c.setEventHandler([weak](const Object& msg) {
    auto conn = weak.lock();
    if (!conn || !msg.isDictionary() || msg.getString("op") != "echo") return;
    Object reply = Object::createReply(msg);
    reply.set("value", Object::int64(msg.getInt64("value") + 1));
    conn->send(reply);
  });
  c.resume();
}

// Linux lists one entry per thread of the process in this folder. The count covers the whole
// process, so tests take their "before" figure once their own helper threads are running; a thread
// started in between would be blamed on the code under test.
size_t threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

Object request(const char* op, int64_t value = 0) {
  Object d = Object::dictionary();
  d.set("op", Object::string(op));
  d.set("value", Object::int64(value));
  return d;
}

// Points XDG_RUNTIME_DIR at a fresh folder for the length of one test, so service sockets do not
// meet those of the real session or of another test. The process id and the test name in the
// folder's name keep parallel runs apart.
class TempRuntime : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xpc_rt_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died earlier may have left a folder behind under a reused process id, and an old
    // socket or folder mode in it would spoil the checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv below. hadOld_ tells an unset variable from an empty one, which saved_ alone
    // cannot.
    saved_ = old ? old : "";
    hadOld_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // Puts the environment back exactly as it was: the old value if there was one, otherwise the
  // variable is removed rather than left empty.
  void TearDown() override {
    if (hadOld_) ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace

TEST(XpcConnection, RequestGetsItsReply) {
  Pair p = makePair();
  serveEcho(*p.b, p.b);
  p.a->resume();
  Object reply = p.a->sendSync(request("echo", 41), 5000ms);
  ASSERT_TRUE(reply.isDictionary()) << reply.describe();
  EXPECT_EQ(reply.getInt64("value"), 42);
}

// Covers two ways of getting no answer. A handler that returns without replying ends the request
// early with an error, while one that is still running leaves the caller to its own time limit.
TEST(XpcConnection, UnansweredRequestFailsAtOnceAndSlowOneTimesOut) {
  Pair p = makePair();
  Flag release;
  p.b->setEventHandler([&](const Object& msg) {
    if (msg.getString("op") == "slow") release.wait(5000ms);
  });
  p.b->resume();
  p.a->resume();
  // The handler returns without replying: the sender hears so instead of waiting.
  auto t0 = std::chrono::steady_clock::now();
  Object r = p.a->sendSync(request("ignored"), 10000ms);
  EXPECT_TRUE(r.isError());
  // The request allowed 10 s, so staying under 5 s shows that the error came from the peer's side
  // and not from the limit running out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
  r = p.a->sendSync(request("slow"), 200ms);
  ASSERT_TRUE(r.isError());
  EXPECT_EQ(r.errorCode(), ErrorCode::TimedOut);
  // Lets the handler, still held in its wait, return now instead of sitting out the rest of its 5
  // s.
  release.set();
}

TEST(XpcConnection, EndOfStreamIsInterruptedForServiceClientsAndInvalidOtherwise) {
  // The role of end a decides how the same event is named: when b cancels, a ServiceClient hears
  // Interrupted and a Peer hears Invalid. After that the two behave alike here: a request returns
  // an error and a one-way send returns false.
  for (auto role : {Connection::Role::ServiceClient, Connection::Role::Peer}) {
    Pair p = makePair(role);
    Flag ended;
    p.a->setEventHandler([&](const Object& e) {
      if (e.isError()) ended.set(e);
    });
    p.a->resume();
    p.b->resume();
    p.b->cancel();
    ASSERT_TRUE(ended.wait());
    EXPECT_EQ(ended.value().errorCode(),
              role == Connection::Role::ServiceClient ? ErrorCode::Interrupted : ErrorCode::Invalid);
    Object r = p.a->sendSync(request("echo"), 1000ms);
    EXPECT_TRUE(r.isError());
    EXPECT_FALSE(p.a->send(request("x")));
  }
}

TEST(XpcConnection, MalformedAndOversizedMessagesCloseOnlyThatConnection) {
  // The first entry has 3 bytes, fewer than the 24 of a header. The second has 65536 + 100 = 65636
  // bytes, more than a message may have. Both must end in the same way: an error to the handler
  // and no message delivered.
  const std::vector<std::vector<uint8_t>> bad = {
      {1, 2, 3},                                          // garbage
      std::vector<uint8_t>(wire::kMaxMessageBytes + 100, 0),  // oversized
  };
  for (const auto& bytes : bad) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    // This end stays a bare socket, because a Connection would encode what it sends and could not
    // produce these bytes.
    UniqueFd raw(sv[0]);
    auto victim = Connection::adopt(UniqueFd(sv[1]), Connection::Role::Peer);
    Flag ended;
    std::atomic<int> messages{0};
    victim->setEventHandler([&](const Object& e) {
      if (e.isError()) ended.set(e);
      else ++messages;
    });
    victim->resume();
    // A healthy pair beside it keeps working.
    Pair other = makePair();
    serveEcho(*other.b, other.b);
    other.a->resume();

    // A SOCK_SEQPACKET message has to fit into the send buffer whole, so more room is asked for
    // before the oversized one is sent.
    int sndbuf = 1 << 20;
    ::setsockopt(raw.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ASSERT_GT(::send(raw.get(), bytes.data(), bytes.size(), 0), 0);
    ASSERT_TRUE(ended.wait());
    EXPECT_EQ(ended.value().errorCode(), ErrorCode::Invalid);
    EXPECT_EQ(messages.load(), 0);
    char c;
    // A result of 0 is the end of the stream. The call blocks until the victim's socket is closed,
    // so it needs no delay after the handler has heard of the error.
    EXPECT_EQ(::recv(raw.get(), &c, 1, 0), 0) << "the sender sees the connection closed";
    EXPECT_TRUE(other.a->sendSync(request("echo", 1), 5000ms).isDictionary());
  }
}

// Shows that the sender does not pile up messages without bound for a peer that stays connected
// but reads nothing: at some point send() returns false.
TEST(XpcConnection, OneWaySendToAPeerThatNeverReadsGivesUp) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  // The descriptor has to stay open for the whole test. If it were closed, send() would fail
  // because the peer is gone, and the test would pass for the wrong reason.
  UniqueFd stuck(sv[1]);  // nobody reads this end
  auto c = Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer);
  c->resume();
  Object big = Object::dictionary();
  // 32 KiB is half of the 64 KiB a message may have, so a refusal cannot be due to the size of the
  // message.
  big.set("pad", Object::data(std::vector<uint8_t>(32 * 1024, 7)));
  auto t0 = std::chrono::steady_clock::now();
  bool failed = false;
  // The loop ends at the first refusal. Its bound of 10000 sends stands for about 312 MiB, so a
  // sender that queues without limit fails the check below instead of looping forever.
  for (int i = 0; i < 10000 && !failed; ++i) failed = !c->send(big);
  EXPECT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(XpcConnection, DescriptorsTravelAndSurfacesAreCheckedBeforeMapping) {
  Pair p = makePair();
  Flag got;
  p.b->setEventHandler([&](const Object& msg) {
    if (msg.isDictionary()) got.set(msg);
  });
  p.b->resume();
  p.a->resume();

  auto s = Surface::create(0x42475218, 4, 2, 24);
  ASSERT_TRUE(s);
  uint8_t bytes[24];
  // The values run from 0 to 23 * 3 = 69 without repeating, so a shifted or partly copied surface
  // does not compare equal at the end.
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<uint8_t>(i * 3);
  ASSERT_TRUE(s->write(bytes, sizeof bytes));
  Object msg = Object::dictionary();
  // The pixels must be written before this point: exporting the surface seals it, and the one-byte
  // write that follows is refused. The receiving side can then count on contents that no longer
  // change.
  msg.set("frame", s->createXPCObject());
  EXPECT_FALSE(s->write(bytes, 1)) << "sealed after export";
  ASSERT_TRUE(p.a->send(msg));
  ASSERT_TRUE(got.wait());
  std::string why;
  auto r = Surface::lookup(got.value().get("frame"), &why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->pixelFormat(), 0x42475218u);
  EXPECT_EQ(r->width(), 4);
  EXPECT_EQ(r->height(), 2);
  EXPECT_EQ(std::memcmp(r->data(), bytes, sizeof bytes), 0);
}

TEST(XpcSurface, LookupRefusesUnsealedMismatchedOrOutOfRangeSurfaces) {
  // Builds the dictionary form of a surface by hand, so that a single entry can be wrong. The
  // defaults describe a surface that lookup accepts, and each bad case changes one thing about it.
  // The descriptor passed in belongs to the returned object.
  auto frameOf = [](int fd, uint64_t size, int64_t w = 4, int64_t h = 2, uint64_t fourcc = 1) {
    Object o = Object::dictionary();
    o.set("surface", Object::fd(UniqueFd(fd)));
    o.set("pixelFormat", Object::uint64(fourcc));
    o.set("width", Object::int64(w));
    o.set("height", Object::int64(h));
    o.set("allocSize", Object::uint64(size));
    return o;
  };
  // The size has to be set before the seals, since F_SEAL_GROW would refuse the ftruncate.
  // MFD_ALLOW_SEALING is needed too: without it the kernel rejects F_ADD_SEALS, and a "sealed"
  // file would not be sealed.
  auto memfd = [](uint64_t size, bool seal) {
    int fd = ::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (seal) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return fd;
  };
  struct Case {
    const char* name;
    Object value;
  };
  // One broken property per row: for example 24 real bytes announced as 4096, or a height of 1 <<
  // 20 = 1048576 rows over the same 24 bytes. The format 1ull << 40 would turn into 0 if it were
  // cut to 32 bits, so it has to be checked at full width.
  const Case cases[] = {
      {"unsealed", frameOf(memfd(24, false), 24)},
      {"size mismatch", frameOf(memfd(24, true), 4096)},
      {"zero width", frameOf(memfd(24, true), 24, 0)},
      {"huge height", frameOf(memfd(24, true), 24, 4, 1 << 20)},
      {"no format", frameOf(memfd(24, true), 24, 4, 2, 0)},
      {"format beyond 32 bits", frameOf(memfd(24, true), 24, 4, 2, 1ull << 40)},
      {"not a dictionary", Object::int64(3)},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(Surface::lookup(c.value, &why)) << c.name;
    // A refusal must also give its reason, not just a null result.
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // The control case: the defaults unchanged and the memory sealed. Without it, a lookup that
  // refused everything would pass the loop above.
  EXPECT_TRUE(Surface::lookup(frameOf(memfd(24, true), 24))) << "a proper surface passes";
}

TEST_F(TempRuntime, ServiceListenerAcceptsOwnUserAndKeepsOneInstance) {
  std::string why;
  auto listener = Listener::createService("com.example.Test", &why);
  ASSERT_TRUE(listener) << why;
  std::mutex mu;
  // Holds the accepted connections for the test. The echo handler has just a weak pointer, so it
  // does not keep its connection alive. The list is filled from the listener's side and cleared
  // here, hence the mutex.
  std::vector<std::shared_ptr<Connection>> accepted;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    serveEcho(*c, c);
    std::lock_guard lk(mu);
    accepted.push_back(c);
  });
  listener->resume();

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "zorvid").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The folder must be open to its owner alone
  // (0700), and the socket readable and writable by its owner alone (0600).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "zorvid" / "com.example.Test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The name is refused for as long as the first listener lives. The same call at the end of the
  // test succeeds, after listener.reset().
  EXPECT_FALSE(Listener::createService("com.example.Test", &why)) << "second instance";
  EXPECT_NE(why.find("another instance"), std::string::npos) << why;

  auto client = Connection::createService("com.example.Test");
  client->resume();
  Object r = client->sendSync(request("echo", 1), 5000ms);
  ASSERT_TRUE(r.isDictionary()) << r.describe();
  EXPECT_EQ(r.getInt64("value"), 2);

  // Once the listener is gone, a new client's requests fail at once.
  listener.reset();
  {
    std::lock_guard lk(mu);
    accepted.clear();
  }
  // Creating a client works even with no listener behind the name; the failure shows up in the
  // request, as an error object.
  auto late = Connection::createService("com.example.Test");
  late->resume();
  EXPECT_TRUE(late->sendSync(request("echo"), 5000ms).isError());
  // The name is free again.
  EXPECT_TRUE(Listener::createService("com.example.Test", &why)) << why;
}

// A process whose connections a run loop serves can accept on that loop too: no thread of its own,
// each connection accepted on the loop's thread, and none once cancelled.
TEST_F(TempRuntime, ConcurrentServiceListenerOnARunLoopAcceptsOnTheLoopsThread) {
  // The loop runs on a helper thread, so this thread can act as the clients. Whatever the handler
  // shares with the test goes through mu or a Flag.
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  std::string why;
  auto listener = Listener::createService("com.example.Loop", &why);
  ASSERT_TRUE(listener) << why;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> accepted;
  std::vector<bool> onLoop;
  Flag three;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    serveEcho(*c, c);
    std::lock_guard lk(mu);
    accepted.push_back(c);
    onLoop.push_back(loop.runsOnThisThread());
    // Set when the third connection arrives. A client can be resumed before the loop has accepted
    // it, so the test waits here instead of counting straight away.
    if (accepted.size() == 3) three.set();
  });
  // Taken after the runner thread was started and before the clients exist, so the difference
  // below is due to resumeOn alone.
  const size_t before = threads();
  listener->resumeOn(loop);
  EXPECT_EQ(threads(), before) << "the listener started a thread";
  std::vector<std::shared_ptr<Connection>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connection::createService("com.example.Loop"));
    clients.back()->resume();
  }
  EXPECT_TRUE(three.wait());
  Object r = clients.back()->sendSync(request("echo", 1), 5000ms);
  EXPECT_TRUE(r.isDictionary() && r.getInt64("value") == 2) << r.describe();
  Flag cancelled;
  // The cancel runs as work on the loop, the same thread that accepts, so it cannot cut into an
  // accept half way. The Flag holds the late client back until the cancel has happened.
  loop.post([&] {
    listener->cancel();
    cancelled.set();
  });
  EXPECT_TRUE(cancelled.wait());
  auto late = Connection::createService("com.example.Loop");
  late->resume();
  EXPECT_TRUE(late->sendSync(request("echo"), 2000ms).isError());
  // stop() has to come before join(), because the runner does not return from run() until the loop
  // is stopped.
  loop.stop();
  runner.join();
  std::lock_guard lk(mu);
  EXPECT_EQ(accepted.size(), 3u);
  for (bool b : onLoop) EXPECT_TRUE(b);
  accepted.clear();
}

// A runtime folder that others may enter is refused with a reason, and no path is returned.
TEST_F(TempRuntime, RuntimeFolderOpenToOthersIsRefused) {
  // The folder is made beforehand with mode 0755, which gives group and others read and search
  // rights. The mode is set by a separate chmod because the umask could take those bits away at
  // creation.
  fs::create_directories(dir_ / "zorvid");
  ::chmod((dir_ / "zorvid").c_str(), 0755);
  std::string why;
  EXPECT_TRUE(RuntimeDir(&why).empty());
  EXPECT_NE(why.find("open to other users"), std::string::npos) << why;
  EXPECT_TRUE(ServiceSocketPath("x/y", &why).empty());
  EXPECT_TRUE(ServiceSocketPath("..", &why).empty());
}

TEST(XpcEndpoint, AnonymousListenerEndpointBecomesAConnection) {
  auto listener = Listener::createAnonymous();
  Flag got;
  // Keeps the accepted end alive after the handler returns; the echo handler's weak pointer would
  // not.
  std::shared_ptr<Connection> local;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    local = c;
    serveEcho(*c, c);
  });
  listener->resume();
  // An endpoint is given away once: the second call returns Null. Whoever holds the first one
  // makes the single connection to this listener from it, and the request below goes through it, 9
  // coming back as 10.
  Object ep = listener->endpoint();
  EXPECT_EQ(listener->endpoint().type(), Type::Null) << "handed out once";
  auto remote = Connection::createFromEndpoint(ep);
  ASSERT_TRUE(remote);
  remote->resume();
  EXPECT_EQ(remote->sendSync(request("echo", 9), 5000ms).getInt64("value"), 10);

  std::string why;
  EXPECT_FALSE(Connection::createFromEndpoint(Object::int64(3), &why));
  // A stream socket has no message boundaries, while the wire form relies on one receive giving
  // one whole message. The other end is kept open, so the refusal must come from the socket's type
  // and not from a hang-up.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd keep(sv[1]);
  EXPECT_FALSE(Connection::createFromEndpoint(Object::fd(UniqueFd(sv[0])), &why)) << "stream sockets are refused";
  EXPECT_NE(why.find("message socket"), std::string::npos) << why;
}

TEST(XpcRunLoop, TimersPostedWorkAndStop) {
  RunLoop loop;
  // Needs no lock: the callbacks that write to it run inside loop.run() on this same thread, and
  // the poster thread merely hands over work.
  std::vector<int> order;
  // Due at 0.05 s, between the two timers that stay. If removeTimer did not work, 99 would appear
  // in the list before 3, since the loop stops at 0.1 s.
  auto cancelled = loop.addTimer(0.05, [&] { order.push_back(99); });
  loop.addTimer(0.02, [&] { order.push_back(2); });
  loop.addTimer(0.1, [&] {
    order.push_back(3);
    loop.stop();
  });
  loop.removeTimer(cancelled);
  // Posts from another thread before the loop runs. Joining the poster first makes sure the work
  // is already queued when run() begins, so this also shows that early posts are kept.
  std::thread poster([&] { loop.post([&] { order.push_back(1); }); });
  poster.join();
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(loop.stopped());
}

// A termination signal ends run() whichever thread takes it: one that blocks it like the loop's
// own, or one a library started with every signal open, where the default action would kill.
TEST(XpcRunLoop, TerminationSignalsEndTheLoopWhicheverThreadTakesThem) {
  for (const bool openThread : {false, true}) {
    SCOPED_TRACE(openThread ? "a thread with the signals open" : "every thread blocks them");
    RunLoop loop;
    // Must come before the helper thread is created, because a new thread inherits the signal mask
    // of its creator. The helper therefore starts with the loop thread's mask, and in the second
    // round opens the signals itself.
    loop.stopOnTerminationSignals();
    std::atomic<bool> done{false};
    std::thread open([&] {
      if (openThread) {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
      }
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // kill() addresses the process, not a thread, and the kernel may deliver the signal to
    // whichever thread does not block it. In the second round that can be the helper thread.
    // Sending it from a timer makes sure that run() has already started.
    loop.addTimer(0.05, [] { ::kill(::getpid(), SIGTERM); });
    bool lost = false;
    loop.addTimer(60, [&] {  // a bound, should the signal be lost
      lost = true;
      loop.stop();
    });
    loop.run();
    done = true;
    open.join();
    EXPECT_FALSE(lost) << "the signal did not end the loop";
  }
}

// Forty connections are served by a single loop thread. The far ends are ordinary connections with
// threads of their own, so they are not resumed until the threads have been counted.
TEST(XpcRunLoopConcurrent, ConnectionsServedByTheLoopTakeNoThreadOfTheirOwn) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  const size_t before = threads();
  constexpr int kPairs = 40;
  std::vector<Pair> pairs;
  std::atomic<int> ended{0};
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(makePair());
    auto served = pairs.back().b;
    std::weak_ptr<Connection> weak = served;
    // Runs on the loop's thread for all forty connections. The end of a stream comes in through
    // the same handler as an error object, so it is counted and left before a reply is attempted.
    served->setEventHandler([weak, &ended](const Object& msg) {
      if (msg.isError()) {
        ++ended;
        return;
      }
      auto conn = weak.lock();
      if (!conn) return;
      Object reply = Object::createReply(msg);
      reply.set("value", Object::int64(msg.getInt64("value") + 1));
      conn->send(reply);
    });
    served->resumeOn(loop);
  }
  EXPECT_EQ(threads(), before) << "served connections started threads";
  // Requests from the other ends (which have threads of their own) are answered by the loop.
  for (int i = 0; i < kPairs; ++i) {
    pairs[i].a->resume();
    Object r = pairs[i].a->sendSync(request("echo", i), 5000ms);
    ASSERT_TRUE(r.isDictionary()) << i;
    EXPECT_EQ(r.getInt64("value"), i + 1);
  }
  // The end of the other side reaches the handler on the loop.
  for (auto& p : pairs) p.a->cancel();
  // Forty handlers each report one end, so the test polls a counter with a 5 s bound. If an end
  // goes missing, the comparison below fails instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (ended.load() < kPairs && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ended.load(), kPairs);
  loop.stop();
  runner.join();
}

// The loop's own thread asks over connections the loop serves: the replies are read right there
// (no thread of their own), one request encoded once goes to several of them, a request that gets no
// answer times out, and one asked from inside that connection's own handler fails at once.
TEST(XpcRunLoopConcurrent, RequestsFromTheLoopsThreadReadTheirRepliesThere) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  constexpr int kPeers = 3;
  std::vector<Pair> pairs;
  for (int i = 0; i < kPeers; ++i) {
    pairs.push_back(makePair());
    serveEcho(*pairs.back().b, pairs.back().b);
  }
  // A peer that answers nothing while `release` is unset.
  Pair silent = makePair();
  Flag release;
  // Keeps the peer busy inside its handler. A handler that returned without replying would end the
  // request at once with an error, and there would be no time-out to test.
  silent.b->setEventHandler([&](const Object&) { release.wait(5000ms); });
  silent.b->resume();
  const size_t before = threads();
  for (auto& p : pairs) p.a->resumeOn(loop);
  silent.a->resumeOn(loop);
  EXPECT_EQ(threads(), before);

  Flag done;
  loop.post([&] {
    // The order of the entries is what the checks rely on. With 3 peers, entries 0 to 2 are the
    // single replies 1, 11 and 21, entries 3 to 5 are the shared request's 101, entry 6 is the
    // time-out and entry 7 the milliseconds it took: 2 * 3 + 2 = 8 in all.
    Object results = Object::array();
    // One at a time, and all at once with one encoding.
    for (int i = 0; i < kPeers; ++i) results.append(pairs[i].a->sendSync(request("echo", 10 * i), 5000ms));
    EncodedRequest shared;
    EXPECT_TRUE(shared.encode(request("echo", 100)));
    std::vector<std::shared_ptr<PendingReply>> pending(kPeers);
    for (int i = 0; i < kPeers; ++i) pairs[i].a->sendRequest(shared, pending[i], 5000ms);
    // Plain pointers borrowed from `pending`, which must stay alive and unchanged until waitAll
    // returns. The replies are then collected one by one in peer order, whatever order they came
    // in.
    std::vector<PendingReply*> waits;
    for (auto& p : pending) waits.push_back(p.get());
    PendingReply::waitAll(waits.data(), waits.size());
    for (auto& p : pending) results.append(p->wait());
    const auto t0 = std::chrono::steady_clock::now();
    results.append(silent.a->sendSync(request("echo"), 200ms));
    results.append(Object::int64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
    done.set(results);
  });
  ASSERT_TRUE(done.wait(10000ms));
  // The time-out has been recorded by now, so the silent peer's handler may go on.
  release.set();
  const Object results = done.value();
  ASSERT_EQ(results.items().size(), static_cast<size_t>(2 * kPeers + 2));
  for (int i = 0; i < kPeers; ++i) {
    ASSERT_TRUE(results.items()[i].isDictionary()) << i << results.items()[i].describe();
    EXPECT_EQ(results.items()[i].getInt64("value"), 10 * i + 1);
    ASSERT_TRUE(results.items()[kPeers + i].isDictionary()) << i << results.items()[kPeers + i].describe();
    EXPECT_EQ(results.items()[kPeers + i].getInt64("value"), 101);
  }
  const Object& timedOut = results.items()[2 * kPeers];
  ASSERT_TRUE(timedOut.isError());
  EXPECT_EQ(timedOut.errorCode(), ErrorCode::TimedOut);
  // 10 ms below the 200 ms limit, to leave room for rounding, yet high enough to tell a real
  // time-out from an early failure.
  EXPECT_GE(results.items()[2 * kPeers + 1].asInt64(), 190);
  EXPECT_LT(threads(), before + 1) << "a served connection started a thread";

  // From inside its own handler nobody could read the reply: the request fails at once.
  Pair own = makePair();
  Flag answered;
  std::weak_ptr<Connection> weakOwn = own.a;
  // Runs on the loop's thread, the one that would have to read the reply. The request allows 3 s
  // and must return an error within 1 s, which shows that the case is recognised and not waited
  // out.
  own.a->setEventHandler([&, weakOwn](const Object& m) {
    auto self = weakOwn.lock();
    if (!self || !m.isDictionary()) return;
    const auto t0 = std::chrono::steady_clock::now();
    Object r = self->sendSync(request("echo"), 3000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    answered.set(r);
  });
  own.a->resumeOn(loop);
  serveEcho(*own.b, own.b);
  // Any dictionary will do to start the handler at the other end; what matters is that sendSync is
  // called from inside it.
  ASSERT_TRUE(own.b->send(request("hello")));
  ASSERT_TRUE(answered.wait());
  EXPECT_TRUE(answered.value().isError());
  loop.stop();
  runner.join();
}

// Answers one "echo" request on a bare socket with its value plus one.
void answerOneEcho(int fd) {
  // Room for the largest message allowed, because a SOCK_SEQPACKET receive throws away whatever
  // does not fit.
  std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  ASSERT_GT(n, 0);
  // The header is checked against the bytes received and against 0 descriptors before its length
  // is used for the body, which starts right behind its 24 bytes.
  const auto h = wire::readHeader(buf.data(), static_cast<size_t>(n), 0, nullptr);
  ASSERT_TRUE(h);
  Object in;
  std::vector<UniqueFd> fds;
  ASSERT_TRUE(wire::decodeBodyInto(in, buf.data() + sizeof(wire::Header), h->length, fds, nullptr));
  Object reply = Object::dictionary();
  reply.set("value", Object::int64(in.getInt64("value") + 1));
  wire::Encoded out;
  // The request's own sequence number goes back with the kReply flag; that is how the waiting side
  // finds which request this answers. A Connection does this through createReply, but a bare
  // socket has to do it by hand.
  ASSERT_TRUE(wire::encodeInto(reply, wire::kReply, h->sequence, out, nullptr));
  ASSERT_EQ(::send(fd, out.bytes.data(), out.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.bytes.size()));
}

// A peer that only answers, served by the loop for replies only: a request gets its reply whether it
// is waited for on the loop's thread or on another, and the peer's end reaches the handler however
// it comes (closed, shut down, or only its writing side shut down).
TEST(XpcRunLoopConcurrent, APeerServedForRepliesOnlyAnswersEitherThreadAndItsEndIsSeen) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  struct Case {
    const char* end;
    int how;  // -1: closed
  };
  for (const Case& c : {Case{"closed", -1}, Case{"shut down", SHUT_RDWR}, Case{"half closed", SHUT_WR}}) {
    SCOPED_TRACE(c.end);
    // Just one end is adopted. sv[1] stays a plain descriptor that the test closes itself, either
    // as the event being tested or after a shutdown, so it is closed once on each path.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto served = Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer);
    Flag ended;
    served->setEventHandler([&](const Object& m) {
      if (m.isError()) ended.set(m);
    });
    served->resumeOnForReplies(loop);
    std::thread peer([&] { answerOneEcho(sv[1]); });
    Flag onLoop;
    // Asked on the loop's thread first, and from the test's thread further down. Each request gets
    // its own helper thread, which answers one message and ends.
    loop.post([&] { onLoop.set(served->sendSync(request("echo", 1), 5000ms)); });
    ASSERT_TRUE(onLoop.wait());
    peer.join();
    ASSERT_TRUE(onLoop.value().isDictionary()) << onLoop.value().describe();
    EXPECT_EQ(onLoop.value().getInt64("value"), 2);
    peer = std::thread([&] { answerOneEcho(sv[1]); });
    const Object elsewhere = served->sendSync(request("echo", 5), 5000ms);
    peer.join();
    ASSERT_TRUE(elsewhere.isDictionary()) << elsewhere.describe();
    EXPECT_EQ(elsewhere.getInt64("value"), 6);
    // Nothing has ended yet, so the handler must still be quiet. Without this, an end reported too
    // early would pass for the one provoked next.
    EXPECT_FALSE(ended.wait(50ms));
    if (c.how < 0) ::close(sv[1]);
    else ::shutdown(sv[1], c.how);
    ASSERT_TRUE(ended.wait());
    EXPECT_EQ(ended.value().errorCode(), ErrorCode::Invalid);
    if (c.how >= 0) ::close(sv[1]);
    served->cancel();
  }
  loop.stop();
  runner.join();
}

TEST(XpcConnection, SendsNeverBlockAndQueuedMessagesArriveInOrderOnceThePeerReads) {
  Pair p = makePair();
  p.a->resume();
  // The other end does not read yet: its socket fills and the rest waits in the sender's queue.
  constexpr int kMessages = 200;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    Object m = request("n", i);
    // 200 messages of 16 KiB make about 3.1 MiB. None is read before b is resumed below, so a send
    // that waited for the reader would hang here; the time check guards against slow ones.
    m.set("pad", Object::data(std::vector<uint8_t>(16 * 1024, 7)));
    ASSERT_TRUE(p.a->send(m)) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  std::mutex mu;
  std::vector<int64_t> got;
  Flag all;
  p.b->setEventHandler([&](const Object& m) {
    if (!m.isDictionary()) return;
    std::lock_guard lk(mu);
    got.push_back(m.getInt64("value"));
    if (got.size() == kMessages) all.set();
  });
  p.b->resume();
  ASSERT_TRUE(all.wait());
  // Taken again because `got` is filled by b's handler. The values were sent as 0 to 199, so index
  // and value must agree; a lost, doubled or swapped message breaks the match.
  std::lock_guard lk(mu);
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(got[i], i);
}

TEST(XpcSurfaceRing, SlotsRoundTripAndReadersCheckWhatTheyAreGiven) {
  auto ring = SurfaceRing::create(0x42475218, 4, 2, 24, 3);
  ASSERT_TRUE(ring);
  // One slot above the limit gives no ring at all, rather than a smaller one.
  EXPECT_FALSE(SurfaceRing::create(0x42475218, 4, 2, 24, SurfaceRing::kMaxSlots + 1));
  SurfaceRingReader reader;
  std::string why;
  // The surfaces come once; later frames name the slot only.
  for (int frame = 0; frame < 5; ++frame) {
    const size_t slot = ring->next();
    EXPECT_EQ(slot, static_cast<size_t>(frame % 3));
    // With 3 slots, frames 0 to 4 use slots 0, 1, 2, 0, 1. Each frame fills its slot with its own
    // number plus one, so frame 3 must show 4 in slot 0, where frame 0 had left 1; reading an old
    // mapping would be noticed.
    std::memset(ring->slot(slot), frame + 1, 24);
    auto got = reader.lookup(ring->frameValue(slot, frame == 0), &why);
    ASSERT_TRUE(got.bytes) << why;
    EXPECT_EQ(got.bytes[23], frame + 1);
    EXPECT_EQ(got.width, 4);
    EXPECT_EQ(got.allocSize, 24u);
  }
  // Whatever does not fit the ring it names is refused.
  auto other = SurfaceRing::create(0x42475218, 4, 2, 24, 2);
  // The reader has not met this ring, and the value names it without its surfaces, so there is
  // nothing to look the slot up in.
  Object unknown = other->frameValue(0, false);
  EXPECT_FALSE(reader.lookup(unknown, &why).bytes);
  Object badSlot = ring->frameValue(0, false);
  // The ring has slots 0 to 2. The number comes from the sender and has to be checked before it is
  // used as an index.
  badSlot.set("slot", Object::uint64(7));
  EXPECT_FALSE(reader.lookup(badSlot, &why).bytes);
  Object bigger = ring->frameValue(0, false);
  bigger.set("width", Object::int64(4096));
  EXPECT_FALSE(reader.lookup(bigger, &why).bytes) << "a frame larger than the ring it names";
  // Surfaces that could shrink under a reader, or whose size differs, are not taken.
  UniqueFd loose(::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_EQ(::ftruncate(loose.get(), 24), 0);
  Object unsealed = other->frameValue(0, false);
  Object list = Object::array();
  // The object closes the descriptor it is given, so it gets a duplicate and `loose` keeps its
  // own. The memory has the right size of 24 bytes, which leaves the missing seals as the reason
  // to be found in `why`.
  list.append(Object::fd(UniqueFd(::fcntl(loose.get(), F_DUPFD_CLOEXEC, 3))));
  unsealed.set("surfaces", list);
  EXPECT_FALSE(reader.lookup(unsealed, &why).bytes);
  EXPECT_NE(why.find("sealed"), std::string::npos) << why;
  Object wrongSize = other->frameValue(0, true);
  // The value claims 48 bytes per surface while the memory behind it has 24; mapping by the
  // claimed size would reach past the end.
  wrongSize.set("allocSize", Object::uint64(48));
  EXPECT_FALSE(reader.lookup(wrongSize, &why).bytes);
  // A reader keeps a few rings only.
  std::vector<std::unique_ptr<SurfaceRing>> many;
  // One ring more than the reader keeps. That pushes out the ring used so far and also the first
  // one made here, while the last one stays known. A dropped ring is refused when it is named
  // without its surfaces, as the checks below show.
  for (size_t i = 0; i < SurfaceRingReader::kMaxRings + 1; ++i) {
    many.push_back(SurfaceRing::create(0x42475218, 4, 2, 24, 1));
    ASSERT_TRUE(reader.lookup(many.back()->frameValue(0, true), &why).bytes) << why;
  }
  EXPECT_FALSE(reader.lookup(many.front()->frameValue(0, false), &why).bytes) << "the oldest ring was let go";
  EXPECT_FALSE(reader.lookup(ring->frameValue(0, false), &why).bytes);
  EXPECT_TRUE(reader.lookup(many.back()->frameValue(0, false), &why).bytes);
}

// A reader late past the relay's time-out may find its slot written again: the stamp it was named
// with tells, before the copy and after it.
TEST(XpcSurfaceRing, ASlotWrittenAgainIsNoLongerTheFrameItWasNamedFor) {
  auto ring = SurfaceRing::create(0x42475218, 4, 2, 24, 2);
  ASSERT_TRUE(ring);
  SurfaceRingReader reader;
  std::string why;
  ring->beginWrite(0);
  std::memset(ring->slot(0), 1, 24);
  ring->endWrite(0);
  // The value carries the slot's stamp as it is now, after endWrite. It is kept and looked up
  // again later, once the slot holds something else.
  const Object first = ring->frameValue(0, true);
  auto got = reader.lookup(first, &why);
  ASSERT_TRUE(got.bytes) << why;
  EXPECT_TRUE(got.intact());
  // Starting a write is enough to spoil the earlier frame, before any byte has changed. So a
  // reader that copies the pixels and calls intact() afterwards learns of a write that began in
  // the meantime.
  ring->beginWrite(0);
  EXPECT_FALSE(got.intact()) << "while the slot is written";
  std::memset(ring->slot(0), 2, 24);
  ring->endWrite(0);
  EXPECT_FALSE(got.intact()) << "once it holds another frame";
  EXPECT_FALSE(reader.lookup(first, &why).bytes) << "a frame whose slot was written again";
  // The same slot under its new stamp is accepted without sending the surfaces again. The stamp
  // went out of date, not the ring.
  auto again = reader.lookup(ring->frameValue(0, false), &why);
  ASSERT_TRUE(again.bytes) << why;
  EXPECT_TRUE(again.intact());
  EXPECT_EQ(again.bytes[0], 2);
  // The stamps' page must come with the surfaces, sealed against resizing and of its size.
  auto other = SurfaceRing::create(0x42475218, 4, 2, 24, 1);
  UniqueFd loose(::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The page has the expected size, so the missing seal is the one thing wrong with it.
  ASSERT_EQ(::ftruncate(loose.get(), SurfaceRing::kStampBytes), 0);
  struct Case {
    const char* what;
    bool drop;
    bool unsealed;
  };
  for (const Case& c : {Case{"no stamps", true, false}, Case{"unsealed stamps", false, true}}) {
    Object v = other->frameValue(0, true);
    if (c.drop) v.erase("stamps");
    if (c.unsealed) v.set("stamps", Object::fd(UniqueFd(::fcntl(loose.get(), F_DUPFD_CLOEXEC, 3))));
    // A new reader for each case, so that no ring taken earlier can stand in for the one being
    // refused.
    SurfaceRingReader fresh;
    EXPECT_FALSE(fresh.lookup(v, &why).bytes) << c.what;
    EXPECT_NE(why.find("stamps"), std::string::npos) << c.what << ": " << why;
  }
}

// Requests to several peers at once: each reply is its own request's, a silent peer times out
// without holding the others, and its late reply is not taken for a later request.
TEST(XpcRunLoopConcurrent, RequestsToSeveralConnectionsAreAnsweredEachAndSilentOnesTimeOut) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  struct Peer {
    const char* what;
    bool silent;
    bool nonBlocking;  // the socket of our side does not block (reads fall back to polling)
    bool closed;
  };
  const Peer peers[] = {{"silent", true, false, false},
                        {"echo", false, false, false},
                        {"echo on a socket that does not block", false, true, false},
                        {"gone", false, false, true}};
  Flag release;  // before the pairs: the silent peer's handler waits on it
  std::vector<Pair> pairs;
  for (const Peer& p : peers) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    // Set before the socket is adopted, and added to the flags already there. makePair gives no
    // access to the raw descriptors, so this test builds its pairs itself.
    if (p.nonBlocking) ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    pairs.push_back({Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer), Connection::adopt(UniqueFd(sv[1]), Connection::Role::Peer)});
    Pair& pair = pairs.back();
    if (p.silent) {
      // Answers, late, once released.
      std::weak_ptr<Connection> weak = pair.b;
      // While it waits, the second request stays unread behind the first. On release it answers 11
      // for the first request and then 21 for the second, so the late reply really does arrive
      // ahead of the right one.
      pair.b->setEventHandler([weak, &release](const Object& m) {
        auto self = weak.lock();
        if (!self || !m.isDictionary()) return;
        release.wait(5000ms);
        Object r = Object::createReply(m);
        r.set("value", Object::int64(m.getInt64("value") + 1));
        self->send(r);
      });
      pair.b->resume();
    } else if (p.closed) {
      pair.b->cancel();
    } else {
      serveEcho(*pair.b, pair.b);
    }
    pair.a->resumeOn(loop);
  }
  // Plain pointers owned by `pairs`. Their order is the order of the results, so entry i of
  // `first` and `second` belongs to peers[i].
  std::vector<Connection*> to;
  for (auto& p : pairs) to.push_back(p.a.get());
  Flag done;
  std::vector<Object> first(pairs.size()), second(pairs.size());
  std::vector<bool> sent(2, false);
  EXPECT_FALSE(Connection::servedHere(to.data(), to.size())) << "not on the loop's thread";
  loop.post([&] {
    EncodedRequest r1, r2;
    EXPECT_TRUE(r1.encode(request("echo", 10)));
    EXPECT_TRUE(r2.encode(request("echo", 20)));
    // A single deadline for the whole group, not one per peer. The silent peer uses up the 300 ms,
    // and the others must have their answers stored all the same.
    sent[0] = Connection::requestAll(to.data(), to.size(), r1, std::chrono::steady_clock::now() + 300ms, first.data());
    release.set();
    // The silent peer's late answer to the first request comes before its answer to this one.
    sent[1] = Connection::requestAll(to.data(), to.size(), r2, std::chrono::steady_clock::now() + 5000ms, second.data());
    done.set();
  });
  // The result is kept and checked after the loop has been stopped and joined. An ASSERT here
  // would return at once and destroy a thread that can still be joined, which ends the process.
  // Joining also makes the results written on the loop's thread visible here.
  const bool finished = done.wait(15000ms);
  loop.stop();
  runner.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(sent[0]);
  EXPECT_TRUE(sent[1]);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Peer& p = peers[i];
    if (p.closed) {
      EXPECT_TRUE(first[i].isError()) << p.what;
      EXPECT_TRUE(second[i].isError()) << p.what;
      continue;
    }
    if (p.silent) {
      EXPECT_TRUE(first[i].isError() && first[i].errorCode() == ErrorCode::TimedOut) << p.what << ": " << first[i].describe();
    } else {
      // Answered while the silent one (first in the list) was waited for.
      EXPECT_TRUE(first[i].isDictionary()) << p.what << ": " << first[i].describe();
      EXPECT_EQ(first[i].getInt64("value"), 11) << p.what;
    }
    EXPECT_TRUE(second[i].isDictionary()) << p.what << ": " << second[i].describe();
    // 20 plus one. A 11 in this place would be the silent peer's late answer to the first request.
    EXPECT_EQ(second[i].getInt64("value"), 21) << p.what;
  }
}

// A reply in exactly the bytes the caller expects is taken undecoded, its slot left alone; any other
// reply (another value, one with a descriptor, an end) is decoded or reported as before, and so is
// every reply when the caller asks for no such shortcut.
TEST(XpcRunLoopConcurrent, TheUsualReplyIsTakenUndecodedAndAnyOtherDecoded) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  std::vector<Pair> pairs;
  // Entry 0 answers and entry 1 is already closed, so each step also shows that a dead peer
  // neither holds up the other nor counts as the usual reply.
  for (bool closed : {false, true}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    pairs.push_back({Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer), Connection::adopt(UniqueFd(sv[1]), Connection::Role::Peer)});
    Pair& pair = pairs.back();
    if (closed) {
      pair.b->cancel();
    } else {
      std::weak_ptr<Connection> weak = pair.b;
      pair.b->setEventHandler([weak](const Object& m) {
        auto self = weak.lock();
        if (!self || !m.isDictionary()) return;
        Object r = Object::createReply(m);
        r.set("value", Object::int64(m.getInt64("value") + 1));
        // The value alone would match the usual reply; the descriptor is what makes this one
        // different. Taking it undecoded would lose the descriptor.
        if (m.getString("op") == "fd") r.set("fd", Object::fd(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))));
        self->send(r);
      });
      pair.b->resume();
    }
    pair.a->resumeOn(loop);
  }
  struct Step {
    const char* op;
    int64_t value;
    bool shortcut;  // the caller passes the usual reply
    bool usual;     // the answering peer's reply is taken as it
  };
  // The usual reply is 8. Asking with 7 gives 8 and matches; asking with 8 gives 9 and does not;
  // "fd" gives 8 plus a descriptor and does not. The third step repeats the first, to show that a
  // decoded reply in between does no harm. The last would match but asks for no shortcut.
  const Step steps[] = {{"echo", 7, true, true},  {"echo", 8, true, false}, {"echo", 7, true, true},
                        {"fd", 7, true, false},   {"echo", 7, false, false}};
  constexpr size_t kSteps = sizeof steps / sizeof steps[0];
  struct Got {
    Object replies[2];
    // Starts as true so that a false found later must have been written by requestAll. The checks
    // leave the array aside in the step that passes no pointer to it.
    bool usual[2] = {true, true};
    int fd = -1;
  };
  std::vector<Got> got(kSteps);
  Flag done;
  loop.post([&] {
    Connection* to[2] = {pairs[0].a.get(), pairs[1].a.get()};
    EncodedRequest usual;
    Object eight = Object::dictionary();
    eight.set("value", Object::int64(8));
    EXPECT_TRUE(usual.encodeReply(eight));
    for (size_t i = 0; i < kSteps; ++i) {
      EncodedRequest r;
      EXPECT_TRUE(r.encode(request(steps[i].op, steps[i].value)));
      Got& g = got[i];
      // A mark that a decoded reply would overwrite. Finding it afterwards proves that the slot
      // was left alone when the usual reply came.
      g.replies[0] = Object::string("untouched");
      EXPECT_TRUE(Connection::requestAll(to, 2, r, std::chrono::steady_clock::now() + 5000ms, g.replies,
                                         steps[i].shortcut ? &usual : nullptr, steps[i].shortcut ? g.usual : nullptr));
      g.fd = g.replies[0].get("fd").asFd();
    }
    done.set();
  });
  const bool finished = done.wait(15000ms);
  loop.stop();
  runner.join();
  ASSERT_TRUE(finished);
  for (size_t i = 0; i < kSteps; ++i) {
    const Step& s = steps[i];
    const Got& g = got[i];
    EXPECT_TRUE(g.replies[1].isError()) << i;
    if (s.shortcut) {
      EXPECT_FALSE(g.usual[1]) << i;
    }
    if (s.usual) {
      EXPECT_TRUE(g.usual[0]) << i;
      EXPECT_EQ(g.replies[0].asString(), "untouched") << i;
      continue;
    }
    if (s.shortcut) {
      EXPECT_FALSE(g.usual[0]) << i;
    }
    ASSERT_TRUE(g.replies[0].isDictionary()) << i << ": " << g.replies[0].describe();
    EXPECT_EQ(g.replies[0].getInt64("value"), s.value + 1) << i;
    EXPECT_EQ(g.fd >= 0, std::string(s.op) == "fd") << i;
  }
}

TEST(XpcNotificationCenter, ObserversByNameInOrderAndRemovable) {
  NotificationCenter center;
  std::vector<std::string> seen;
  NotificationCenter::ObserverId self = 0;
  // The observer removes itself while the post that called it is still going on, so the centre has
  // to cope with its list changing under it. `self` is captured by reference because the id is not
  // known until addObserver has returned.
  self = center.addObserver("kListenerAdd", [&](const std::string& name, const std::any& obj) {
    // any_cast throws unless the type is exactly the one that was posted, so both posts under this
    // name pass a vector of strings.
    auto v = std::any_cast<std::vector<std::string>>(obj);
    seen.push_back(name + ":" + v.at(0) + ":" + v.at(1));
    center.removeObserver(self);
  });
  center.addObserver("", [&](const std::string& name, const std::any&) { seen.push_back("all:" + name); });
  center.post("kListenerAdd", std::vector<std::string>{"/tessivo/video0", "port"});
  // The same post once more: the first observer is gone by now, so just the second one adds to the
  // list.
  center.post("kListenerAdd", std::vector<std::string>{"/tessivo/video0", "port"});
  center.post("listenerRemove");
  EXPECT_EQ(seen, (std::vector<std::string>{"kListenerAdd:/tessivo/video0:port", "all:kListenerAdd", "all:kListenerAdd",
                                            "all:listenerRemove"}));
}

TEST(XpcConnectionConcurrent, ManyThreadsShareOneConnection) {
  Pair p = makePair();
  serveEcho(*p.b, p.b);
  p.a->resume();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has its own range of values, 0 to 199, 1000 to 1199 and so on up to 5199. A
        // reply handed to the wrong caller therefore does not match, and the 6 * 200 = 1200
        // requests do not all count.
        Object r = p.a->sendSync(request("echo", t * 1000 + i), 10000ms);
        if (r.isDictionary() && r.getInt64("value") == t * 1000 + i + 1) ++ok;
      }
    });
  }
  // Cancelling while others send must not crash or hang them.
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 1200);
  // The cancel races with the request, so either an answer or an error is right. The result is not
  // checked; what counts is that both calls return.
  std::thread killer([&] { p.b->cancel(); });
  Object r = p.a->sendSync(request("echo"), 5000ms);
  killer.join();
  (void)r;
}

TEST(XpcConnection, RequestsIntoAKeptReplyObjectNeverTakeALateReply) {
  Pair p = makePair();
  Flag release;
  std::weak_ptr<Connection> weak = p.b;
  p.b->setEventHandler([&release, weak](const Object& msg) {
    auto conn = weak.lock();
    if (!conn) return;
    if (msg.getString("op") == "slow") release.wait(5000ms);
    Object reply = Object::createReply(msg);
    reply.set("value", Object::int64(msg.getInt64("value") + 1));
    conn->send(reply);
  });
  p.b->resume();
  p.a->resume();
  // One object for every request in the test. Each call must replace all that the one before left
  // in it, be it a reply or an error.
  Object reply;
  for (int i = 0; i < 3; ++i) {
    p.a->sendSync(request("echo", i), reply, 5000ms);
    ASSERT_TRUE(reply.isDictionary()) << reply.describe();
    EXPECT_EQ(reply.getInt64("value"), i + 1);
  }
  // The answer to this one would be 101. The requests after the release expect 1, 11 and 21, so a
  // late 101 taken for any of them is noticed.
  p.a->sendSync(request("slow", 100), reply, 100ms);
  ASSERT_TRUE(reply.isError());
  EXPECT_EQ(reply.errorCode(), ErrorCode::TimedOut);
  // The slow request's answer arrives late, while and after the next ones are waited for.
  release.set();
  for (int i = 0; i < 3; ++i) {
    p.a->sendSync(request("echo", 10 * i), reply, 5000ms);
    ASSERT_TRUE(reply.isDictionary()) << reply.describe();
    EXPECT_EQ(reply.getInt64("value"), 10 * i + 1);
  }
  p.b->cancel();
  p.a->sendSync(request("echo"), reply, 5000ms);
  EXPECT_TRUE(reply.isError());
}

namespace {
// Sends one message in its wire form, descriptors included, as a peer of any kind would.
bool sendWire(int sock, const Object& message, uint16_t flags, uint64_t sequence) {
  std::string why;
  auto enc = wire::encode(message, flags, sequence, &why);
  if (!enc) return false;
  iovec iov{enc->bytes.data(), enc->bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Sized for the most descriptors a message may carry; encode() refuses more, so the copy below
  // stays inside. The alignment is needed because the buffer is accessed as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
  if (!enc->fds.empty()) {
    msg.msg_control = control;
    // CMSG_SPACE counts the padding after the data and fits the whole buffer, while cmsg_len below
    // takes CMSG_LEN, which leaves it out. With the two swapped, the receiver could work out a
    // wrong number of descriptors.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * enc->fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * enc->fds.size());
    std::memcpy(CMSG_DATA(c), enc->fds.data(), sizeof(int) * enc->fds.size());
  }
  return ::sendmsg(sock, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(enc->bytes.size());
}

// The header of the next message on a blocking socket (its body is not needed).
std::optional<wire::Header> recvHeader(int sock) {
  std::vector<uint8_t> buf(wire::kMaxMessageBytes);
  const ssize_t n = ::recv(sock, buf.data(), buf.size(), 0);
  // Covers the end of the stream (0), an error or receive time-out (-1) and a message too short
  // for a header. The size is cast to a signed type because -1 would otherwise compare as a huge
  // number.
  if (n < static_cast<ssize_t>(sizeof(wire::Header))) return std::nullopt;
  wire::Header h;
  std::memcpy(&h, buf.data(), sizeof h);
  return h;
}
}  // namespace

// A synchronous request reads its own reply on the calling thread; what else comes meanwhile
// (events, a request of the peer, a descriptor) still reaches the handler on the connection's own
// thread, in the order it came, along with what comes after the reply; and the peer's request is
// answered from there.
TEST(XpcConnection, MessagesThatComeWhileACallerReadsItsReplyReachTheHandlerInOrder) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  auto a = Connection::adopt(UniqueFd(sv[0]), Connection::Role::Peer);
  UniqueFd peer(sv[1]);
  // Without this limit the player thread could block for good in recvHeader if an expected message
  // did not come.
  const timeval limit{10, 0};
  ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> seen;
  std::vector<std::thread::id> on;
  bool fdArrived = false;
  std::weak_ptr<Connection> weakA = a;
  a->setEventHandler([&, weakA](const Object& msg) {
    if (!msg.isDictionary()) return;
    // The reply goes out before the value is recorded in `seen`. The test starts its next round
    // once six values are there, so this answer is already ahead of the next request, and the
    // player reads the two in the order it expects.
    if (msg.getString("op") == "question") {
      if (auto conn = weakA.lock()) {
        Object reply = Object::createReply(msg);
        reply.set("value", Object::int64(msg.getInt64("value") * 10));
        conn->send(reply);
      }
    }
    std::lock_guard lk(mu);
    seen.push_back(msg.getInt64("value"));
    on.push_back(std::this_thread::get_id());
    if (msg.getInt64("value") == 3) fdArrived = msg.get("pipe").asFd() >= 0;
    cv.notify_all();
  });
  a->resume();

  constexpr int kRounds = 20;
  std::atomic<int> answered{0};
  // Each round plays a fixed script: take the request, send events 0 to 2, event 3 with a
  // descriptor, question 4, then the reply, then event 5. Five messages thus lie in front of the
  // reply the caller waits for, and one behind it.
  std::thread player([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto asked = recvHeader(peer.get());
      if (!asked) return;
      for (int i = 0; i < 3; ++i) sendWire(peer.get(), request("event", i), 0, 1000 + i);
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      ::close(fds[0]);
      Object withFd = request("event", 3);
      // The object owns the pipe's write end and closes it when the round's scope ends, after it
      // has been sent. The read end was closed right away, since just the arrival of a descriptor
      // is checked.
      withFd.set("pipe", Object::fd(UniqueFd(fds[1])));
      sendWire(peer.get(), withFd, 0, 1003);
      sendWire(peer.get(), request("question", 4), wire::kWantsReply, 1004);
      Object reply = Object::dictionary();
      reply.set("value", Object::int64(round + 1));
      // Uses the sequence number read from the request. The other messages have numbers from 1000
      // to 1005 and no reply flag, so they cannot be meant for the waiting caller.
      sendWire(peer.get(), reply, wire::kReply, asked->sequence);
      sendWire(peer.get(), request("event", 5), 0, 1005);
      auto answer = recvHeader(peer.get());
      if (answer && (answer->flags & wire::kReply) && answer->sequence == 1004) ++answered;
    }
  });
  // Whatever the checks below find, the player ends.
  struct Join {
    int sock;
    std::thread& t;
    ~Join() {
      ::shutdown(sock, SHUT_RDWR);
      t.join();
    }
  } join{peer.get(), player};

  for (int round = 0; round < kRounds; ++round) {
    Object reply;
    a->sendSync(request("chatty", round), reply, 10000ms);
    ASSERT_TRUE(reply.isDictionary()) << reply.describe();
    EXPECT_EQ(reply.getInt64("value"), round + 1);
    std::unique_lock lk(mu);
    // The reply may be back before the handler has seen all the messages, so the test waits for
    // the six values. They must read 0 to 5, with event 5, sent after the reply, in last place.
    ASSERT_TRUE(cv.wait_for(lk, 10000ms, [&] { return seen.size() >= 6; })) << round << ": " << ::testing::PrintToString(seen);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(fdArrived);
    for (const auto& id : on) EXPECT_NE(id, std::this_thread::get_id());
    // Cleared under the same lock, before the next request lets the player send again, so no value
    // of the coming round is lost.
    seen.clear();
    on.clear();
    fdArrived = false;
  }
  // The last answer may still be on its way to the player.
  for (int i = 0; i < 1000 && answered.load() < kRounds; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answered.load(), kRounds);
  a->cancel();
}

// The peer going away while a caller reads its reply fails the request with the end of the stream
// (not its time-out), and the handler hears of the end once, on the connection's thread.
TEST(XpcConnection, EndOfStreamWhileACallerReadsItsReplyIsReportedOnce) {
  Pair p = makePair();
  std::weak_ptr<Connection> weakB = p.b;
  p.b->setEventHandler([weakB](const Object& msg) {
    if (!msg.isDictionary() || msg.getString("op") != "leave") return;
    // Drops the connection without replying, while the other side is inside sendSync.
    if (auto conn = weakB.lock()) conn->invalidate();
  });
  p.b->resume();
  std::atomic<int> ends{0};
  Flag ended;
  p.a->setEventHandler([&](const Object& msg) {
    if (msg.isError()) {
      // Counted before the Flag is set, so the count is at least one when the wait returns.
      ++ends;
      ended.set();
    }
  });
  p.a->resume();
  Object reply;
  // The 60 s limit is far above what the test should take. The code checked below, Invalid and not
  // TimedOut, shows which of the two ended the request.
  p.a->sendSync(request("leave"), reply, 60000ms);
  ASSERT_TRUE(reply.isError());
  EXPECT_EQ(reply.errorCode(), ErrorCode::Invalid);
  ASSERT_TRUE(ended.wait(10000ms));
  // A further request fails with the same code and must not produce a second report to the
  // handler, which is why `ends` is read after it.
  EXPECT_EQ(p.a->sendSync(request("echo"), 1000ms).errorCode(), ErrorCode::Invalid);
  EXPECT_EQ(ends.load(), 1);
}

// A request that waits in the outgoing queue (the peer not reading yet) while its caller holds the
// socket is written by the connection's thread all the same, so the caller gets its reply.
TEST(XpcConnection, ARequestQueuedBehindOthersIsWrittenWhileItsCallerWaits) {
  Pair p = makePair();
  Flag release;
  std::atomic<int> bulk{0};
  std::weak_ptr<Connection> weakB = p.b;
  p.b->setEventHandler([&, weakB](const Object& msg) {
    auto conn = weakB.lock();
    if (!conn || !msg.isDictionary()) return;
    // Just the first bulk message holds the handler; the count is raised for every one of them.
    // While it is held, b reads nothing more and a's messages back up.
    if (msg.getString("op") == "bulk" && bulk++ == 0) release.wait(10000ms);
    if (msg.getString("op") != "echo") return;
    Object reply = Object::createReply(msg);
    reply.set("value", Object::int64(msg.getInt64("value") + 1));
    conn->send(reply);
  });
  p.b->resume();
  p.a->resume();
  // More than the socket holds, while the peer's handler keeps it from reading.
  Object big = request("bulk");
  big.set("payload", Object::data(std::vector<uint8_t>(32 * 1024, 7)));
  // 40 messages of 32 KiB make 1280 KiB, and the echo request lines up behind them.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(p.a->send(big));
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    release.set();
  });
  // Nothing can be answered until the other thread releases the peer after 100 ms. The queue must
  // then drain while this thread is waiting for its reply.
  Object reply = p.a->sendSync(request("echo", 6), 60000ms);
  later.join();
  ASSERT_TRUE(reply.isDictionary()) << reply.describe();
  EXPECT_EQ(reply.getInt64("value"), 7);
  // Messages arrive in the order they were sent, so with the echo answered, all 40 before it have
  // been counted.
  EXPECT_EQ(bulk.load(), 40);
}
