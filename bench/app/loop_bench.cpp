// The redevur loop's own cost per frame at 1280x720, with a stand-in extractor that hands out
// frames at once: without an assistant (compose and copy only) and with a real assistant and one
// in-process listener (the hand-over included).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "VirtualCamera/TQVirtualCamera.h"
#include "fake_extraction_api.h"
#include "xpc/run_loop.h"

namespace {

namespace fs = std::filesystem;

// A private home and runtime folder, so the bench installs and starts its own assistant.
struct PrivateEnvironment {
  fs::path root = fs::path("/tmp") / ("zqbench" + std::to_string(::getpid()));
  PrivateEnvironment() {
    fs::remove_all(root);
    for (const char* d : {"home", "rt", "data", "state", "config"}) fs::create_directories(root / d);
    fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("TESSIVO_APP_PATH", (root / "no-app").c_str(), 1);
  }
  ~PrivateEnvironment() {
    // The assistant started from here leaves when its socket folder goes and nobody is left.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      auto exe = fs::read_symlink(e.path() / "exe", ec);
      if (!ec && exe.string().rfind(root.string(), 0) == 0) ::kill(std::stoi(e.path().filename()), SIGKILL);
    }
    fs::remove_all(root, ec);
  }
};

void runLoop(benchmark::State& state, bool withAssistant) {
  PrivateEnvironment env;
  xpc::RunLoop mainLoop;
  std::thread mainThread([&] { mainLoop.run(); });
  auto api = std::make_shared<app_test::FakeExtractionApi>();
  api->width = 1280;
  api->height = 720;
  TQVirtualCamera::Setup setup;
  setup.api = api;
  setup.mainLoop = &mainLoop;
  {
    auto engine = TQVirtualCamera::create(setup);
    std::unique_ptr<Zorvid::IpcBridge> listener;
    if (withAssistant) {
      engine->addDriverPath(std::string(TESSIVO_BINARY_DIR) + "/share/tessivo");
      auto device = engine->createWebcam("Tessivo");
      if (!device) {
        state.SkipWithError(("no virtual device: " + engine->errorMessage()).c_str());
        mainLoop.stop();
        mainThread.join();
        return;
      }
      engine->setCurrentDeviceWith(*device);
      listener = std::make_unique<Zorvid::IpcBridge>();
      listener->connectService(true);
      listener->addListener(*device);
    }
    engine->setBackgroundMode(0);
    engine->createUEWith("Bench Camera");
    while (api->framesOut < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t frames = 0;
    for (auto _ : state) {
      const int target = api->framesOut + 30;
      while (api->framesOut < target) std::this_thread::yield();
      frames += 30;
    }
    state.SetItemsProcessed(frames);
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(frames) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // 1280 x 3 bytes fill whole 32-bit words: the effect composes straight into the frame that
    // is handed over, which is copied once into the surface.
    state.counters["copies_per_frame"] = (1280 * 3) % 4 == 0 ? 1 : 2;
    engine->stopUE({});
    engine.reset();
  }
  mainLoop.stop();
  mainThread.join();
}

void BM_RedevurLoopNoAssistant_1280x720(benchmark::State& state) { runLoop(state, false); }
void BM_RedevurLoopWithAssistant_1280x720(benchmark::State& state) { runLoop(state, true); }

BENCHMARK(BM_RedevurLoopNoAssistant_1280x720)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RedevurLoopWithAssistant_1280x720)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
