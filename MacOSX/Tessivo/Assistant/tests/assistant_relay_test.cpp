// Frames through the assistant between real processes: byte-identical delivery to two clients,
// a killed broadcaster, and stopped or hostile peers that must not hold the others. And a
// listener's file sink into a pipe, whose reader may lag behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FrameSink.h"
#include "assistant_fixture.h"
#include "FrameRingWriter.h"
#include "test_pattern.h"
#include "xpc/surface_ring.h"
#include "xpc/wire.h"

using namespace zorvid_test;
using namespace Zorvid;

namespace {

class AssistantRelayConcurrent : public AssistantFixture {
protected:
  // A broadcaster child that creates and broadcasts a device and then waits for "go".
  Child& broadcaster(int frames, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {binary("zorvid_test_broadcaster"), "--frames", std::to_string(frames)};
    args.insert(args.end(), extra.begin(), extra.end());
    Child& b = spawn(args);
    auto line = b.waitFor("device ", 20s);
    EXPECT_TRUE(line);
    device_ = line ? line->substr(7) : std::string();
    EXPECT_TRUE(b.waitFor("broadcasting 1", 20s));
    return b;
  }
  void expectListening(Child& client) {
    auto line = client.waitFor("listening ", 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "listening " + device_ + " 1");
  }
  // The waits in milliseconds after which the relay gave up on a client's answer, from the
  // assistant's log ("No answer from NAME after N ms; ...").
  std::vector<int> relayWaitsFor(const std::string& port) {
    std::vector<int> waits;
    const std::string mark = "No answer from " + port + " after ";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "state" / "Tessivo" / "logs", ec)) {
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);)
        if (auto at = line.find(mark); at != std::string::npos) waits.push_back(std::atoi(line.c_str() + at + mark.size()));
    }
    return waits;
  }
  static std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string device_;
};

}  // namespace

TEST_F(AssistantRelayConcurrent, HundredFramesArriveByteIdenticalAtTwoClients) {
  startAssistant();
  const int kFrames = 100;
  Child& b = broadcaster(kFrames, {"--width", "63", "--height", "17"});
  Child& c1 = camClient("First", device_, "file:" + (root_ / "c1.raw").string());
  Child& c2 = camClient("Second", device_, "file:" + (root_ / "c2.raw").string());
  expectListening(c1);
  expectListening(c2);
  b.write("go\n");
  for (int i = 0; i < kFrames; ++i) {
    auto line = b.waitFor("sent ", 30s);
    ASSERT_TRUE(line) << "frame " << i;
    std::istringstream in(*line);
    std::string word;
    int index = -1, status = -1;
    in >> word >> index >> status;
    EXPECT_EQ(index, i);
    EXPECT_EQ(status, 1) << "both clients took frame " << i;
  }
  ASSERT_TRUE(c1.waitFor("frame 100 ", 30s));
  ASSERT_TRUE(c2.waitFor("frame 100 ", 30s));

  // BGR24 63 x 17: lines padded to 192 bytes.
  const size_t frameSize = VideoFormat(PixelFormatBGR24, 63, 17).size();
  ASSERT_EQ(frameSize, 192u * 17u);
  std::string expected;
  for (int i = 0; i < kFrames; ++i) {
    auto bytes = framePattern(static_cast<uint64_t>(i), frameSize);
    expected.append(bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(readAll(root_ / "c1.raw") == expected) << "first client's frames differ";
  EXPECT_TRUE(readAll(root_ / "c2.raw") == expected) << "second client's frames differ";
}

TEST_F(AssistantRelayConcurrent, KilledBroadcasterIsClearedForClientsAndTheDeviceStays) {
  startAssistant();
  Child& b = broadcaster(0, {"--hold"});
  Child& c1 = camClient("First", device_);
  Child& c2 = camClient("Second", device_);
  expectListening(c1);
  expectListening(c2);
  b.signal(SIGKILL);
  ASSERT_TRUE(b.wait(10s));
  for (Child* c : {&c1, &c2}) {
    auto line = c->waitFor("notice broadcaster " + device_, 20s);
    ASSERT_TRUE(line) << "no broadcaster-cleared notice";
    EXPECT_EQ(*line, "notice broadcaster " + device_ + " ");
  }
  AssistantPeer probe;
  ASSERT_TRUE(probe.registerPeer(true, "Probe"));
  EXPECT_EQ(Message::stringsFromArray(probe.request(Message::devices()).get(Key::kDevices)), std::vector<std::string>{device_});
  EXPECT_EQ(probe.request(Message::deviceRequest(AssistantMessageId::DeviceBroadcasting, device_)).getString(Key::kBroadcaster), "");
  EXPECT_NE(readAll(root_ / "data" / "Tessivo" / "assistantConfig.plist").find("<key>" + device_ + "</key>"), std::string::npos);
  // Both listeners are still on the device; nobody told the assistant otherwise.
  EXPECT_EQ(Message::stringsFromArray(probe.request(Message::deviceRequest(AssistantMessageId::DeviceListeners, device_))
                                          .get(Key::kListeners))
                .size(),
            2u);
}

TEST_F(AssistantRelayConcurrent, StoppedClientIsWaitedForOnceThenDroppedAndRegistersAgainWhenResumed) {
  const int kTimeoutMs = 150, kFrames = 100, kIntervalMs = 30;
  setEnv("TESSIVO_ASSISTANT_PEER_TIMEOUT_MS", std::to_string(kTimeoutMs));
  startAssistant();
  Child& b = broadcaster(kFrames, {"--interval-ms", std::to_string(kIntervalMs)});
  Child& first = camClient("First", device_);
  Child& second = camClient("Second", device_);
  Child& stopped = camClient("Stopped", device_);
  for (Child* c : {&first, &second}) expectListening(*c);
  auto registered = stopped.waitFor("registered ", 20s);
  ASSERT_TRUE(registered);
  const std::string stoppedPort = registered->substr(11);
  expectListening(stopped);

  stopped.signal(SIGSTOP);
  b.write("go\n");
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(b.waitFor("sent ", 30s)) << "the broadcaster was held up at frame " << i;
  for (Child* c : {&first, &second}) ASSERT_TRUE(c->waitFor("frame " + std::to_string(kFrames * 9 / 10) + " ", 20s));
  // Waited for once, the whole time-out by the relay's own clock, then never again: not once per
  // frame. (The relay's record, not the broadcaster's clock: a loaded machine cannot shift it.)
  const std::vector<int> waits = relayWaitsFor(stoppedPort);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GE(waits[0], kTimeoutMs);

  // Dropped once its alive query went unanswered: no longer a listener of the device.
  AssistantPeer probe;
  ASSERT_TRUE(probe.registerPeer(true, "Probe"));
  auto listeners = [&] {
    return Message::stringsFromArray(
        probe.request(Message::deviceRequest(AssistantMessageId::DeviceListeners, device_)).get(Key::kListeners));
  };
  auto has = [](const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (has(listeners(), stoppedPort) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(has(listeners(), stoppedPort));
  EXPECT_EQ(listeners().size(), 2u);

  // Resumed, it learns that it was dropped and registers again under a new name.
  stopped.signal(SIGCONT);
  ASSERT_TRUE(stopped.waitFor("interrupted", 20s));
  auto again = stopped.waitFor("registered ", 20s);
  ASSERT_TRUE(again);
  EXPECT_NE(again->substr(11), stoppedPort);
  expectListening(stopped);
  EXPECT_EQ(listeners().size(), 3u);
}

TEST_F(AssistantRelayConcurrent, PeerThatNeverReadsItsRepliesHoldsNobody) {
  startAssistant();
  // A raw connection that asks and asks and never reads an answer.
  xpc::UniqueFd raw(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(raw.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string why;
  bool dropped = false;
  for (uint64_t seq = 1; seq <= 5000 && !dropped; ++seq) {
    auto enc = xpc::wire::encode(Message::devices(), xpc::wire::kWantsReply, seq, &why);
    ASSERT_TRUE(enc) << why;
    pollfd p{raw.get(), POLLOUT, 0};
    // The assistant stops reading a peer it dropped; give up sending then.
    if (::poll(&p, 1, 2000) <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
    dropped = ::send(raw.get(), enc->bytes.data(), enc->bytes.size(), MSG_NOSIGNAL) < 0;
  }
  // Others are served at once, whatever that peer's queue holds.
  const auto t0 = std::chrono::steady_clock::now();
  AssistantPeer other;
  ASSERT_TRUE(other.registerPeer(true, "Other"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(other.request(Message::devices()).isDictionary());
}

TEST_F(AssistantRelayConcurrent, FrameLargerThanItsSurfaceIsRefusedBeforeAnyAllocation) {
  // Under AddressSanitizer an allocation of the announced size would end the client.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + ":max_allocation_size_mb=256:allocator_may_return_null=0");
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  device_ = createBroadcastDevice(server);
  Child& client = camClient("Client", device_);
  expectListening(client);
  auto frame = [&](int32_t w, int32_t h, uint64_t bytes) {
    auto s = xpc::Surface::create(PixelFormatBGR24, w, h, bytes);
    EXPECT_TRUE(s);
    return Message::replyStatus(server.request(Message::frameReady(device_, s->createXPCObject())));
  };
  // 16384 x 16384 BGR24 is 768 MiB, announced on 4 KiB.
  EXPECT_FALSE(frame(16384, 16384, 4096));
  auto refused = client.waitFor("badframe ", 20s);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("larger than its surface"), std::string::npos) << *refused;
  EXPECT_TRUE(frame(64, 48, VideoFormat(PixelFormatBGR24, 64, 48).size()));
  EXPECT_TRUE(client.waitFor("frame 1 ", 20s));
}

TEST_F(AssistantRelayConcurrent, RingSurfacesReachClientsThatComeLateAndUnknownRingsAreRefused) {
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  device_ = createBroadcastDevice(server);
  const VideoFormat format(PixelFormatBGR24, 64, 48);
  auto request = [&](const xpc::Object& m, xpc::Object& reply) { server.request(m, reply); };
  // A slot of a ring whose surfaces never came is refused; the writer then sends them again.
  auto stranger = xpc::SurfaceRing::create(PixelFormatBGR24, 64, 48, format.size(), 2);
  EXPECT_FALSE(Message::replyStatus(server.request(Message::frameReady(device_, stranger->frameValue(0, false)))));

  Child& first = camClient("First", device_);
  expectListening(first);
  FrameRingWriter ring;
  std::vector<uint8_t> bytes(format.size(), 7);
  for (int i = 0; i < 3; ++i) {
    auto r = ring.write(device_, PixelFormatBGR24, 64, 48, bytes.data(), bytes.size(), request);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r) << i;
  }
  Child& late = camClient("Late", device_);
  expectListening(late);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.write(device_, PixelFormatBGR24, 64, 48, bytes.data(), bytes.size(), request).value_or(false));
  EXPECT_TRUE(first.waitFor("frame 6 ", 20s));
  EXPECT_TRUE(late.waitFor("frame 3 ", 20s));
  // A new frame size makes a new ring, which both get.
  const VideoFormat bigger(PixelFormatBGR24, 128, 96);
  std::vector<uint8_t> more(bigger.size(), 9);
  EXPECT_TRUE(ring.write(device_, PixelFormatBGR24, 128, 96, more.data(), more.size(), request).value_or(false));
  EXPECT_TRUE(first.waitFor("frame 7 /", 20s));
  EXPECT_TRUE(late.waitFor("frame 4 /", 20s));
}

// Frames after the first of a ring go along the route the one before took: each client must still
// get its frame's own slot and stamp, and whatever does not fit the ring is refused, not passed on.
TEST_F(AssistantRelayConcurrent, FramesAlongTheirRouteCarryTheirSlotAndStampAndBadSlotsAreRefused) {
  startAssistant();
  AssistantPeer server;
  ASSERT_TRUE(server.registerPeer(false));
  device_ = createBroadcastDevice(server);
  AssistantPeer client;
  PortLog log;
  log.attach(client);
  ASSERT_TRUE(client.registerPeer(true, "Probe"));
  const VideoFormat format(PixelFormatBGR24, 64, 48);
  auto ring = xpc::SurfaceRing::create(PixelFormatBGR24, 64, 48, format.size(), 3);
  ASSERT_TRUE(ring);
  const auto frameId = static_cast<int64_t>(AssistantMessageId::FrameReady);
  struct Case {
    const char* what;
    uint64_t slot;  // written and sent, unless `sendSlot` says otherwise
    int64_t sendSlot;
    bool taken;
  };
  const Case cases[] = {
      {"first frame, with the surfaces", 0, -1, true}, {"second", 1, -1, true},  {"third", 2, -1, true},
      {"slot 0 again", 0, -1, true},                    {"slot past the ring", 1, 9, false},
      {"slot 1 after a refusal", 1, -1, true},          {"slot 2", 2, -1, true}, {"slot 2 twice", 2, -1, true},
  };
  size_t relayed = 0;
  for (const Case& c : cases) {
    ring->beginWrite(c.slot);
    std::memset(ring->slot(c.slot), static_cast<int>(relayed), format.size());
    ring->endWrite(c.slot);
    xpc::Object value = ring->frameValue(c.slot, relayed == 0);
    if (c.sendSlot >= 0) value.set("slot", xpc::Object::uint64(static_cast<uint64_t>(c.sendSlot)));
    const bool taken = Message::replyStatus(server.request(Message::frameReady(device_, std::move(value))));
    EXPECT_EQ(taken, c.taken) << c.what;
    if (!c.taken) continue;
    ++relayed;
    ASSERT_EQ(log.count(frameId), relayed) << c.what << ": a refused frame went on, or a taken one did not";
    const xpc::Object got = *log.waitFor(frameId);
    const xpc::Object& frame = got.get(Key::kFrame);
    EXPECT_EQ(frame.getUInt64("slot"), c.slot) << c.what;
    EXPECT_EQ(frame.getUInt64("stamp"), ring->stamp(c.slot)) << c.what;
    EXPECT_EQ(got.getString(Key::kDevice), device_) << c.what;
  }
  // Every frame is in the log once: by its own entry line, or, along its route, in the count of a
  // line that tells them together (written by the next other message at the latest).
  server.request(Message::deviceRequest(AssistantMessageId::DeviceListeners, device_));
  size_t entries = 0, counted = 0;
  const std::string entry = " ServicePrivate::frameReady()", count = "ServicePrivate::frameReady(): ";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_ / "state" / "Tessivo" / "logs", ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (line.size() >= entry.size() && line.compare(line.size() - entry.size(), entry.size(), entry) == 0) ++entries;
      if (auto at = line.find(count); at != std::string::npos) counted += std::strtoull(line.c_str() + at + count.size(), nullptr, 10);
    }
  }
  EXPECT_GT(counted, 0u) << "no frame went along its route";
  EXPECT_EQ(entries + counted, std::size(cases));
}

// A spliced frame stays in the pipe as the writer's own pages: a writer that reuses only as many
// copies as the sink asks for must never change a frame before a slow reader has read it.
TEST(FileSinkIntoAPipe, FramesArriveWholeWhileTheWriterReusesTheCopiesItWasAskedFor) {
  struct Case {
    int pipeBytes;  // 0: the system's default
    size_t frameBytes;
    bool spliced;
  };
  for (const Case c : {Case{0, 300000, true}, Case{1 << 20, 691200, true}, Case{1 << 20, 20000, false}}) {
    SCOPED_TRACE(std::to_string(c.pipeBytes) + " " + std::to_string(c.frameBytes));
    const std::string path = testing::TempDir() + "sink-" + std::to_string(::getpid()) + ".pipe";
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    if (c.pipeBytes) {
      ASSERT_GE(::fcntl(in, F_SETPIPE_SZ, c.pipeBytes), c.pipeBytes);
    }
    std::string why;
    auto sink = FileSink::open(path, &why);
    ASSERT_TRUE(sink) << why;
    const size_t held = sink->framesStillRead(c.frameBytes);
    EXPECT_EQ(held > 0, c.spliced);
    constexpr int kFrames = 12;
    // Pages of their own, as the listener's copies have, kept until the pipe is read: a page
    // shared with other data, or freed back to the heap, would change under the pipe.
    const size_t room = (c.frameBytes + 4095) / 4096 * 4096;
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> copies;
    for (size_t k = 0; k <= held; ++k)
      copies.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, room)), &std::free);
    std::thread writer([&] {
      for (int i = 0; i < kFrames; ++i) {
        uint8_t* copy = copies[i % copies.size()].get();
        std::fill(copy, copy + c.frameBytes, static_cast<uint8_t>(i + 1));
        if (!sink->consume("d", VideoFormat(), copy, c.frameBytes)) return;
      }
      sink.reset();
    });
    ::fcntl(in, F_SETFL, 0);
    std::vector<uint8_t> got(c.frameBytes);
    int whole = 0;
    for (int i = 0; i < kFrames; ++i) {
      size_t at = 0;
      while (at < got.size()) {
        // Small, late reads: the writer runs ahead as far as the pipe lets it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const ssize_t n = ::read(in, got.data() + at, std::min<size_t>(got.size() - at, 32768));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (at < got.size()) break;
      whole += std::count(got.begin(), got.end(), static_cast<uint8_t>(i + 1)) == static_cast<ptrdiff_t>(got.size());
    }
    // To its end, so the writer never meets a closed pipe.
    while (::read(in, got.data(), got.size()) > 0) {
    }
    writer.join();
    EXPECT_EQ(whole, kFrames);
    ::close(in);
    ::unlink(path.c_str());
  }
}
