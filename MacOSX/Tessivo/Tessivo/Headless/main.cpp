// tessivo-virtual-camera: the camera engine without windows. Creates or selects the virtual
// device, applies the chosen background, and extracts the chosen camera while a client listens.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "EngineOptions.h"
#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/PluginInstaller.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "VirtualCamera/VLCameraUtils.h"
#include "VirtualCamera/VLUSBWatcher.h"
#include "avcapture/camera_access.h"
#include "engine/model_file.h"
#include "utils/os.h"
#include "vmolog.h"
#include "xpc/run_loop.h"
#include "zorvid/logger.h"

#ifdef TESSIVO_TEST_HOOKS
#include "VmoExtractor.h"
#endif

namespace {

constexpr const char* kName = "tessivo-virtual-camera";

void usage() {
  std::fprintf(stderr,
               "usage: tessivo-virtual-camera [--camera NAME] [--recording FILE] [--blur LEVEL] [--background IMAGE]\n"
               "                              [--fps N] [--driver-path FOLDER] [--list-cameras]\n"
               "  --blur LEVEL      background blur, 0 to 100 (default 10)\n"
               "  --fps N           frames a second, 0 to 30, 0 for uncapped (default 15)\n"
               "  --recording FILE  play a recording in place of a camera (shown as NAME, default \"Recorded Camera\")\n");
}

// Standard output carries only this program's own lines: they go to the returned stream, and
// whatever else writes to standard output (the platform library's problem lines among them) lands
// on standard error instead.
FILE* keepStandardOutputOwn() {
  std::fflush(stdout);
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return stdout;
  FILE* out = ::fdopen(own, "w");
  if (!out) {
    ::close(own);
    return stdout;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return out;
}

// The diagnostics go to log files in the log folder, and the extraction library's errors to
// standard error as well.
void routeLogs() {
  const std::string folder = vmo::os::LogDir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  Zorvid::Logger::start(folder + "/" + kName, "log");
  vmo::logapi::InitLogging(std::string(kName) + ".log");
  vmo::logapi::LogToStdout(static_cast<vmo::logapi::severity_level>(vmo::logapi::fatal + 1));  // none
  vmo::logapi::AddRecordSink([](std::string_view, int level, std::string_view text) {
    if (level >= vmo::logapi::error) std::fprintf(stderr, "%s: %.*s\n", kName, static_cast<int>(text.size()), text.data());
  });
}

// Without the segmentation models every frame would pass unblurred: refuse to start instead.
bool modelsPresent() {
  const std::string folder = vmo::ml::DefaultModelDir();
  for (const auto* model : {&vmo::ml::GeneralModel(), &vmo::ml::LandscapeModel()}) {
    try {
      vmo::ml::ReadCheckedModelFile(folder + "/" + model->fileName, *model);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: the person cannot be separated from the background: %s\n", kName, e.what());
      return false;
    }
  }
  return true;
}

// Opens the recording once, so a file the extractor cannot replay is reported before any client,
// and before the assistant is installed or started for it.
bool recordingPlays(const std::string& path, uint64_t fps) {
  if (!TQVirtualCamera::recordingPathFits(path)) {
    std::fprintf(stderr, "%s: a recording path cannot hold a double quote or a control character\n", kName);
    return false;
  }
  auto api = tq::ExtractionApi::library();
  VmoExtractor* extractor = api->extractorCreate(TQVirtualCamera::recordingOptionString(path, fps));
  if (!extractor) {
    std::fprintf(stderr, "%s: cannot play %s: not a recording the extraction library can replay\n", kName, path.c_str());
    return false;
  }
  api->extractorDestroy(extractor);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FILE* const out = keepStandardOutputOwn();
  xpc::RunLoop loop;
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  tessivo::engine::EngineOptions options;
  options.driverPath = vmo::os::ExecutableDir() + "/../share/tessivo";
  const auto parsed = tessivo::engine::ParseEngineOptions(argc, argv, options);
  if (!parsed.ok) {
    if (parsed.refusal.empty()) usage();
    else std::fprintf(stderr, "%s: %s\n", kName, parsed.refusal.c_str());
    return 2;
  }
  std::string camera = options.camera, recording = options.recording, background = options.background;
  const std::string driverPath = options.driverPath;
  const double blur = options.blur;
  const uint64_t fps = options.fps;
  const bool listOnly = options.listOnly;

  routeLogs();
#ifdef TESSIVO_TEST_HOOKS
  // The tests' copy only: every frame fails with this reason, as no recording the replay opens does.
  if (const char* why = std::getenv("TESSIVO_TEST_FRAMES_FAIL"); why && *why) VmoExtractor::FailEveryFrame(why);
#endif
  const auto offered = VLCameraUtils::filter(VLUSBWatcher::cameras());
  if (listOnly) {
    // The names alone on standard output, for whoever reads the list.
    for (const auto& name : offered) std::fprintf(out, "%s\n", name.c_str());
    std::fflush(out);
    if (!offered.empty()) return 0;
    std::fprintf(stderr, "%s\n", avc::NoCameraFoundText(avc::UnopenableVideoNodes()).c_str());
    return 1;
  }
  if (!recording.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(recording, ec)) {
      std::fprintf(stderr, "%s: no recording at %s\n", kName, recording.c_str());
      return 1;
    }
    recording = std::filesystem::absolute(recording, ec).string();
    if (camera.empty()) camera = "Recorded Camera";
  }
  if (!background.empty()) {
    // Checked before anything starts: a picture that cannot be used would leave the background
    // shown as it is. Relative names are the caller's, not the program folder's.
    std::error_code ec;
    background = std::filesystem::absolute(background, ec).string();
    auto api = tq::ExtractionApi::library();
    VmoEffect* effect = api->effectCreateImageBackground(background);
    if (!effect) {
      std::fprintf(stderr, "%s: cannot use the background picture %s: missing, not a picture, or too large\n", kName,
                   background.c_str());
      return 1;
    }
    api->effectDestroy(effect);
  }
  if (camera.empty() && !offered.empty()) camera = offered.front();
  if (camera.empty()) {
    std::fprintf(stderr, "%s: no camera to open (use --camera or --recording): %s\n", kName,
                 avc::NoCameraFoundText(avc::UnopenableVideoNodes()).c_str());
    return 1;
  }
  // A camera that is not there would only be found missing once a client listens.
  if (recording.empty() && std::find(offered.begin(), offered.end(), camera) == offered.end()) {
    std::fprintf(stderr, "%s: %s\n", kName,
                 avc::UnknownCameraText(camera, offered, avc::UnopenableVideoNodes()).c_str());
    return 1;
  }
  if (!modelsPresent()) return 1;
  if (!recording.empty() && !recordingPlays(recording, fps)) return 1;

  TQVirtualCamera::Setup setup;
  setup.mainLoop = &loop;
  TQVirtualCamera::setSharedSetup(setup);
  auto engine = TQVirtualCamera::shared();
  // The engine goes before the process-wide objects it observes, on every way out.
  struct EngineEnd {
    ~EngineEnd() { TQVirtualCamera::destroy(); }
  } engineEnd;
  // Nothing to publish without the camera: leave, so whoever started this program sees it.
  std::atomic<int> status{0};
  engine->setOpenCameraFailCallback([&] {
    if (recording.empty()) std::fprintf(stderr, "%s: cannot open the camera \"%s\"\n", kName, camera.c_str());
    else std::fprintf(stderr, "%s: cannot play the recording %s\n", kName, recording.c_str());
    status = 1;
    loop.stop();
  });
  // Every frame fails for the library's bound: there is nothing to publish either.
  engine->setFramesFailCallback([&](const std::string& why) {
    const std::string source = recording.empty() ? "the camera \"" + camera + "\"" : "the recording " + recording;
    std::fprintf(stderr, "%s: cannot process %s: every frame fails: %s\n", kName, source.c_str(),
                 tessivo::engine::ShownOptionValue(why).c_str());
    status = 1;
    loop.stop();
  });

  // What the main window does when it loads: select the last device, or create one.
  engine->addDriverPath(driverPath);
  std::string device;
  for (const auto& d : engine->listDevices())
    if (!d.empty()) device = d;
  if (device.empty()) {
    auto created = engine->createWebcam("Tessivo");
    if (!created) {
      std::fprintf(stderr, "%s: cannot reach the virtual-camera assistant: %s (plug-in bundle looked for in %s)\n",
                   kName, engine->errorMessage().c_str(), driverPath.c_str());
      return 1;
    }
    device = *created;
  }
  engine->setRecordingPath(recording);  // checked above
  engine->setCurrentDeviceWith(device);
  engine->setFps(fps);
  engine->setBlurEffectWith(blur);
  engine->setBackgroundWithPath(background);
  engine->setBackgroundMode(background.empty() ? 0 : 1);

  // The in-process camera plug-in: device notices (listeners arriving and leaving) reach the
  // engine through it.
  Zorvid::IpcBridge notices;
  notices.connectService(true);
  engine->startUEWith(camera, VLCameraUtils::isDepthCamera(camera));
  // The listener units of the loopback devices: matched now, and again whenever a loopback
  // module is loaded or unloaded while this runs.
  VLUSBWatcher loopbackWatcher{std::weak_ptr<VLUSBWatcherDelegate>()};
  loopbackWatcher.setVideoDevicesHandler([](bool starting) {
    Zorvid::PluginInstaller installer(Zorvid::InstallLayout::forCurrentUser());
    if (starting) installer.refreshInstallation();
    else installer.installLoopbackListeners();
  });
  loopbackWatcher.listenForUSBEvents();
  std::fprintf(out, "device %s camera %s\n", device.c_str(), camera.c_str());
  std::fflush(out);
  loop.run();

  // Quit: stop extraction and wait for the engine to have withdrawn the broadcast.
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  engine->stopUE([&] {
    std::lock_guard lk(mu);
    stopped = true;
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stopped; });
  }
  notices.disconnectService();
  return status;
}
