// The main job's parts: child programs and their stop, the private session's environment and
// folder, and the output folder's video (also when killed) and pictures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ChildProcess.h"
#include "MjpegAviWriter.h"
#include "OutputWriter.h"
#include "PictureEncoder.h"
#include "avcapture/frame_convert.h"
#include "PrivateSession.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessivo::ChildProcess;

namespace {

std::vector<std::string> plainEnv() { return {"PATH=/usr/bin:/bin"}; }

// Waits for the program to end, collecting its standard output.
std::vector<std::string> outputOf(ChildProcess& c) {
  std::vector<std::string> lines;
  // The limit keeps a hanging program from blocking the run: after 30 seconds the lines so far are
  // returned and the caller's comparison decides.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (c.running() && std::chrono::steady_clock::now() < until) {
    for (auto& l : c.readStdoutLines()) lines.push_back(l);
    std::this_thread::sleep_for(10ms);
  }
  // Reads once more after the end is seen, because the program may have printed between the last
  // read in the loop and its exit.
  for (auto& l : c.readStdoutLines()) lines.push_back(l);
  return lines;
}

// The pid keeps test processes running side by side apart. Within one process, equal tags give the
// same folder, which is emptied on each call, so two folders needed at once must have different
// tags.
fs::path tempFolder(const char* tag) {
  fs::path p = fs::temp_directory_path() / ("tessivo_run_" + std::string(tag) + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

TEST(ChildProcess, LinesArriveWholeAndTheLastUnendedLineToo) {
  std::string why;
  // The doubled backslashes pass a backslash and an n to printf, which makes the line breaks
  // itself. Nothing follows "three", so that line is completed only by the end of the output.
  auto c = ChildProcess::start("printf", {"/usr/bin/printf", "one\\ntwo\\nthree"}, plainEnv(), &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(c->succeeded());
  EXPECT_EQ(c->describeEnd(), "exited with 0");
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedAndNoShellReadsThem) {
  std::string why;
  // echo joins its arguments with single spaces. A shell in between would have expanded $HOME,
  // split at the semicolon and run id.
  auto c = ChildProcess::start("echo", {"/bin/echo", "$HOME;", "a b", "`id`"}, plainEnv(), &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"$HOME; a b `id`"}));
}

TEST(ChildProcess, GetsExactlyTheGivenEnvironment) {
  std::string why;
  // env prints what it was given, so the exact comparison also fails on an added variable, such as
  // an inherited PATH.
  auto c = ChildProcess::start("env", {"/usr/bin/env"}, {"A=1", "B=two"}, &why);
  ASSERT_TRUE(c) << why;
  EXPECT_EQ(outputOf(*c), (std::vector<std::string>{"A=1", "B=two"}));
}

TEST(ChildProcess, RefusesRelativeOrMissingPrograms) {
  std::string why;
  EXPECT_FALSE(ChildProcess::start("x", {"sleep", "1"}, plainEnv(), &why));
  EXPECT_FALSE(ChildProcess::start("x", {}, plainEnv(), &why));
  // A program that does not exist must already fail in start(), with its path in the reason, and
  // not later as a child that exits.
  EXPECT_FALSE(ChildProcess::start("x", {"/nonexistent/program"}, plainEnv(), &why));
  EXPECT_NE(why.find("/nonexistent/program"), std::string::npos) << why;
}

TEST(ChildProcess, StopEndsAProgramOnSigtermAndKillsOneThatIgnoresIt) {
  std::string why;
  auto polite = ChildProcess::start("sleep", {"/bin/sleep", "30"}, plainEnv(), &why);
  ASSERT_TRUE(polite) << why;
  // True means the program ended within the grace time; the stubborn program below gets false
  // because it had to be killed.
  EXPECT_TRUE(polite->stop(10s));
  EXPECT_EQ(polite->describeEnd(), "ended by signal 15 (Terminated)");

  // An ignored signal stays ignored across exec: this sleep does not end on SIGTERM.
  auto stubborn = ChildProcess::start("sleep", {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"},
                                      plainEnv(), &why);
  ASSERT_TRUE(stubborn) << why;
  // Waits up to 5 seconds (500 times 10 ms) for "ready", which is printed after the trap is set.
  // Without it SIGTERM could reach the shell while it would still end on it.
  for (int i = 0; i < 500 && stubborn->readStdoutLines().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stubborn->stop(300ms));
  EXPECT_FALSE(stubborn->running());
  EXPECT_EQ(stubborn->describeEnd(), "ended by signal 9 (Killed)");
}

TEST(ChildProcess, EndsWhenTheJobIsKilledOutright) {
  // A stand-in job that starts a long program, says its pid and waits to be killed.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t job = ::fork();
  ASSERT_GE(job, 0);
  if (job == 0) {
    ::close(report[0]);
    std::string why;
    auto c = ChildProcess::start("sleeper", {"/bin/sleep", "60"}, plainEnv(), &why);
    // A failed start is reported as -1, so that the parent gets an answer instead of waiting in
    // read().
    const pid_t pid = c ? c->pid() : -1;
    [[maybe_unused]] ssize_t n = ::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(report[0]);
  // With -1 the lookup below would find no /proc entry and take the program for ended, so the test
  // would pass without testing anything.
  ASSERT_GT(sleeper, 0);
  ::kill(job, SIGKILL);
  ::waitpid(job, nullptr, 0);
  // Gone, or a zombie waiting for whoever inherited it.
  auto alive = [&] {
    std::ifstream in("/proc/" + std::to_string(sleeper) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The stat line reads like "123 (sleep) S 1 ...". The name may itself hold spaces or brackets,
    // so the state letter is found two characters after the last bracket. A vanished process gives
    // an empty text and counts as not alive.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive()) << "the program outlived its job";
}

TEST(PrivateSession, TheSessionOfAKilledRunIsRemovedWithItsProgramsAndOthersStay) {
  const fs::path tmp = tempFolder("stale");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::string why;
  // Its owner is this test process, which is still running, so removeStale() must leave it alone.
  auto live = tessivo::PrivateSession::create(20, &why);
  ASSERT_TRUE(live) << why;
  // A session whose owner has ended, with a program still running in it.
  const fs::path stale = tmp / "tessivo-run-gone00";
  fs::create_directories(stale / "runtime");
  // A child that exits at once and is reaped yields a pid whose process has certainly ended.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::ofstream(stale / "owner") << gone << " 12345\n";
  // The program is a child of this test, not of the ended owner; what ties it to the stale session
  // is its XDG_RUNTIME_DIR.
  auto program = ChildProcess::start("left", {"/bin/sleep", "60"}, {"XDG_RUNTIME_DIR=" + (stale / "runtime").string()}, &why);
  ASSERT_TRUE(program) << why;
  // Neither a folder without an owner stamp nor a look-alike that is not a folder is touched.
  fs::create_directories(tmp / "tessivo-run-nostamp");
  // The link leads to the stale session itself, so it has a valid owner stamp when followed.
  fs::create_symlink(stale, tmp / "tessivo-run-link");

  const auto removed = tessivo::PrivateSession::removeStale();
  EXPECT_NE(std::find(removed.begin(), removed.end(), stale), removed.end());
  EXPECT_FALSE(fs::exists(stale));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (program->running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(program->running()) << "the left program was ended";
  EXPECT_TRUE(fs::exists(live->root()));
  EXPECT_TRUE(fs::exists(tmp / "tessivo-run-nostamp"));
  // The link dangles once its target is removed, and fs::exists() would follow it and say false,
  // so the link itself is asked for.
  EXPECT_TRUE(fs::is_symlink(tmp / "tessivo-run-link"));
  // The session goes while its parent folder and TMPDIR are still in place.
  live.reset();
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(PrivateSession, ReplacesTheUsersFoldersAndWithholdsServiceVariables) {
  const fs::path tmp = tempFolder("session");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("TESSIVO_APP_SERVICE", "tessivo.service", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus", 1);
  // Declared outside the block because it is checked after the session's destructor has run.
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
    // Finding the new HOME is not enough: the user's own could still stand beside it, and which
    // one a program then takes is open.
    int homes = 0;
    for (const auto& e : env) {
      // rfind with position 0 matches at the start only, so 0 means that the entry begins with
      // this name.
      EXPECT_NE(e.rfind("TESSIVO_APP_SERVICE=", 0), 0u);
      EXPECT_NE(e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0), 0u);
      if (e.rfind("HOME=", 0) == 0) ++homes;
    }
    EXPECT_EQ(homes, 1);
    // A file in the home makes sure that the session's end removes folders that are not empty.
    std::ofstream(s->home() / "left-over") << "x";
  }
  EXPECT_FALSE(fs::exists(root));
  ::unsetenv("TESSIVO_APP_SERVICE");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(PrivateSession, FallsBackToTmpWhenTheSocketWouldNotFit) {
  // With /tmp as the temporary folder and a five-digit pid this path has 71 characters. Adding 60
  // passes the 108 bytes Linux allows for a socket path, while adding 10 leaves 27 for the
  // session's own part.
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
  // The expected numbers are the middles of four equal parts, counted from 1: (2k+1)*16/8 rounded
  // down, plus 1, gives 3, 7, 11 and 15 for k from 0 to 3. For 94 frames, 11.75 becomes 12 and
  // 35.25 becomes 36. In short runs equal numbers fall together, as in the case of 2.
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
    // Two rows more than the frames before. The refused frame must not count, so frames() stays at
    // 8 below.
    cv::Mat other(50, 64, CV_8UC3);
    EXPECT_FALSE(w.add(other, &why));
    EXPECT_NE(why.find("size changed"), std::string::npos);
    w.finish();
    EXPECT_EQ(w.frames(), 8u);
    // The spread tested above gives the four frames 2, 4, 6 and 8 for a run of 8.
    EXPECT_EQ(w.pictures().size(), 4u);
    EXPECT_TRUE(fs::exists(w.videoPath()));
    EXPECT_GT(fs::file_size(w.videoPath()), 0u);
  }
  fs::remove_all(dir);
}

TEST(PictureEncoder, VideoAndPicturesEncodeAsOpenCvDoesAndUnwritableOnesAreRefused) {
  // Neither side is a multiple of 8, so the JPEG blocks at the right and bottom edges are only
  // partly filled.
  cv::Mat frame(37, 65, CV_8UC3);
  cv::randu(frame, 0, 256);
  cv::GaussianBlur(frame, frame, {5, 5}, 0);
  // The video's JPEG frames: the same picture as OpenCV's own encoder at the same quality gives.
  std::vector<uint8_t> ours, theirs;
  ASSERT_TRUE(avc::EncodeMjpeg(frame, ours, 90));
  ASSERT_TRUE(cv::imencode(".jpg", frame, theirs, {cv::IMWRITE_JPEG_QUALITY, 90}));
  const cv::Mat a = cv::imdecode(ours, cv::IMREAD_COLOR), b = cv::imdecode(theirs, cv::IMREAD_COLOR);
  ASSERT_EQ(a.size(), frame.size());
  // The decoded pixels are compared, not the bytes: the two files may differ as long as no channel
  // of a pixel does.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  // PNG: lossless, colours in their places.
  const fs::path dir = fs::temp_directory_path() / ("tessivo_png_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string png = (dir / "p.png").string();
  ASSERT_TRUE(tessivo::PictureEncoder::WritePng(png, frame, nullptr));
  EXPECT_EQ(cv::norm(cv::imread(png, cv::IMREAD_COLOR), frame, cv::NORM_INF), 0.0);
  std::string why;
  // The writer must report the missing folder, not make it.
  EXPECT_FALSE(tessivo::PictureEncoder::WritePng((dir / "missing" / "p.png").string(), frame, &why));
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_FALSE(tessivo::PictureEncoder::WritePng(png, cv::Mat(), &why));
  fs::remove_all(dir);
}

TEST(MjpegAviWriter, WhatWasWrittenBeforeAKillStaysPlayable) {
  const fs::path dir = tempFolder("avi");
  // Each frame's colour tells its number: green rises by 4 and red falls by 4 per frame, reaching
  // 196 and 54 at frame 49, so both stay within a byte.
  auto frameOf = [](int i) { return cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 4 * i, 250 - 4 * i)); };
  auto framesIn = [](const fs::path& p, std::vector<cv::Mat>* frames) {
    cv::VideoCapture in(p.string(), cv::CAP_FFMPEG);
    // read() may reuse the buffer of f for the next frame, so a copy is kept.
    for (cv::Mat f; in.isOpened() && in.read(f);) frames->push_back(f.clone());
  };
  struct Case {
    int frames;
    bool killed;
  };
  // A kill loses at most the frames after the last index rewrite: two seconds at 15 frames a
  // second, and fewer while the run is short.
  for (const Case c : {Case{50, false}, Case{7, true}, Case{50, true}}) {
    SCOPED_TRACE(std::to_string(c.frames) + (c.killed ? " killed" : " closed"));
    // The cases share one path, so the 7-frame run writes over a 50-frame file; the upper bound
    // below would show frames left from the earlier one.
    const fs::path path = dir / "tessivo.avi";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string why;
      auto w = tessivo::MjpegAviWriter::open(path.string(), 64, 48, 15, &why);
      for (int i = 0; w && i < c.frames; ++i)
        if (!w->write(frameOf(i), &why)) ::_exit(3);
      // SIGKILL runs no destructor and flushes no buffer, so the file holds just what the writer
      // had already passed to the system.
      if (c.killed) ::raise(SIGKILL);
      ::_exit(w ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(c.killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, true);
    std::vector<cv::Mat> frames;
    framesIn(path, &frames);
    // After a kill, 50 frames must leave at least 50 - 30 = 20. For 7 frames the difference is
    // negative and the bound becomes 1, so even a short run must be playable.
    if (!c.killed) ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    else ASSERT_GE(frames.size(), static_cast<size_t>(std::max(1, c.frames - 30)));
    ASSERT_LE(frames.size(), static_cast<size_t>(c.frames));
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].size(), cv::Size(64, 48));
      // JPEG is lossy, so the colours may be off by less than 24.
      EXPECT_LT(cv::norm(frames[i], frameOf(static_cast<int>(i)), cv::NORM_INF), 24) << "frame " << i;
    }
  }
  fs::remove_all(dir);
}
