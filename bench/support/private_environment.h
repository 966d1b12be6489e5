// A private home and runtime folder for a benchmark that installs and starts its own assistant.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

struct PrivateEnvironment {
  std::filesystem::path root;

  // Short: the socket path under the runtime folder must fit a socket address.
  explicit PrivateEnvironment(const std::string& prefix = "zqbench") {
    namespace fs = std::filesystem;
    root = fs::path("/tmp") / (prefix + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const char* d : {"home", "rt", "data", "state", "config"}) fs::create_directories(root / d);
    fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The assistant must not start an application of its own.
    ::setenv("TESSIVO_APP_PATH", (root / "no-app").c_str(), 1);
  }

  ~PrivateEnvironment() {
    namespace fs = std::filesystem;
    // The assistant started from here was installed under our home: end it by its program path.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string pid = e.path().filename().string();
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code linkError;
      const auto exe = fs::read_symlink(e.path() / "exe", linkError);
      if (!linkError && exe.string().rfind(root.string(), 0) == 0) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    fs::remove_all(root, ec);
  }

  PrivateEnvironment(const PrivateEnvironment&) = delete;
  PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;
};

}  // namespace bench
