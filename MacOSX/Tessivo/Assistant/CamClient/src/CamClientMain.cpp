// tessivo-cam-client: a listener of the virtual camera that hands its frames to a sink, or that
// feeds a v4l2loopback device and listens only while the device is read.
#include "CamClientMain.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "CamClient.h"
#include "OnDemandLoopback.h"
#include "utils/printable.h"
#include "xpc/run_loop.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tessivo-cam-client [--app-name NAME] [--device PATH|first] [--sink count|file:PATH|v4l2:/dev/videoN]\n"
               "                          [--frames N] [--connect-timeout SECONDS] [--pixel-format YUYV|YUV420|frame]\n"
               "       tessivo-cam-client [--app-name NAME] [--device PATH|first] --sink v4l2-on-demand:/dev/videoN\n"
               "                          [--reader-poll SECONDS] [--release-delay SECONDS] [--pixel-format YUYV|YUV420|frame]\n"
               "The loopback device is given YUYV unless --pixel-format says otherwise (frame: the engine's own).\n");
}

// Each line is one line of the journal: device paths and names come from outside (the command
// line, the assistant) and may hold a newline or any other control character. A line without
// one, such as a frame's, is printed as it is, with no copy made.
std::mutex gOutLock;
void printLine(FILE* to, const char* prefix, const std::string& line) {
  // The lambda takes unsigned char because plain char may be signed: bytes of UTF-8 names above
  // 0x7f would then be negative and count as control characters.
  const bool plain =
      std::none_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  const std::string escaped = plain ? std::string() : vmo::EscapeControlCharacters(line);
  // Escaping is done before the lock. Printing and flushing under it keep lines from different
  // threads whole and show each at once, even when the stream is a pipe.
  std::lock_guard lk(gOutLock);
  std::fprintf(to, "%s%s\n", prefix, plain ? line.c_str() : escaped.c_str());
  std::fflush(to);
}

void say(const std::string& line) { printLine(stdout, "", line); }

void complain(const std::string& line) { printLine(stderr, "tessivo-cam-client: ", line); }

std::chrono::milliseconds millisecondsOf(double seconds) {
  // Clamped to 0 through 3600 seconds: 1.5 gives 1500 ms, -2 gives 0 and 7200 gives 3600000.
  // Not-a-number comes out as 0, since comparisons with it are false and max then returns its
  // first argument.
  return std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, std::min(seconds, 3600.0)) * 1000.0));
}

constexpr const char* kOnDemandPrefix = "v4l2-on-demand:";

// Keeps the device fed and listens while it is read; ends on a termination signal (status 0) or
// when the device goes away (status 1).
int runOnDemand(xpc::RunLoop& loop, const std::string& appName, const std::string& deviceChoice, const std::string& path,
                const Zorvid::OnDemandTimes& times, Zorvid::PixelChoice pixels, const Zorvid::LoopbackOpener& opener) {
  std::string why;
  auto loopback = opener(path, &why);
  if (!loopback) {
    complain(why);
    return 2;
  }
  Zorvid::CamClient client(appName);
  // One line per fault until things change again: a retry every second says it once.
  std::string lastComplaint;
  // Compares with the last line only, so A, A, B, A prints A, B, A. A successful attach clears it,
  // and the same fault is then reported afresh.
  auto complainOnce = [&](const std::string& line) {
    if (line == lastComplaint) return;
    lastComplaint = line;
    complain(line);
  };
  std::string listening;
  Zorvid::OnDemandLoopback::Peer peer;
  // Each failure after connect() disconnects again, so false leaves the peer unregistered and the
  // next attach starts from the beginning. "first" is resolved on each call, since the list of
  // cameras may have changed.
  peer.attach = [&] {
    if (!client.connect()) {
      complainOnce("the assistant is not reachable; trying again while " + path + " is read");
      return false;
    }
    say("registered " + client.portName());
    std::string target = deviceChoice;
    if (target == "first") {
      const auto list = client.devices();
      target = list.empty() ? std::string() : list.front();
    }
    if (target.empty()) {
      complainOnce("the assistant has no camera yet; trying again while " + path + " is read");
      client.disconnect();
      say("unregistered");
      return false;
    }
    const bool added = client.addListener(target);
    say("listening " + target + " " + (added ? "1" : "0"));
    if (!added) {
      complainOnce("the assistant refused listening to " + target + "; trying again while " + path + " is read");
      client.disconnect();
      say("unregistered");
      return false;
    }
    listening = target;
    lastComplaint.clear();
    return true;
  };
  peer.detach = [&] {
    // removeListener() needs the port name, so it comes before disconnect().
    if (!listening.empty()) client.removeListener(listening);
    listening.clear();
    client.disconnect();
    say("unregistered");
  };
  auto listener = std::make_unique<Zorvid::OnDemandLoopback>(std::move(loopback), peer, times, say, complain, pixels);
  Zorvid::OnDemandLoopback& od = *listener;
  client.setSink(od.sink());
  // Frame lines would flood the journal of a listener that runs all day; the rest is said.
  client.setEventObserver([](const std::string& line) {
    if (line.rfind("frame ", 0) != 0) say(line);
  });
  client.setInterruptionHandler([&] {
    say("interrupted");
    complain("the assistant went away; listening again while the camera is read");
    od.peerInterrupted();
    // The handler runs on a connection thread, so the tick is posted to the loop. Its result is
    // dropped here; the timed tick below is what sets the status and stops the loop.
    loop.post([&] { od.tick(); });
  });

  int status = 0;
  const auto step = std::min({times.stillInterval, times.readerPoll, std::chrono::milliseconds(250)});
  // The timer step lies between 10 and 250 ms: a --reader-poll of 0.001 brings step down to 1 ms
  // or less, which is raised to 10, and the timer gets 0.01 s.
  const double stepSeconds = std::max<int64_t>(step.count(), 10) / 1000.0;
  // A std::function, so that the lambda can name itself when it sets the next timer. Once
  // od.tick() gives false, no further timer is set.
  std::function<void()> tick = [&] {
    if (!od.tick()) {
      status = 1;
      loop.stop();
      return;
    }
    loop.addTimer(stepSeconds, tick);
  };
  loop.post(tick);
  if (int fd = od.readerEventFd(); fd >= 0) {
    loop.watch(
        fd, [] { return static_cast<short>(POLLPRI); },
        [&](short revents) {
          od.readersChanged();
          return !(revents & (POLLERR | POLLHUP | POLLNVAL));
        });
  }
  say("feeding " + path);
  loop.run();
  // The order matters: the interruption handler goes first, as it uses od, and the sink, which
  // came from od, is taken from the client before listener is destroyed.
  client.setInterruptionHandler({});
  od.release();
  client.disconnect();
  client.setSink(nullptr);
  listener.reset();
  say("done " + std::to_string(client.framesReceived()));
  return status;
}

}  // namespace

// Returns 0 after a normal end, 1 when no assistant or camera is found in time or the fed device
// goes away, and 2 for bad options or a sink that cannot be opened.
int Zorvid::runCamClient(int argc, char** argv, const LoopbackOpener& openOnDemandDevice) {
  xpc::RunLoop loop;
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  std::string appName = "tessivo-cam-client", device, sinkSpec = "count";
  // Zero means no limit, which is also what strtoull gives for text without digits.
  uint64_t maxFrames = 0;
  double connectTimeout = 10;
  Zorvid::OnDemandTimes times;
  Zorvid::PixelChoice pixels = Zorvid::PixelChoice::Yuyv;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value matches no branch and ends in usage().
    const bool hasValue = i + 1 < argc;
    if (a == "--app-name" && hasValue) appName = argv[++i];
    else if (a == "--device" && hasValue) device = argv[++i];
    else if (a == "--sink" && hasValue) sinkSpec = argv[++i];
    else if (a == "--frames" && hasValue) maxFrames = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--connect-timeout" && hasValue) connectTimeout = std::strtod(argv[++i], nullptr);
    else if (a == "--reader-poll" && hasValue) times.readerPoll = millisecondsOf(std::strtod(argv[++i], nullptr));
    else if (a == "--release-delay" && hasValue) times.releaseDelay = millisecondsOf(std::strtod(argv[++i], nullptr));
    else if (a == "--pixel-format" && hasValue) {
      if (!Zorvid::pixelChoiceFromString(argv[++i], &pixels)) {
        complain(std::string("unknown pixel format \"") + argv[i] + "\" (YUYV, YUV420 or frame)");
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }

  if (sinkSpec.rfind(kOnDemandPrefix, 0) == 0) {
    // A zero, negative or unreadable --reader-poll has become 0 by now; 1 ms keeps the interval
    // positive.
    if (times.readerPoll.count() <= 0) times.readerPoll = std::chrono::milliseconds(1);
    return runOnDemand(loop, appName, device.empty() ? "first" : device, sinkSpec.substr(std::strlen(kOnDemandPrefix)), times,
                       pixels, openOnDemandDevice);
  }
  std::string why;
  auto sink = Zorvid::FrameSink::create(sinkSpec, &why, pixels);
  if (!sink) {
    complain(why);
    return 2;
  }
  Zorvid::CamClient client(appName);
  client.setSink(std::move(sink));
  client.setEventObserver([&](const std::string& line) {
    say(line);
    // The line is said before the stop, so the last frame's is printed too. Refused frames give
    // "badframe" lines and do not count towards the limit.
    if (maxFrames && line.rfind("frame ", 0) == 0 && client.framesReceived() >= maxFrames) loop.stop();
  });

  // Registers (retrying while the assistant is not there yet) and starts listening.
  auto attach = [&](double patience) {
    // One deadline covers both waits: with 10 seconds and 4 spent on connecting, 6 remain for a
    // camera to appear. connect() is tried at least once, even with a patience of 0.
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
    // Written back, so that after an interruption the same camera is taken rather than the first
    // of a new list, and the final removeListener() has its path.
    device = target;
    // A refusal is only printed as 0; the client stays registered and attach still succeeds.
    say("listening " + device + " " + (client.addListener(device) ? "1" : "0"));
    return true;
  };
  client.setInterruptionHandler([&] {
    say("interrupted");
    // attach sleeps and waits for answers, so it runs on the loop, not on the connection thread
    // that reported the interruption. If its time runs out, the loop stops.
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
