// The main job's parts: child programs and their stop, the private session's environment and
// folder, and the output folder's video and pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/core.hpp>

#include "ChildProcess.h"
#include "OutputWriter.h"
#include "PrivateSession.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessivo::ChildProcess;

namespace {

std::vector<std::string> plainEnv() { return {"PATH=/usr/bin:/bin"}; }

// Waits for the program to end, collecting its standard output.
std::vector<std::string> outputOf(ChildProcess& c) {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (c.running() && std::chrono::steady_clock::now() < until) {
    for (auto& l : c.readStdoutLines()) lines.push_back(l);
    std::this_thread::sleep_for(10ms);
  }
  for (auto& l : c.readStdoutLines()) lines.push_back(l);
  return lines;
}

fs::path tempFolder(const char* tag) {
  fs::path p = fs::temp_directory_path() / ("tessivo_run_" + std::string(tag) + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

TEST(ChildProcess, LinesArriveWholeAndTheLastUnendedLineToo) {
  std::string why;
  auto c = ChildProcess::start("printf", {"/usr/bin/printf", "one\\ntwo\\nthree"}, plainEnv(), &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(c->succeeded());
  EXPECT_EQ(c->describeEnd(), "exited with 0");
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedAndNoShellReadsThem) {
  std::string why;
  auto c = ChildProcess::start("echo", {"/bin/echo", "$HOME;", "a b", "`id`"}, plainEnv(), &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"$HOME; a b `id`"}));
}

TEST(ChildProcess, GetsExactlyTheGivenEnvironment) {
  std::string why;
  auto c = ChildProcess::start("env", {"/usr/bin/env"}, {"A=1", "B=two"}, &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"A=1", "B=two"}));
}

TEST(ChildProcess, RefusesRelativeOrMissingPrograms) {
  std::string why;
  EXPECT_FALSE(ChildProcess::start("x", {"sleep", "1"}, plainEnv(), &why));
  EXPECT_FALSE(ChildProcess::start("x", {}, plainEnv(), &why));
  EXPECT_FALSE(ChildProcess::start("x", {"/nonexistent/program"}, plainEnv(), &why));
  EXPECT_NE(why.find("/nonexistent/program"), std::string::npos) << why;
}

TEST(ChildProcess, StopEndsAProgramOnSigtermAndKillsOneThatIgnoresIt) {
  std::string why;
  auto polite = ChildProcess::start("sleep", {"/bin/sleep", "30"}, plainEnv(), &why);
  ASSERT_TRUE(polite) << why;
  EXPECT_TRUE(polite->stop(10s));
  EXPECT_EQ(polite->describeEnd(), "ended by signal 15 (Terminated)");

  // An ignored signal stays ignored across exec: this sleep does not end on SIGTERM.
  auto stubborn = ChildProcess::start("sleep", {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"},
                                      plainEnv(), &why);
  ASSERT_TRUE(stubborn) << why;
  for (int i = 0; i < 500 && stubborn->readStdoutLines().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stubborn->stop(300ms));
  EXPECT_FALSE(stubborn->running());
  EXPECT_EQ(stubborn->describeEnd(), "ended by signal 9 (Killed)");
}

TEST(PrivateSession, ReplacesTheUsersFoldersAndWithholdsServiceVariables) {
  const fs::path tmp = tempFolder("session");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("TESSIVO_APP_SERVICE", "tessivo.service", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus", 1);
  fs::path root;
  {
    std::string why;
    auto s = tessivo::PrivateSession::create(20, &why);
    ASSERT_TRUE(s) << why;
    root = s->root();
    EXPECT_EQ(root.parent_path(), tmp);
    EXPECT_TRUE(fs::is_directory(s->home()));
    EXPECT_EQ(fs::status(s->runtimeDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto env = s->environment();
    auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
    EXPECT_TRUE(has("HOME=" + s->home().string()));
    EXPECT_TRUE(has("XDG_RUNTIME_DIR=" + s->runtimeDir().string()));
    EXPECT_TRUE(has("XDG_STATE_HOME=" + s->stateDir().string()));
    int homes = 0;
    for (const auto& e : env) {
      EXPECT_NE(e.rfind("TESSIVO_APP_SERVICE=", 0), 0u);
      EXPECT_NE(e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0), 0u);
      if (e.rfind("HOME=", 0) == 0) ++homes;
    }
    EXPECT_EQ(homes, 1);
    std::ofstream(s->home() / "left-over") << "x";
  }
  EXPECT_FALSE(fs::exists(root));
  ::unsetenv("TESSIVO_APP_SERVICE");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(PrivateSession, FallsBackToTmpWhenTheSocketWouldNotFit) {
  const fs::path deep = tempFolder("session") / std::string(40, 'd');
  fs::create_directories(deep);
  ::setenv("TMPDIR", deep.c_str(), 1);
  std::string why;
  auto fits = tessivo::PrivateSession::create(10, &why);
  ASSERT_TRUE(fits) << why;
  EXPECT_EQ(fits->root().parent_path(), deep);
  auto tooDeep = tessivo::PrivateSession::create(60, &why);
  ASSERT_TRUE(tooDeep) << why;
  EXPECT_EQ(tooDeep->root().parent_path(), fs::path("/tmp"));
  ::unsetenv("TMPDIR");
  fs::remove_all(deep.parent_path());
}

TEST(OutputWriter, PicturesAreSpreadOverTheRun) {
  using W = tessivo::OutputWriter;
  EXPECT_EQ(W::pictureFrames(0), std::vector<uint64_t>{});
  EXPECT_EQ(W::pictureFrames(1), std::vector<uint64_t>{1});
  EXPECT_EQ(W::pictureFrames(2), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(W::pictureFrames(16), (std::vector<uint64_t>{3, 7, 11, 15}));
  EXPECT_EQ(W::pictureFrames(94), (std::vector<uint64_t>{12, 36, 59, 83}));
}

TEST(OutputWriter, WritesVideoAndPicturesAndKeepsForeignFiles) {
  const fs::path dir = tempFolder("out");
  std::ofstream(dir / "frame-0099.png") << "stale";
  std::ofstream(dir / "notes.txt") << "mine";
  {
    tessivo::OutputWriter w(dir, 8, 15);
    std::string why;
    ASSERT_TRUE(w.prepare(&why)) << why;
    EXPECT_FALSE(fs::exists(dir / "frame-0099.png"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    for (int i = 0; i < 8; ++i) {
      cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(i * 20, 100, 200));
      ASSERT_TRUE(w.add(frame, &why)) << why;
    }
    cv::Mat other(50, 64, CV_8UC3);
    EXPECT_FALSE(w.add(other, &why));
    EXPECT_NE(why.find("size changed"), std::string::npos);
    w.finish();
    EXPECT_EQ(w.frames(), 8u);
    EXPECT_EQ(w.pictures().size(), 4u);
    EXPECT_TRUE(fs::exists(w.videoPath()));
    EXPECT_GT(fs::file_size(w.videoPath()), 0u);
  }
  fs::remove_all(dir);
}
