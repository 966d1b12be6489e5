// The main window: merging, ordering and choosing over 50 camera names (a first refresh that
// chooses a camera, and one that finds nothing new), and building the whole 1280x800 window with
// its load sequence up to its first painted picture. The engine has no assistant to reach and no
// plug-in bundle to install: the folders are private and the bundle folder is empty.
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <benchmark/benchmark.h>

#include "UI/MainWindow/TQMainWindow.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "fake_usb_monitor.h"

namespace {

// Holds what the three benchmarks share: a private folder, one engine and 50 camera names, handed
// to controllers and windows through environment(). The session is built once, on first use,
// before any timed loop, while controllers and windows are made by the benchmarks themselves. The
// hooks in the environment answer from memory or do nothing, which keeps real cameras, timers and
// network calls out of the figures.
struct MainBenchSession {
  // Declared first so that it is destroyed last: the folder is removed only after the session has
  // let go of its engine.
  QTemporaryDir root;
  std::shared_ptr<TQVirtualCamera> engine;
  std::vector<std::string> names;

  MainBenchSession() {
    // Has to run before the engine is created, so that the engine finds the private folders if it
    // looks these variables up. Each variable names its own folder, so HOME becomes the temporary
    // root plus /HOME.
    for (const char* d : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      qputenv(d, (root.path() + QLatin1Char('/') + QLatin1String(d)).toUtf8());
    engine = TQVirtualCamera::create({});
    // 19 known names, 25 attached USB cameras (one "Built-in"), 6 depth cameras, in mixed order.
    std::vector<avc::DeviceInfo> attached;
    // Number 7 takes the built-in name in place of USB Camera 7, and gets the path /dev/video14
    // and the product id 0x0807.
    for (int i = 0; i < 25; ++i) {
      const std::string name = i == 7 ? "FaceTime HD Camera (Built-in)" : "USB Camera " + std::to_string(i);
      attached.push_back({"u" + std::to_string(i), name, "/dev/video" + std::to_string(2 * i), true, 0x046d,
                          static_cast<uint16_t>(0x0800 + i)});
    }
    avc::SetProvider(std::make_shared<app_test::ListProvider>(attached));
    const std::vector<std::string> known = {
        "Asus Xtion Live Pro", "HD Pro Webcam C920", "Intel RealSense 410a", "Intel RealSense 415",
        "Intel RealSense 430", "Intel RealSense 435", "Intel RealSense F200", "Intel RealSense SR300",
        "Intel(R) RealSense(TM) 410a RGB", "Intel(R) RealSense(TM) 410a with RGB Module RGB",
        "Intel(R) RealSense(TM) 415 RGB", "Intel(R) RealSense(TM) 430 RGB",
        "Intel(R) RealSense(TM) 430 with RGB Module RGB", "Intel(R) RealSense(TM) 435 RGB",
        "Intel(R) RealSense(TM) 435 with RGB Module RGB", "Logitech BRIO", "Logitech Webcam Pro 9000",
        "Microsoft Kinect", "PrimeSense Carmine"};
    // Alternates attached and known names until the 19 known ones run out at i = 19; the last six
    // attached names then follow one another, which gives 25 + 19 = 44.
    for (std::size_t i = 0; i < 25; ++i) {
      names.push_back(attached[i].name);
      if (i < known.size()) names.push_back(known[i]);
    }
    // Tops the list up from 44 to 50 with Kinect Sensor 0 to 5. No name occurs twice, so merging
    // has no duplicates to fold within this list.
    for (int i = 0; names.size() < 50; ++i) names.push_back("Kinect Sensor " + std::to_string(i));
  }

  TQMainViewController::Environment environment() const {
    TQMainViewController::Environment env;
    env.engine = engine;
    // Captures the session by pointer, so the session must outlive the controllers; the static one
    // does. Every call returns a copy of all 50 strings, and that copy is part of any timed
    // refresh that asks for the names.
    env.cameraNames = [this] { return names; };
    env.usbMonitors = [] { return std::unique_ptr<usb::HotplugMonitor>(); };
    // Drops the task instead of running it later, so only work done directly inside the calls is
    // measured.
    env.schedule = [](std::chrono::milliseconds, TQMainViewController::Task) {};
    env.metric = [](const QString&, const tessivo::HttpParams&) {};
    env.driverPath = (root.path() + QStringLiteral("/no-bundle")).toStdString();
    return env;
  }
};

MainBenchSession& mainBenchSession() {
  static MainBenchSession session;
  return session;
}

void BM_MainRefreshCameras_50Names_First(benchmark::State& state) {
  MainBenchSession& session = mainBenchSession();
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh controller per iteration keeps the refresh a first one; building and destroying it
    // happen while the clock is stopped.
    auto controller = std::make_unique<TQMainViewController>(session.environment());
    state.ResumeTiming();
    controller->refreshCameras();
    benchmark::DoNotOptimize(controller->selectedCamera());
    state.PauseTiming();
    if (controller->cameras().value().size() != 50) state.SkipWithError("not every name was offered");
    controller.reset();
    state.ResumeTiming();
  }
}

void BM_MainRefreshCameras_50Names_NothingNew(benchmark::State& state) {
  MainBenchSession& session = mainBenchSession();
  TQMainViewController controller(session.environment());
  // The untimed first refresh takes in the names and makes the choice, so the loop meets an
  // unchanged list.
  controller.refreshCameras();
  for (auto _ : state) {
    controller.refreshCameras();
    benchmark::DoNotOptimize(controller.selectedCamera());
  }
}

void BM_MainWindowFirstPaint_1280x800(benchmark::State& state) {
  MainBenchSession& session = mainBenchSession();
  for (auto _ : state) {
    // Building the environment and the window is timed here, as are the resize, the grab and the
    // conversion to an image; only the destruction is left out. The grab paints the window without
    // showing it.
    auto window = std::make_unique<TQMainWindow>(session.environment());
    window->resize(TQMainWindow::kDefaultSize);
    QImage picture = window->grab().toImage();
    benchmark::DoNotOptimize(picture);
    state.PauseTiming();
    if (picture.size() != TQMainWindow::kDefaultSize) state.SkipWithError("the window is not 1280x800");
    window.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_MainRefreshCameras_50Names_First)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainRefreshCameras_50Names_NothingNew)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainWindowFirstPaint_1280x800)->Unit(benchmark::kMillisecond);
