// tessivo-virtual-camera: the camera engine without windows. Creates or selects the virtual
// device, applies the chosen background, and extracts the chosen camera while a client listens.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "VirtualCamera/IpcBridge.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "VirtualCamera/VLCameraUtils.h"
#include "VirtualCamera/VLUSBWatcher.h"
#include "utils/os.h"
#include "xpc/run_loop.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tessivo-virtual-camera [--camera NAME] [--recording FILE] [--blur LEVEL] [--background IMAGE]\n"
               "                              [--fps N] [--driver-path FOLDER] [--list-cameras]\n"
               "  --recording FILE  play a recording in place of a camera (shown as NAME, default \"Recorded Camera\")\n");
}

}  // namespace

int main(int argc, char** argv) {
  xpc::RunLoop loop;
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  std::string camera, recording, background, driverPath = vmo::os::ExecutableDir() + "/../share/tessivo";
  double blur = 10;
  uint64_t fps = 15;
  bool listOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--camera" && hasValue) camera = argv[++i];
    else if (a == "--recording" && hasValue) recording = argv[++i];
    else if (a == "--blur" && hasValue) blur = std::strtod(argv[++i], nullptr);
    else if (a == "--background" && hasValue) background = argv[++i];
    else if (a == "--fps" && hasValue) fps = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--driver-path" && hasValue) driverPath = argv[++i];
    else if (a == "--list-cameras") listOnly = true;
    else {
      usage();
      return 2;
    }
  }

  const auto offered = VLCameraUtils::filter(VLUSBWatcher::cameras());
  if (listOnly) {
    for (const auto& name : offered) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (!recording.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(recording, ec)) {
      std::fprintf(stderr, "tessivo-virtual-camera: no recording at %s\n", recording.c_str());
      return 1;
    }
    recording = std::filesystem::absolute(recording, ec).string();
    if (camera.empty()) camera = "Recorded Camera";
  }
  if (camera.empty() && !offered.empty()) camera = offered.front();
  if (camera.empty()) {
    std::fprintf(stderr, "tessivo-virtual-camera: no camera to open (use --camera)\n");
    return 1;
  }

  TQVirtualCamera::Setup setup;
  setup.mainLoop = &loop;
  TQVirtualCamera::setSharedSetup(setup);
  auto engine = TQVirtualCamera::shared();
  engine->setOpenCameraFailCallback([&] { std::fprintf(stderr, "tessivo-virtual-camera: cannot open %s\n", camera.c_str()); });

  // What the main window does when it loads: select the last device, or create one.
  engine->addDriverPath(driverPath);
  std::string device;
  for (const auto& d : engine->listDevices())
    if (!d.empty()) device = d;
  if (device.empty()) {
    auto created = engine->createWebcam("Tessivo");
    if (!created) {
      std::fprintf(stderr, "tessivo-virtual-camera: %s\n", engine->errorMessage().c_str());
      return 1;
    }
    device = *created;
  }
  if (!engine->setRecordingPath(recording)) {
    std::fprintf(stderr, "tessivo-virtual-camera: a recording path cannot hold a double quote or a control character\n");
    return 1;
  }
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
  std::printf("device %s camera %s\n", device.c_str(), camera.c_str());
  std::fflush(stdout);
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
  TQVirtualCamera::destroy();
  return 0;
}
