// tessivo-run: the main job. Runs the virtual-camera assistant, the camera engine and a listener in
// a private session, writes what the listener receives into a video and pictures, and stops them.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <boost/program_options.hpp>

#include "MainJob.h"
#include "RunUsage.h"
#include "utils/os.h"

namespace po = boost::program_options;

namespace {

void onSignal(int sig) { tessivo::MainJob::stopSignal() = sig; }

}  // namespace

int main(int argc, char** argv) {
  po::options_description visible("options");
  // clang-format off
  visible.add_options()
    ("help,h", "show this help")
    ("camera,c", po::value<std::string>()->value_name("NAME"),
     "run live from the V4L2 camera of this name instead of the recording")
    ("recording,r", po::value<std::string>()->value_name("FILE"),
     "play this recording instead of the bundled one")
    ("background,b", po::value<std::string>()->implicit_value("")->value_name("IMAGE"),
     "replace the background with a picture (the bundled one when IMAGE is left out) instead of blurring it")
    ("loopback,l", po::value<std::string>()->value_name("/dev/videoN"),
     "also write every frame to this v4l2loopback device, which video-call programs see as a camera; "
     "runs until Ctrl-C")
    ("frames,n", po::value<int64_t>()->value_name("N"),
     "frames to write into the output (default: one pass forward and back through the recording, "
     "or 150 from a camera); 0 writes until Ctrl-C")
    ("out,o", po::value<std::string>()->value_name("DIR")->default_value("out"),
     "output folder");
  // clang-format on
  po::variables_map vm;
  try {
    po::store(po::command_line_parser(argc, argv).options(visible).run(), vm);
    po::notify(vm);
  } catch (const po::error& e) {
    std::fprintf(stderr, "tessivo-run: %s (see --help)\n", e.what());
    return 2;
  }
  if (vm.count("help")) {
    // The same text that ./run.sh --help prints without a build.
    std::cout << tessivo::RunUsage();
    return 0;
  }

  tessivo::RunOptions options;
  if (vm.count("camera")) options.camera = vm["camera"].as<std::string>();
  if (vm.count("recording")) options.recording = vm["recording"].as<std::string>();
  if (vm.count("background")) options.background = vm["background"].as<std::string>();
  if (vm.count("loopback")) options.loopback = vm["loopback"].as<std::string>();
  if (vm.count("frames")) {
    // Read signed: an unsigned read would take -1 for "run for ever".
    const int64_t frames = vm["frames"].as<int64_t>();
    if (frames < 0) {
      std::fprintf(stderr, "tessivo-run: --frames needs a number of 0 or more (0 writes until Ctrl-C)\n");
      return 2;
    }
    options.frames = static_cast<uint64_t>(frames);
  }
  options.out = vm["out"].as<std::string>();
  if (options.camera.empty() && vm.count("camera")) {
    std::fprintf(stderr, "tessivo-run: --camera needs a camera name\n");
    return 2;
  }
  // An empty name would quietly play the bundled recording instead of the one asked for.
  if (options.recording.empty() && vm.count("recording")) {
    std::fprintf(stderr, "tessivo-run: --recording needs a file name\n");
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  tessivo::MainJob job(std::move(options), tessivo::InstallPaths::beside(vmo::os::ExecutableDir()));
  return job.run();
}
