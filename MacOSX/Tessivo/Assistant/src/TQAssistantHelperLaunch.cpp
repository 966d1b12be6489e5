// Starting the desktop application: only its configured absolute path or its user service, with
// an argument vector and no shell, and at most one launch every few seconds.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TQAssistantHelper.h"
#include "zorvid/logger.h"

extern char** environ;

namespace {

constexpr auto kLaunchInterval = std::chrono::seconds(5);
constexpr char kDefaultAppName[] = "Tessivo";

struct LauncherState {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> lastLaunch;
  std::vector<pid_t> children;
};

LauncherState& state() {
  static LauncherState s;
  return s;
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool executableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A user unit name of letters, digits and "@._-" ending in ".service"; nothing that could be
// read as an option.
bool validUnitName(const std::string& unit) {
  if (unit.size() < 9 || unit.size() > 128 || unit[0] == '-' || unit.compare(unit.size() - 8, 8, ".service") != 0) return false;
  for (char c : unit)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// The application: $TESSIVO_APP_PATH when it is an absolute executable path, else the
// application installed beside the assistant.
std::string applicationPath() {
  if (const char* p = std::getenv("TESSIVO_APP_PATH"); p && *p) return executableFile(p) ? realPath(p) : std::string();
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string sibling = (exe.parent_path() / kDefaultAppName).string();
  return executableFile(sibling) ? realPath(sibling) : std::string();
}

// True when a process of ours runs that program.
bool isRunning(const std::string& program) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  const uid_t uid = ::getuid();
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    char target[PATH_MAX];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (std::string(target, static_cast<size_t>(n)) == program) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Starts argv[0] (an absolute path) in its own session with its output discarded.
bool spawnDetached(const std::vector<std::string>& args, pid_t* pid) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the assistant blocks its termination signals
  int rc = ::posix_spawn(pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

std::string systemctl() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (executableFile(p)) return p;
  return {};
}

}  // namespace

void TQAssistantHelper::checkAndRunTessivoApp() {
  LauncherState& s = state();
  std::lock_guard lk(s.mu);
  // Children that have ended are reaped here; the application outlives us otherwise.
  std::erase_if(s.children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });

  const std::string unit = [] {
    const char* u = std::getenv("TESSIVO_APP_SERVICE");
    return std::string(u ? u : "");
  }();
  const std::string app = applicationPath();
  if (!app.empty() && isRunning(app)) return;

  const auto now = std::chrono::steady_clock::now();
  if (s.lastLaunch && now - *s.lastLaunch < kLaunchInterval) {
    Zorvid::Logger::log("Application launch skipped: launched moments ago");
    return;
  }

  std::vector<std::string> args;
  if (!unit.empty()) {
    // Starting an active unit changes nothing, so no running check is needed here.
    std::string ctl = systemctl();
    if (!validUnitName(unit) || ctl.empty()) {
      Zorvid::Logger::log("Application service not usable: ", unit);
      return;
    }
    args = {ctl, "--user", "start", "--no-block", unit};
  } else if (!app.empty()) {
    args = {app};
  } else {
    Zorvid::Logger::log("Application not found; not launched");
    return;
  }
  pid_t pid = 0;
  s.lastLaunch = now;
  if (spawnDetached(args, &pid)) {
    s.children.push_back(pid);
    Zorvid::Logger::log("Launched: ", args[0], " pid ", pid);
  } else {
    Zorvid::Logger::log("Launching failed: ", args[0]);
  }
}
