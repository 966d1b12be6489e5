// Frame relay through the assistant against a lean shared-memory relay, frame by frame in turn: from
// the broadcaster's write (a slot of its surface ring filled) to every client having copied the
// frame, for 1280x720 BGR24 with 1 and 3 client processes; and each relay's processor time per frame.
// BM_AssistantRelay720p runs the assistant's chain alone, to be run in turn with a peer program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "AssistantMessages.h"
#include "AssistantPeer.h"
#include "FrameRingWriter.h"
#include "child_process.h"
#include "lean_relay.h"
#include "zorvid/video_format.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvid_test::Child;

// The programs come from this build, or from the folder TESSIVO_BENCH_BIN names (where a wrapper may
// run one of them under a profiler).
std::string binary(const char* name) {
  const char* dir = std::getenv("TESSIVO_BENCH_BIN");
  return (dir && *dir ? std::string(dir) : std::string(TESSIVO_BINARY_DIR) + "/bin") + "/" + name;
}

// Processor time of a process's threads, in seconds: the scheduler's nanosecond count of each
// (the tick-based user and system times are too coarse for a fraction of a millisecond per frame).
double cpuSeconds(pid_t pid) {
  uint64_t ns = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t onCpu = 0;
    if (in >> onCpu) ns += onCpu;
  }
  return static_cast<double>(ns) * 1e-9;
}

// True once the process has ended (a zombie its parent has not reaped yet, or gone).
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Per frame: the broadcaster's wall-clock time until every client has the frame.
struct Latencies {
  std::vector<double> ms;
  double pct(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
  }
  double mean() const { return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()); }
};

// The assistant with `clients` listener processes and this process as the broadcaster.
class AssistantChain {
public:
  AssistantChain(const fs::path& root, int clients) : root_(root) {
    for (const char* d : {"rt", "data", "state"}) fs::create_directories(root / d);
    ::chmod((root / "rt").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("TESSIVO_APP_PATH", "/nonexistent", 1);  // no application start during the run
    assistant_ = std::make_unique<Child>(std::vector<std::string>{binary("TessivoKitAssistant")});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(root / "rt" / "zorvid" / Zorvid::kAssistantServiceName) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    using namespace Zorvid;
    if (!server_.registerPeer(false)) return;
    device_ = server_.request(Message::deviceCreate(server_.portName(), L"Tessivo", {{format_.fourcc(), 1280, 720, "30/1"}}))
                  .getString(Key::kDevice);
    server_.request(Message::setBroadcasting(device_, server_.portName()));
    for (int i = 0; i < clients; ++i) {
      peers_.push_back(std::make_unique<Child>(std::vector<std::string>{binary("tessivo-cam-client"), "--app-name",
                                                                        "Bench" + std::to_string(i), "--device", device_}));
      if (!peers_.back()->waitFor("listening", 20s)) return;
    }
    ready_ = true;
  }
  ~AssistantChain() {
    server_.unregisterPeer();
    // A clean stop, so that a profiler the assistant runs under (valgrind) writes what it counted.
    assistant_->signal(SIGTERM);
    for (int i = 0; i < 600 && !ended(assistant_->pid()); ++i) std::this_thread::sleep_for(50ms);
  }
  bool ready() const { return ready_; }
  pid_t relayPid() const { return assistant_->pid(); }
  bool frame(const uint8_t* picture, size_t size) {
    auto reply = ring_.write(device_, format_.fourcc(), 1280, 720, picture, size,
                             [&](const xpc::Object& m, xpc::Object& r) { server_.request(m, r); });
    return reply.value_or(false);
  }
  // The clients' lines, drained so their output never blocks them.
  void drain() {
    for (auto& p : peers_) p->readLine(0ms);
  }

private:
  fs::path root_;
  const Zorvid::VideoFormat format_{Zorvid::PixelFormatBGR24, 1280, 720, {Zorvid::Fraction(30, 1)}};
  std::unique_ptr<Child> assistant_;
  Zorvid::AssistantPeer server_;
  std::string device_;
  std::vector<std::unique_ptr<Child>> peers_;
  Zorvid::FrameRingWriter ring_;
  bool ready_ = false;
};

// The lean relay with `clients` listeners; this process broadcasts from a ring of three sealed
// memfds, each slot's descriptor sent with its first frame only.
class LeanChain {
public:
  LeanChain(const fs::path& root, int clients, size_t size) : size_(size) {
    const std::string socket = (root / "lean").string();
    relay_ = std::make_unique<Child>(std::vector<std::string>{binary("bench_lean_relay"), "relay", socket, std::to_string(clients)});
    if (!relay_->waitFor("ready", 10s)) return;
    for (int i = 0; i < clients; ++i) {
      peers_.push_back(std::make_unique<Child>(std::vector<std::string>{binary("bench_lean_relay"), "listen", socket}));
      if (!peers_.back()->waitFor("listening", 10s)) return;
    }
    sock_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
    const char kind = lean_relay::kBroadcaster;
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::send(sock_, &kind, 1, MSG_NOSIGNAL) != 1) return;
    for (auto& s : slots_) {
      s.fd = ::memfd_create("lean-relay", MFD_CLOEXEC | MFD_ALLOW_SEALING);
      if (s.fd < 0 || ::ftruncate(s.fd, static_cast<off_t>(size)) != 0 ||
          ::fcntl(s.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return;
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
      if (p == MAP_FAILED) return;
      s.bytes = static_cast<uint8_t*>(p);
    }
    ready_ = true;
  }
  ~LeanChain() {
    for (auto& s : slots_) {
      if (s.bytes) ::munmap(s.bytes, size_);
      if (s.fd >= 0) ::close(s.fd);
    }
    if (sock_ >= 0) ::close(sock_);  // the relay and its listeners end on the closed stream
    for (int i = 0; i < 200 && !ended(relay_->pid()); ++i) std::this_thread::sleep_for(10ms);
  }
  bool ready() const { return ready_; }
  pid_t relayPid() const { return relay_->pid(); }
  bool frame(const uint8_t* picture) {
    const auto slot = static_cast<uint32_t>(sequence_ % slots_.size());
    Slot& s = slots_[slot];
    std::memcpy(s.bytes, picture, size_);
    const lean_relay::FrameHeader h{++sequence_, slot, Zorvid::PixelFormatBGR24, 1280, 720, size_};
    // The broadcaster's socket blocks: its send never finds it full.
    if (!lean_relay::sendFrame(sock_, h, s.sent ? -1 : s.fd)) return false;
    s.sent = true;
    lean_relay::Answer ans{};
    do {
      if (::recv(sock_, &ans, sizeof ans, 0) != sizeof ans) return false;
    } while (ans.sequence != h.sequence);
    return ans.taken != 0;
  }

private:
  struct Slot {
    int fd = -1;
    uint8_t* bytes = nullptr;
    bool sent = false;
  };
  size_t size_;
  std::unique_ptr<Child> relay_;
  std::vector<std::unique_ptr<Child>> peers_;
  int sock_ = -1;
  std::array<Slot, lean_relay::kSlots> slots_;
  uint64_t sequence_ = 0;
  bool ready_ = false;
};

// Both relays side by side, frame by frame in turn, so that the machine's load falls on both alike;
// counters for each and their ratios (assistant / lean). Alone (`beside` false), the assistant's
// chain runs by itself, as a separate peer program does when the two are run in turn.
void relay720p(benchmark::State& state, bool beside) {
  const int clients = static_cast<int>(state.range(0));
  // The run's folders (sockets, camera store, logs) under /tmp, or under TESSIVO_BENCH_TMP (a memory
  // file system, to see what the log's writes cost).
  const char* tmp = std::getenv("TESSIVO_BENCH_TMP");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("zvbench" + std::to_string(::getpid()));
  fs::remove_all(root);
  const size_t size = Zorvid::VideoFormat(Zorvid::PixelFormatBGR24, 1280, 720).size();
  {
    AssistantChain ours(root, clients);
    std::optional<LeanChain> lean;
    if (beside) lean.emplace(root, clients, size);
    if (!ours.ready() || (lean && !lean->ready())) {
      state.SkipWithError("a relay did not come up");
      return;
    }
    std::vector<uint8_t> picture(size, 0x5a);
    // Warm-up: the ring reaches the clients and every mapping is made.
    for (int i = 0; i < 5; ++i) {
      ours.frame(picture.data(), size);
      if (lean) lean->frame(picture.data());
    }
    Latencies oursMs, leanMs;
    bool allTaken = true;
    const double ours0 = cpuSeconds(ours.relayPid()), lean0 = lean ? cpuSeconds(lean->relayPid()) : 0;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      allTaken = ours.frame(picture.data(), size) && allTaken;
      auto t1 = std::chrono::steady_clock::now();
      oursMs.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ours.drain();
      if (!lean) continue;
      t0 = std::chrono::steady_clock::now();
      allTaken = lean->frame(picture.data()) && allTaken;
      t1 = std::chrono::steady_clock::now();
      leanMs.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const double frames = static_cast<double>(std::max<size_t>(oursMs.ms.size(), 1));
    const double oursCpu = (cpuSeconds(ours.relayPid()) - ours0) * 1e6 / frames;
    state.counters["clients"] = clients;
    state.counters["p50_ms"] = oursMs.pct(0.50);
    state.counters["p99_ms"] = oursMs.pct(0.99);
    state.counters["mean_ms"] = oursMs.mean();
    state.counters["assistant_cpu_us_per_frame"] = oursCpu;
    if (lean) {
      const double leanCpu = (cpuSeconds(lean->relayPid()) - lean0) * 1e6 / frames;
      auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
      state.counters["lean_p50_ms"] = leanMs.pct(0.50);
      state.counters["lean_p99_ms"] = leanMs.pct(0.99);
      state.counters["lean_mean_ms"] = leanMs.mean();
      state.counters["lean_cpu_us_per_frame"] = leanCpu;
      state.counters["p50_ratio"] = ratio(oursMs.pct(0.50), leanMs.pct(0.50));
      state.counters["p99_ratio"] = ratio(oursMs.pct(0.99), leanMs.pct(0.99));
      state.counters["mean_ratio"] = ratio(oursMs.mean(), leanMs.mean());
      state.counters["cpu_ratio"] = ratio(oursCpu, leanCpu);
    }
    if (!allTaken) state.SkipWithError("a client did not take a frame");
  }
  fs::remove_all(root);
}

void BM_Relay720p(benchmark::State& state) { relay720p(state, true); }
void BM_AssistantRelay720p(benchmark::State& state) { relay720p(state, false); }

}  // namespace

BENCHMARK(BM_Relay720p)->Arg(1)->Arg(3)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssistantRelay720p)->Arg(3)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
