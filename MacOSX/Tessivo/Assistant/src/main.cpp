// TessivoKitAssistant: serves the virtual camera's service until idle for "--timeout" seconds.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Assistant.h"
#include "AssistantProtocol.h"
#include "xpc/listener.h"
#include "zorvid/logger.h"

namespace {

// The log folder ($XDG_STATE_HOME/Tessivo/logs) with the file prefix "assistant".
std::string logPrefix() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base = state && state[0] == '/' ? state : std::string(home && home[0] == '/' ? home : "") + "/.local/state";
  std::string dir;
  for (const char* part : {"/Tessivo", "/logs"}) {
    dir = (dir.empty() ? base : dir) + part;
    ::mkdir(base.c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
  }
  return dir + "/assistant";
}

constexpr double kMaxTimeout = 86400;

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: TessivoKitAssistant [--timeout SECONDS]\n"
               "  --timeout SECONDS  exit after this long without peers (0 to %g; 0, the default, never exits)\n",
               kMaxTimeout);
}

// A whole number in decimal or floating form, nothing after it.
bool parseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !(v >= 0 && v <= kMaxTimeout)) return false;
  *seconds = v;
  return true;
}

// How long a relayed frame or an alive query waits for a peer, in milliseconds; tests shorten it.
std::optional<std::chrono::milliseconds> peerTimeoutFromEnvironment() {
  const char* text = std::getenv("TESSIVO_ASSISTANT_PEER_TIMEOUT_MS");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 1 || v > 60000) return std::nullopt;
  return std::chrono::milliseconds(v);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so only the run loop sees the termination signals.
  xpc::RunLoop& loop = Zorvid::mainRunLoop();
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<double> timeout;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    double seconds = 0;
    if (a == "--timeout" && i + 1 < argc && parseSeconds(argv[i + 1], &seconds)) {
      if (!timeout) timeout = seconds;  // the first one counts
      ++i;
      continue;
    }
    if (a == "--timeout") std::fprintf(stderr, "TessivoKitAssistant: --timeout needs a number of seconds from 0 to %g\n", kMaxTimeout);
    else std::fprintf(stderr, "TessivoKitAssistant: unknown option \"%s\"\n", a.c_str());
    usage(stderr);
    return 2;
  }

  std::string why;
  auto listener = xpc::Listener::createService(Zorvid::kAssistantServiceName, &why);
  if (!listener) {
    std::fprintf(stderr, "TessivoKitAssistant: %s\n", why.c_str());
    return 1;
  }
  Zorvid::Logger::start(logPrefix(), "log");

  Zorvid::Assistant& service = Zorvid::assistant();
  if (timeout) {
    Zorvid::Logger::log("Set timeout: ", *timeout);
    service.setTimeout(*timeout);
  }
  if (auto peerTimeout = peerTimeoutFromEnvironment()) service.setPeerTimeout(*peerTimeout);

  listener->setNewConnectionHandler([](std::shared_ptr<xpc::Connection> c) { Zorvid::assistant().addPeerConnection(c); });
  // Accepted on the loop's thread as well: the assistant runs on one thread.
  listener->resumeOn(loop);
  loop.run();
  listener->cancel();
  listener.reset();
  Zorvid::releaseAssistant();
  return 0;
}
