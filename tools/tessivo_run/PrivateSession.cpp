// The main job's private session folders and the environment that points its programs at them.
#include "PrivateSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace tessivo {

namespace fs = std::filesystem;

namespace {

// Variables the session replaces or withholds: folders, a service manager or bus to register with,
// sockets handed over by one, and the assistant's ways of starting the user's application.
constexpr const char* kWithheld[] = {"HOME",          "XDG_RUNTIME_DIR",    "XDG_CONFIG_HOME",          "XDG_DATA_HOME",
                                     "XDG_CACHE_HOME", "XDG_STATE_HOME",    "DBUS_SESSION_BUS_ADDRESS", "LISTEN_PID",
                                     "LISTEN_FDS",    "LISTEN_FDNAMES",     "NOTIFY_SOCKET",            "TESSIVO_APP_PATH",
                                     "TESSIVO_APP_SERVICE"};

bool withheld(const char* entry) {
  for (const char* name : kWithheld) {
    const size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<PrivateSession> PrivateSession::create(size_t longestInside, std::string* why) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tessivo-run-XXXXXX";
  // Socket addresses hold 107 bytes: a deep $TMPDIR would leave the service no socket.
  if (pattern.size() + longestInside > kMaxPathInside) pattern = "/tmp/tessivo-run-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    if (why) *why = "cannot make a temporary folder in " + fs::path(pattern).parent_path().string() + ": " +
                    std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PrivateSession> session(new PrivateSession(pattern));
  for (const char* sub : {"home", "runtime", "config", "data", "cache", "state"}) {
    const fs::path dir = session->root_ / sub;
    if (::mkdir(dir.c_str(), 0700) != 0) {
      if (why) *why = "cannot make " + dir.string() + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return session;
}

PrivateSession::~PrivateSession() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<int> PrivateSession::processes() const {
  std::vector<int> found;
  const std::string marker = "XDG_RUNTIME_DIR=" + runtimeDir().string();
  const uid_t uid = ::getuid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string var; std::getline(in, var, '\0');) {
      if (var == marker) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> PrivateSession::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!withheld(*e)) env.emplace_back(*e);
  env.push_back("HOME=" + home().string());
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir().string());
  env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
  env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
  env.push_back("XDG_STATE_HOME=" + stateDir().string());
  return env;
}

}  // namespace tessivo
