// A private home, runtime and data folder per test, the built plug-in bundle as driver path, and
// cleanup of every assistant the bridge started from the private home.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string binary(const char* name) { return std::string(TESSIVO_BINARY_DIR) + "/bin/" + name; }
inline std::wstring bundleFolder() {
  const std::string s = std::string(TESSIVO_BINARY_DIR) + "/share/tessivo";
  return std::wstring(s.begin(), s.end());
}

// Waits for a condition that other threads make true.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A child that is still exiting may add a file while the tree goes; retry briefly, never throw.
inline void removeTree(const std::filesystem::path& p) {
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class AppFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Short: the socket path must fit a socket address.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::path("/tmp") / ("zq" + std::to_string(::getpid()) + "_" + std::to_string(std::hash<std::string>{}(test) % 100000));
    fs::remove_all(root_);
    for (const char* d : {"home", "rt", "data", "state", "config"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "rt").c_str(), 0700);
    setEnv("HOME", (root_ / "home").string());
    setEnv("XDG_RUNTIME_DIR", (root_ / "rt").string());
    setEnv("XDG_DATA_HOME", (root_ / "data").string());
    setEnv("XDG_STATE_HOME", (root_ / "state").string());
    setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    // The assistant must not start an application of its own during these tests.
    setEnv("TESSIVO_APP_PATH", (root_ / "no-app").string());
  }

  void TearDown() override {
    children_.clear();
    killAssistants();
    for (auto& [name, value] : savedEnv_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    removeTree(root_);
  }

  void setEnv(const std::string& name, const std::string& value) {
    if (!savedEnv_.count(name)) {
      const char* old = std::getenv(name.c_str());
      savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path installedBundle() const { return home() / ".local/lib/tessivo/TessivoKit.plugin"; }
  fs::path installedAssistant() const { return installedBundle() / "Contents/Resources/TessivoKitAssistant"; }
  fs::path unitDir() const { return root_ / "config/systemd/user"; }

  // Processes of ours running the installed assistant of this test's home.
  std::vector<pid_t> assistantPids() const {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      std::error_code ec;
      auto exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec);
      if (!ec && exe.string().rfind(root_.string(), 0) == 0 && exe.filename() == "TessivoKitAssistant")
        pids.push_back(static_cast<pid_t>(std::stol(e->d_name)));
    }
    ::closedir(proc);
    return pids;
  }

  void killAssistants() {
    for (pid_t pid : assistantPids()) ::kill(pid, SIGKILL);
    eventually([&] { return assistantPids().empty(); }, 5s);
  }

  zorvid_test::Child& spawn(const std::vector<std::string>& args) {
    children_.push_back(std::make_unique<zorvid_test::Child>(args));
    EXPECT_TRUE(children_.back()->started()) << args[0];
    return *children_.back();
  }

  zorvid_test::Child& camClient(const std::string& appName, const std::string& device, const std::string& sink = "count") {
    return spawn({binary("tessivo-cam-client"), "--app-name", appName, "--device", device, "--sink", sink});
  }

  fs::path root_;
  std::vector<std::unique_ptr<zorvid_test::Child>> children_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace app_test
