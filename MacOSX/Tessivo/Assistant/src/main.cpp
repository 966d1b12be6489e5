// TessivoKitAssistant: serves the virtual camera's service until idle for "--timeout" seconds.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so only the run loop sees the termination signals.
  xpc::RunLoop& loop = Zorvid::mainRunLoop();
  loop.stopOnTerminationSignals();
  ::signal(SIGPIPE, SIG_IGN);

  std::string why;
  auto listener = xpc::Listener::createService(Zorvid::kAssistantServiceName, &why);
  if (!listener) {
    std::fprintf(stderr, "TessivoKitAssistant: %s\n", why.c_str());
    return 1;
  }
  Zorvid::Logger::start(logPrefix(), "log");

  Zorvid::Assistant& service = Zorvid::assistant();
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      double timeout = std::strtod(argv[i + 1], nullptr);
      Zorvid::Logger::log("Set timeout: ", timeout);
      service.setTimeout(timeout);
      break;
    }
  }

  listener->setNewConnectionHandler([](std::shared_ptr<xpc::Connection> c) { Zorvid::assistant().addPeerConnection(c); });
  listener->resume();
  loop.run();
  listener->cancel();
  listener.reset();
  Zorvid::releaseAssistant();
  return 0;
}
