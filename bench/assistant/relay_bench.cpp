// Frame relay through the assistant: from the broadcaster's write (a slot of its surface ring
// filled) to every client having copied the frame, for 1280x720 BGR24 with 1 and 3 client processes; and
// the assistant's processor time per frame.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "AssistantMessages.h"
#include "AssistantPeer.h"
#include "FrameRingWriter.h"
#include "child_process.h"
#include "zorvid/video_format.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvid_test::Child;

std::string binary(const char* name) { return std::string(TESSIVO_BINARY_DIR) + "/bin/" + name; }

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

void BM_RelayBGR24_720p(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const fs::path root = fs::path("/tmp") / ("zvbench" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"rt", "data", "state"}) fs::create_directories(root / d);
  ::chmod((root / "rt").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("TESSIVO_APP_PATH", "/nonexistent", 1);  // no application start during the run
  {
    Child assistant({binary("TessivoKitAssistant")});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(root / "rt" / "zorvid" / Zorvid::kAssistantServiceName) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);

    using namespace Zorvid;
    AssistantPeer server;
    if (!server.registerPeer(false)) {
      state.SkipWithError("no assistant");
      return;
    }
    const VideoFormat format(PixelFormatBGR24, 1280, 720, {Fraction(30, 1)});
    const std::string device =
        server.request(Message::deviceCreate(server.portName(), L"Tessivo", {{format.fourcc(), 1280, 720, "30/1"}})).getString(Key::kDevice);
    server.request(Message::setBroadcasting(device, server.portName()));
    std::vector<std::unique_ptr<Child>> peers;
    for (int i = 0; i < clients; ++i) {
      peers.push_back(std::make_unique<Child>(std::vector<std::string>{binary("tessivo-cam-client"), "--app-name",
                                                                       "Bench" + std::to_string(i), "--device", device}));
      peers.back()->waitFor("listening", 20s);
    }

    std::vector<uint8_t> picture(format.size(), 0x5a);
    FrameRingWriter ring;
    std::vector<double> latencies;
    bool allTaken = true;
    const double cpu0 = cpuSeconds(assistant.pid());
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      auto reply = ring.write(device, format.fourcc(), 1280, 720, picture.data(), picture.size(),
                              [&](const xpc::Object& m, xpc::Object& r) { server.request(m, r); });
      const auto t1 = std::chrono::steady_clock::now();
      allTaken = reply.value_or(false) && allTaken;
      latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      // Drain the clients' lines so their output never blocks them.
      for (auto& p : peers) p->readLine(0ms);
    }
    const double cpu1 = cpuSeconds(assistant.pid());
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))]; };
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["assistant_cpu_us_per_frame"] = latencies.empty() ? 0 : (cpu1 - cpu0) * 1e6 / static_cast<double>(latencies.size());
    state.counters["clients"] = clients;
    if (!allTaken) state.SkipWithError("a client did not take a frame");
    server.unregisterPeer();
    // A clean stop, so that a profiler the assistant runs under (valgrind) writes what it counted.
    assistant.signal(SIGTERM);
    for (int i = 0; i < 600 && !ended(assistant.pid()); ++i) std::this_thread::sleep_for(50ms);
  }
  fs::remove_all(root);
}

}  // namespace

BENCHMARK(BM_RelayBGR24_720p)->Arg(1)->Arg(3)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
