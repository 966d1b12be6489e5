// The camera engine's command line: values outside their range are refused with one line and
// status 2 before anything starts; the camera list, and a camera that is not there, say what
// cameras there are (or that there is none, and why where the user may not open one).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Headless/EngineOptions.h"
#include "VirtualCamera/VLCameraUtils.h"
#include "VirtualCamera/VLUSBWatcher.h"
#include "avcapture/camera_access.h"

namespace {

using tessivo::engine::EngineOptions;
using tessivo::engine::ParseEngineOptions;

struct EngineOptionCase {
  std::vector<const char*> args;
  bool ok;
  const char* refusalPart;  // null: usage
  double blur;
  uint64_t fps;
};

const EngineOptionCase kEngineOptionCases[] = {
    {{}, true, "", 10, 15},
    {{"--blur", "0", "--fps", "0"}, true, "", 0, 0},
    {{"--blur", "100", "--fps", "30"}, true, "", 100, 30},
    {{"--blur", "2.5", "--fps", "007"}, true, "", 2.5, 7},
    {{"--blur", "1e9"}, false, "--blur takes a level from 0 to 100 (got \"1e9\")", 0, 0},
    {{"--blur", "2147483647"}, false, "--blur", 0, 0},
    {{"--blur", "100.5"}, false, "--blur", 0, 0},
    {{"--blur", "-1"}, false, "--blur", 0, 0},
    {{"--blur", "nan"}, false, "--blur", 0, 0},
    {{"--blur", "inf"}, false, "--blur", 0, 0},
    {{"--blur", "1e999"}, false, "--blur", 0, 0},
    {{"--blur", ""}, false, "--blur", 0, 0},
    {{"--blur", "5px"}, false, "--blur", 0, 0},
    {{"--blur", "\x1b[2J"}, false, "(got \"\\x1b[2J\")", 0, 0},
    {{"--fps", "-5"}, false, "--fps takes a whole number from 0 to 30", 0, 0},
    {{"--fps", "31"}, false, "--fps", 0, 0},
    {{"--fps", "18446744073709551616"}, false, "--fps", 0, 0},
    {{"--fps", "+5"}, false, "--fps", 0, 0},
    {{"--fps", " 5"}, false, "--fps", 0, 0},
    {{"--fps", "15.0"}, false, "--fps", 0, 0},
    {{"--fps", ""}, false, "--fps", 0, 0},
    {{"--fps"}, false, nullptr, 0, 0},
    {{"--frobnicate"}, false, nullptr, 0, 0},
};

TEST(EngineOptionsTest, RangesOfBlurAndFps) {
  for (const auto& c : kEngineOptionCases) {
    std::vector<const char*> argv{"tessivo-virtual-camera"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EngineOptions o;
    const auto r = ParseEngineOptions(static_cast<int>(argv.size()), argv.data(), o);
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.blur, c.blur);
      EXPECT_EQ(o.fps, c.fps);
    } else if (c.refusalPart) {
      EXPECT_NE(r.refusal.find(c.refusalPart), std::string::npos) << r.refusal;
      EXPECT_EQ(r.refusal.find('\n'), std::string::npos);
    } else {
      EXPECT_TRUE(r.refusal.empty()) << r.refusal;
    }
  }
}

// The program itself: status 2 and the one line, before any camera, model or assistant is looked at.
TEST(EngineOptionsTest, ProgramRefusesOutOfRangeValuesWithOneLine) {
  const std::string program = std::string(TESSIVO_BINARY_DIR) + "/bin/tessivo-virtual-camera";
  const std::vector<std::vector<std::string>> cases = {{"--blur", "1e9"}, {"--blur", "2147483647"}, {"--fps", "-5"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      ::execl(program.c_str(), program.c_str(), args[0].c_str(), args[1].c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << " " << text;
    EXPECT_EQ(text.rfind("tessivo-virtual-camera: " + args[0] + " takes ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// What the program says about cameras, on this machine's cameras as the library offers them (none
// where the tests usually run), in a private home: it lays out nothing and waits for no client.
TEST(EngineOptionsTest, ProgramListsTheCamerasOrSaysThereIsNoneAndRefusesOneThatIsNotThere) {
  const std::string program = std::string(TESSIVO_BINARY_DIR) + "/bin/tessivo-virtual-camera";
  char home[] = "/tmp/engine-options-XXXXXX";
  ASSERT_NE(::mkdtemp(home), nullptr);
  const std::vector<std::string> offered = VLCameraUtils::filter(VLUSBWatcher::cameras());
  const auto unopenable = avc::UnopenableVideoNodes();
  std::string list;
  for (const auto& name : offered) list += name + "\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: its start
  } cases[] = {
      {{"--list-cameras"},
       offered.empty() ? 1 : 0,
       list,
       offered.empty() ? avc::NoCameraFoundText(unopenable) + "\n" : std::string()},
      {{"--camera", "No Such Camera 0x1234"},
       1,
       "",
       "tessivo-virtual-camera: " + avc::UnknownCameraText("No Such Camera 0x1234", offered, unopenable) + "\n"},
      {{"--no-such-option"}, 2, "", "usage: tessivo-virtual-camera "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Built before the fork: the child only redirects and runs the program.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0) env.push_back(entry);
    }
    for (const char* folder :
         {"HOME=", "XDG_RUNTIME_DIR=", "XDG_STATE_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME="})
      env.push_back(folder + std::string(home));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Standard output first: the program writes little, well within a pipe's room.
    auto readAll = [](int fd) {
      std::string text;
      char buf[512];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
      ::close(fd);
      return text;
    };
    const std::string said = readAll(out[0]);
    const std::string complained = readAll(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << " " << complained;
    EXPECT_EQ(said, c.out);
    if (c.status == 2) {
      EXPECT_EQ(complained.rfind(c.err, 0), 0u) << complained;
    } else {
      EXPECT_EQ(complained, c.err);
    }
  }
  // Nothing was installed or started for a camera that is not there.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::string(home) + "/.local/lib/tessivo"));
  std::filesystem::remove_all(home, ec);
}

}  // namespace
