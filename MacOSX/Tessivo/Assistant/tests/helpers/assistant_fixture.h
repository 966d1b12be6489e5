// A private runtime, data and log folder per test, an assistant child process in it, and
// in-process peers that talk to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AssistantMessages.h"
#include "AssistantPeer.h"
#include "child_process.h"
#include "xpc/service_path.h"
#include "xpc/surface.h"
#include "zorvid/video_format.h"

namespace zorvid_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string binary(const char* name) { return std::string(TESSIVO_BINARY_DIR) + "/bin/" + name; }

// A child that is still exiting may add a file while the tree goes; retry briefly, never throw.
inline void removeTree(const std::filesystem::path& p) {
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Collects what arrives on a peer's message port and answers frames with a fixed status.
class PortLog {
public:
  bool frameStatus = true;
  void attach(Zorvid::AssistantPeer& peer) {
    peer.setMessageHandler([this](const xpc::Object& m, xpc::Connection& port) {
      // Logged before the reply: a sender that has its answer finds the message counted.
      {
        std::lock_guard lk(mu_);
        messages_.push_back(m);
        cv_.notify_all();
      }
      if (Zorvid::Message::id(m) == static_cast<int64_t>(Zorvid::AssistantMessageId::FrameReady)) {
        xpc::Object r = xpc::Object::createReply(m);
        r.set(Zorvid::Key::kStatus, xpc::Object::boolean(frameStatus));
        port.send(r);
      }
    });
  }
  // Waits for a message with this id (and device, when given); returns it.
  std::optional<xpc::Object> waitFor(int64_t id, const std::string& device = {}, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu_);
    std::optional<xpc::Object> found;
    cv_.wait_for(lk, limit, [&] {
      for (const auto& m : messages_)
        if (Zorvid::Message::id(m) == id && (device.empty() || m.getString(Zorvid::Key::kDevice) == device)) found = m;
      return found.has_value();
    });
    return found;
  }
  size_t count(int64_t id) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& m : messages_) n += Zorvid::Message::id(m) == id;
    return n;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<xpc::Object> messages_;
};

class AssistantFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Short: the socket path must fit a socket address.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::path("/tmp") / ("zv" + std::to_string(::getpid()) + "_" + std::to_string(std::hash<std::string>{}(test) % 100000));
    fs::remove_all(root_);
    for (const char* d : {"rt", "data", "state"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "rt").c_str(), 0700);
    setEnv("XDG_RUNTIME_DIR", (root_ / "rt").string());
    setEnv("XDG_DATA_HOME", (root_ / "data").string());
    setEnv("XDG_STATE_HOME", (root_ / "state").string());
    // The stand-in application notes every start in the marker file; a copy per test, since
    // the launcher counts any running process of that program as the application.
    fs::copy_file(binary("zorvid_fake_app"), root_ / "fake_app");
    setEnv("TESSIVO_APP_PATH", (root_ / "fake_app").string());
    setEnv("ZORVID_FAKE_APP_MARKER", (root_ / "app-starts").string());
    unsetEnv("TESSIVO_APP_SERVICE");
  }

  void TearDown() override {
    children_.clear();
    for (pid_t pid : fakeAppPids()) ::kill(pid, SIGKILL);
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
  void unsetEnv(const std::string& name) {
    setEnv(name, "");
    ::unsetenv(name.c_str());
  }

  std::string socketPath() const { return (root_ / "rt" / "zorvid" / Zorvid::kAssistantServiceName).string(); }

  // Starts the assistant and waits until its socket is there.
  Child& startAssistant(std::vector<std::string> args = {}) {
    args.insert(args.begin(), binary("TessivoKitAssistant"));
    Child& c = spawn(args);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(socketPath()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(socketPath())) << "the assistant did not come up";
    return c;
  }

  Child& spawn(const std::vector<std::string>& args) {
    children_.push_back(std::make_unique<Child>(args));
    EXPECT_TRUE(children_.back()->started()) << args[0];
    return *children_.back();
  }

  Child& camClient(const std::string& appName, const std::string& device, const std::string& sink = "count") {
    return spawn({binary("tessivo-cam-client"), "--app-name", appName, "--device", device, "--sink", sink});
  }

  std::vector<pid_t> fakeAppPids() const {
    std::vector<pid_t> pids;
    std::ifstream in(root_ / "app-starts");
    std::string word;
    pid_t pid;
    while (in >> word >> pid) pids.push_back(pid);
    return pids;
  }

  // A registered broadcaster in this process with one new device that it broadcasts.
  std::string createBroadcastDevice(Zorvid::AssistantPeer& server) {
    using namespace Zorvid;
    xpc::Object r = server.request(Message::deviceCreate(server.portName(), L"Tessivo", {{PixelFormatBGR24, 64, 48, "30/1"}}));
    const std::string device = r.getString(Key::kDevice);
    EXPECT_FALSE(device.empty());
    EXPECT_TRUE(Message::replyStatus(server.request(Message::setBroadcasting(device, server.portName()))));
    return device;
  }

  fs::path root_;
  std::vector<std::unique_ptr<Child>> children_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace zorvid_test
