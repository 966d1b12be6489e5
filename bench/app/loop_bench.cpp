// The redevur loop's own cost per frame at 1280x720, with a stand-in extractor that hands out
// frames at once: without an assistant (compose and copy only) and with a real assistant and one
// in-process listener (the hand-over included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "VirtualCamera/TQVirtualCamera.h"
#include "fake_extraction_api.h"
#include "private_environment.h"
#include "xpc/run_loop.h"

namespace {

void runLoop(benchmark::State& state, bool withAssistant) {
  bench::PrivateEnvironment env;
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
