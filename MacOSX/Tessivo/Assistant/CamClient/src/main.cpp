// tessivo-cam-client: a listener of the virtual camera that hands its frames to a sink.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "CamClient.h"
#include "xpc/run_loop.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tessivo-cam-client [--app-name NAME] [--device PATH|first] [--sink count|file:PATH|v4l2:/dev/videoN]\n"
               "                          [--frames N] [--connect-timeout SECONDS]\n");
}

std::mutex gOutLock;
void say(const std::string& line) {
  std::lock_guard lk(gOutLock);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  xpc::RunLoop loop;
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  std::string appName = "tessivo-cam-client", device, sinkSpec = "count";
  uint64_t maxFrames = 0;
  double connectTimeout = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--app-name" && hasValue) appName = argv[++i];
    else if (a == "--device" && hasValue) device = argv[++i];
    else if (a == "--sink" && hasValue) sinkSpec = argv[++i];
    else if (a == "--frames" && hasValue) maxFrames = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--connect-timeout" && hasValue) connectTimeout = std::strtod(argv[++i], nullptr);
    else {
      usage();
      return 2;
    }
  }

  std::string why;
  auto sink = Zorvid::FrameSink::create(sinkSpec, &why);
  if (!sink) {
    std::fprintf(stderr, "tessivo-cam-client: %s\n", why.c_str());
    return 2;
  }
  Zorvid::CamClient client(appName);
  client.setSink(std::move(sink));
  client.setEventObserver([&](const std::string& line) {
    say(line);
    if (maxFrames && line.rfind("frame ", 0) == 0 && client.framesReceived() >= maxFrames) loop.stop();
  });

  // Registers (retrying while the assistant is not there yet) and starts listening.
  auto attach = [&](double patience) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
    while (!client.connect()) {
      if (loop.stopped() || std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    say("registered " + client.portName());
    if (device.empty()) return true;
    std::string target = device;
    while (target == "first") {
      auto list = client.devices();
      if (!list.empty()) target = list.front();
      else if (std::chrono::steady_clock::now() >= until) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    device = target;
    say("listening " + device + " " + (client.addListener(device) ? "1" : "0"));
    return true;
  };
  client.setInterruptionHandler([&] {
    say("interrupted");
    loop.post([&] {
      client.disconnect();
      if (!attach(connectTimeout)) loop.stop();
    });
  });

  if (!attach(connectTimeout)) {
    std::fprintf(stderr, "tessivo-cam-client: the assistant is not reachable or has no device\n");
    return 1;
  }
  loop.run();
  if (!device.empty() && device != "first") client.removeListener(device);
  client.disconnect();
  say("done " + std::to_string(client.framesReceived()));
  return 0;
}
