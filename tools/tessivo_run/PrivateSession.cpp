// The main job's private session folders and the environment that points its programs at them.
#include "PrivateSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// Gives the job's programs a home and XDG folders under one temporary folder, and clears up after
// runs that ended without doing so. `create` makes the folder and stamps it with its owner, and
// `environment` builds the variables that lead programs there. `processes` finds those programs
// again by the runtime folder in their environment. `removeStale` compares the stamps with the
// live processes; where the owner is gone it kills what still runs, then lets the destructor
// delete the folder.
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
    // The "=" test makes the whole name count: HOME does not catch HOMEPAGE=x. Equal first n
    // characters also mean that entry[n] exists.
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

// `create` spells this prefix out in its folder patterns; the two must stay the same or stale
// sessions are no longer found.
constexpr const char* kPrefix = "tessivo-run-";
constexpr const char* kOwnerFile = "owner";

// Where sessions are made: $TMPDIR and /tmp.
std::vector<fs::path> sessionParents() {
  const char* tmp = std::getenv("TMPDIR");
  std::vector<fs::path> parents{"/tmp"};
  if (tmp && tmp[0] == '/' && fs::path(tmp) != fs::path("/tmp")) parents.emplace_back(tmp);
  return parents;
}

}  // namespace

std::string PrivateSession::ownerStamp(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The program's name stands in parentheses and may itself hold spaces or ")", so counting fields
  // starts after the last one. "812 (a) b) S ..." with start time 5500 gives "812 5500".
  const size_t close = text.rfind(')');
  // No such process means no text, and the empty stamp never equals a stored one.
  if (close == std::string::npos) return {};
  // Field 22, the start time, counted from the state (field 3) after the name.
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i)
    if (i == 22) return std::to_string(pid) + " " + f;
  return {};
}

std::vector<fs::path> PrivateSession::removeStale() {
  std::vector<fs::path> removed;
  const uid_t uid = ::getuid();
  for (const fs::path& parent : sessionParents()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const fs::path dir = entry.path();
      if (dir.filename().string().rfind(kPrefix, 0) != 0) continue;
      // Only real folders of ours with an owner stamp whose process is gone.
      struct stat st {};
      // `lstat` does not follow a link, so a link with our prefix is skipped.
      if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
      std::ifstream in(dir / kOwnerFile);
      std::string stamp;
      // A folder without a stamp is left alone: another run may be between making it and writing
      // the stamp.
      if (!std::getline(in, stamp) || stamp.empty()) continue;
      int pid = 0;
      try {
        // Reads the digits up to the space; text that is no number throws, and the folder is left
        // alone.
        pid = std::stoi(stamp);
      } catch (const std::exception&) {
        continue;
      }
      // A reused pid does not match: "812 5500" against a live "812 9900" counts as stale.
      if (pid <= 0 || ownerStamp(pid) == stamp) continue;
      PrivateSession stale(dir);
      // The second round catches a child started between the listing and the kill. Each round
      // polls 50 times, 20 ms apart, so about a second.
      for (int round = 0; round < 2; ++round) {
        for (int p : stale.processes()) ::kill(p, SIGKILL);
        for (int i = 0; i < 50 && !stale.processes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      removed.push_back(dir);  // the destructor removes the folder
    }
  }
  return removed;
}

std::unique_ptr<PrivateSession> PrivateSession::create(size_t longestInside, std::string* why) {
  const char* tmp = std::getenv("TMPDIR");
  // `mkdtemp` fills in the X's in place, so the length checked here stays true. A 60-byte $TMPDIR
  // gives 79 bytes; with 30 more inside that is 109, over 107, so /tmp is used.
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tessivo-run-XXXXXX";
  // Socket addresses hold 107 bytes: a deep $TMPDIR would leave the service no socket.
  if (pattern.size() + longestInside > kMaxPathInside) pattern = "/tmp/tessivo-run-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    if (why) *why = "cannot make a temporary folder in " + fs::path(pattern).parent_path().string() + ": " +
                    std::strerror(errno);
    return nullptr;
  }
  // From here an early return deletes the folder through the destructor.
  std::unique_ptr<PrivateSession> session(new PrivateSession(pattern));
  {
    std::ofstream owner(session->root_ / kOwnerFile);
    owner << ownerStamp(::getpid()) << "\n";
  }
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
  // The error code keeps a failed removal from throwing out of the destructor.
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
    // This holds the environment the process was started with, its entries ended by NUL bytes. An
    // unreadable one yields no entries, so that process is passed over.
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
  // The user's values are dropped before the session's are added, so no replaced name appears
  // twice.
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
