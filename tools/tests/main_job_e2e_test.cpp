// The main job end to end: tessivo-run plays the bundled recording through the assistant, the
// camera engine and a listener; the pictures it leaves keep the person as recorded and blur (or
// replace) everything behind them. Bad input stops it with a message naming the problem.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ChildProcess.h"
#include "dump/DumpLayout.h"
#include "hostile_recordings.h"
#include "utils/het_mem.h"
#include "utils/hdf5_if.h"
#include "picture_measures.h"
#include "vmo_seg.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kBin = fs::path(TESSIVO_BINARY_DIR) / "bin";
// The tests' own copy of the engine, which can have every frame fail on request.
const fs::path kSeamsEngine = fs::path(TESSIVO_BINARY_DIR) / "test-seams" / "bin" / "tessivo-virtual-camera";
const fs::path kShare = fs::path(TESSIVO_BINARY_DIR) / "share" / "tessivo";
const fs::path kRecording = kShare / "recordings" / "person-walk.h5";

// Processes of ours whose environment names the folder (the session's programs carry it in
// their XDG folders).
std::vector<int> processesOf(const fs::path& folder) {
  std::vector<int> found;
  const std::string needle = folder.string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(needle) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

int processesUsing(const fs::path& folder) { return static_cast<int>(processesOf(folder).size()); }

struct JobResult {
  int status = -1;
  std::string out, err;
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

class MainJobTest : public testing::Test {
protected:
  void SetUp() override {
    // Short: the assistant's socket goes a few folders below, and socket addresses are short.
    root_ = fs::path("/tmp") / ("mj" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // `onOutput` sees each line tessivo-run prints, with the running program.
  using Watcher = std::function<void(const std::string& line, tessivo::ChildProcess& job)>;
  // `expectClean`: the job ends by itself and leaves no session or program behind.
  JobResult runMainJob(std::vector<std::string> args, std::chrono::seconds patience = 400s, Watcher onOutput = {},
                       bool expectClean = true) {
    args.insert(args.begin(), program_.string());
    // Its private sessions go under a folder of the test's own, which must be empty afterwards.
    const fs::path tmp = root_ / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    std::string why;
    auto child = tessivo::ChildProcess::start("tessivo-run", args, env, &why);
    JobResult r;
    if (!child) {
      ADD_FAILURE() << why;
      return r;
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    auto collect = [&] {
      for (auto& l : child->readStdoutLines()) {
        r.out += l + "\n";
        if (onOutput) onOutput(l, *child);
      }
      for (auto& l : child->readStderrLines()) r.err += l + "\n";
    };
    while (child->running() && std::chrono::steady_clock::now() < until) {
      collect();
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(child->running()) << "tessivo-run did not finish in time";
    child->stop(30s);
    collect();
    r.status = child->waitStatus().value_or(-1);
    if (!expectClean) return r;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private session was left behind";
    EXPECT_EQ(processesUsing(tmp), 0) << "programs of the private session still run";
    return r;
  }

  // A program of the tree run by hand (not through tessivo-run), with this test's folder as its home
  // and every XDG folder, so whatever it installs or starts is found there. `program` is in bin/
  // unless it is a path of its own.
  std::unique_ptr<tessivo::ChildProcess> startByHand(const std::string& program, std::vector<std::string> args,
                                                     const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("XDG_", 0) != 0) env.emplace_back(*e);
    for (const char* folder : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_STATE_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="})
      env.push_back(folder + root_.string());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    args.insert(args.begin(), (kBin / program).string());
    std::string why;
    auto child = tessivo::ChildProcess::start(program, args, env, &why);
    EXPECT_TRUE(child) << why;
    return child;
  }

  // Ends whatever a program run by hand started and left running in this test's folders (the
  // assistant it started on its own, say).
  void stopLeftovers() {
    for (int pid : processesOf(root_)) ::kill(pid, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!processesOf(root_).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  }

  fs::path root_;
  // The main job that runMainJob runs, and what it adds to its environment.
  fs::path program_ = kBin / "tessivo-run";
  std::vector<std::string> extraEnv_;
};

// What a program run by hand printed, once it has ended (or was stopped at `patience`).
struct ByHand {
  int status = -1;
  std::vector<std::string> out, err;
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  std::string errText() const {
    std::string t;
    for (const auto& l : err) t += l + "\n";
    return t;
  }
};

ByHand collectUntilEnd(tessivo::ChildProcess& child, std::chrono::seconds patience, ByHand r = {}) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto collect = [&] {
    for (auto& l : child.readStdoutLines()) r.out.push_back(l);
    for (auto& l : child.readStderrLines()) r.err.push_back(l);
  };
  while (child.running() && std::chrono::steady_clock::now() < until) {
    collect();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(child.running()) << child.name() << " did not end in time";
  child.stop(5s);
  collect();
  r.status = child.waitStatus().value_or(-1);
  return r;
}

using picture_measures::readRecording;

// The input frame an output frame was made from: the nearest once both are shrunk so far that the
// background's blur hardly counts and the person's place decides.
size_t matchingInput(const cv::Mat& output, const std::vector<cv::Mat>& inputs) {
  const cv::Size small(output.cols / 8, output.rows / 8);
  cv::Mat o;
  cv::resize(output, o, small, 0, 0, cv::INTER_AREA);
  size_t best = 0;
  double bestDiff = 1e300;
  for (size_t i = 0; i < inputs.size(); ++i) {
    cv::Mat in;
    cv::resize(inputs[i], in, small, 0, 0, cv::INTER_AREA);
    const double d = cv::norm(o, in, cv::NORM_L1);
    if (d < bestDiff) bestDiff = d, best = i;
  }
  return best;
}

using picture_measures::meanAbsDiff;
using picture_measures::personAlpha;
using picture_measures::sharpness;

struct Regions {
  cv::Mat person, background;
};

// Well inside the person, and well away from them: the edge band is the matte's own business.
Regions regionsOf(const cv::Mat& alpha) {
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
  Regions r;
  cv::erode(alpha >= 250, r.person, kernel);
  cv::Mat near;
  cv::dilate(alpha > 5, near, kernel, cv::Point(-1, -1), 2);
  r.background = near == 0;
  return r;
}

std::vector<fs::path> picturesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png" && e.path().filename().string().rfind("frame-", 0) == 0) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

bool hasVideo(const fs::path& folder) {
  for (const char* name : {"tessivo.mp4", "tessivo.avi"})
    if (fs::exists(folder / name) && fs::file_size(folder / name) > 1000) return true;
  return false;
}

}  // namespace

TEST_F(MainJobTest, BlursTheBackgroundAndKeepsThePerson) {
  const fs::path out = root_ / "out";
  const JobResult r = runMainJob({"--frames", "16", "--out", out.string()});
  ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
  EXPECT_NE(r.out.find("16 frames written"), std::string::npos) << r.out;
  // Every program ended on its own terms once asked to.
  for (const char* clean : {"stopped the engine (exited with 0)", "stopped the assistant (exited with 0)"})
    EXPECT_NE(r.out.find(clean), std::string::npos) << clean << "\n" << r.out;
  EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  EXPECT_TRUE(hasVideo(out));
  EXPECT_TRUE(fs::exists(out / "logs" / "programs.txt"));

  const auto inputs = readRecording(kRecording);
  ASSERT_GE(inputs.size(), 2u);
  const auto pictures = picturesIn(out);
  ASSERT_EQ(pictures.size(), 4u);
  for (const auto& path : pictures) {
    SCOPED_TRACE(path.filename().string());
    const cv::Mat output = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(output.size(), inputs[0].size());
    const cv::Mat& input = inputs[matchingInput(output, inputs)];
    const Regions regions = regionsOf(personAlpha(input));
    ASSERT_GT(cv::countNonZero(regions.person), output.total() / 20) << "no person found in the recording";
    ASSERT_GT(cv::countNonZero(regions.background), output.total() / 10);

    // The person is passed through untouched.
    EXPECT_LT(meanAbsDiff(output, input, regions.person), 3.0);
    EXPECT_NEAR(sharpness(output, regions.person) / sharpness(input, regions.person), 1.0, 0.15);
    // Behind them the detail is gone.
    const double before = sharpness(input, regions.background), after = sharpness(output, regions.background);
    EXPECT_GT(before, 50.0) << "the recording's backdrop has too little detail to tell";
    EXPECT_LT(after, before * 0.2) << "background sharpness " << after << " of " << before;
  }
}

// Allocation totals by program name, from the files of the counting builds ("<program>.<pid>":
// calls and bytes, two 64-bit numbers).
std::map<std::string, uint64_t> allocationsIn(const fs::path& folder) {
  std::map<std::string, uint64_t> calls;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    uint64_t n = 0;
    std::ifstream in(e.path(), std::ios::binary);
    if (in.read(reinterpret_cast<char*>(&n), sizeof n)) calls[name.substr(0, name.rfind('.'))] += n;
  }
  return calls;
}

// Once past its first frames, no program of the main job's own (the job, the assistant, the
// listener) touches the heap per frame. Builds of them that count their allocations where this test
// reads them run the job; the engine is the real one (its own test counts it in-process). Counted
// over windows of 30 frames: a buffer that grows once more (frames queued on a loaded machine, a
// picture written, the video's index outgrowing its room) shows in one window, an allocation per
// frame in every one. Of 150 frames the pictures are 19, 57, 94 and 132, so one window has none.
TEST_F(MainJobTest, ItsProgramsAllocateNothingPerFrameAfterTheFirst) {
  const fs::path counted = fs::path(TESSIVO_BINARY_DIR) / "alloc-counted" / "bin" / "tessivo-run";
  ASSERT_TRUE(fs::exists(counted));
  program_ = counted;
  const fs::path counts = root_ / "counts";
  fs::create_directories(counts);
  extraEnv_ = {"TESSIVO_ALLOC_COUNTS=" + counts.string()};
  std::vector<std::map<std::string, uint64_t>> marks;
  const JobResult r = runMainJob({"--frames", "150", "--out", (root_ / "out").string()}, 400s,
                                 [&](const std::string& line, tessivo::ChildProcess&) {
                                   for (int n : {30, 60, 90, 120})
                                     if (line == "tessivo-run: frames " + std::to_string(n) + "/150") marks.push_back(allocationsIn(counts));
                                 });
  ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
  ASSERT_EQ(marks.size(), 4u) << r.out;
  for (const char* program : {"tessivo-run", "TessivoKitAssistant", "tessivo-cam-client"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(marks.front().count(program)) << "no count from " << program;
    std::string windows;
    bool quiet = false;
    for (size_t i = 1; i < marks.size(); ++i) {
      const uint64_t n = marks[i][program] - marks[i - 1][program];
      quiet = quiet || n == 0;
      windows += " " + std::to_string(n);
    }
    EXPECT_TRUE(quiet) << program << " allocated in every window of 30 frames:" << windows;
  }
}

TEST_F(MainJobTest, ReplacesTheBackgroundWithThePicture) {
  const fs::path picturePath = kShare / "backgrounds" / "background.jpg";
  if (!fs::exists(picturePath)) GTEST_SKIP() << "no bundled background picture on this machine";
  const fs::path out = root_ / "out";
  const JobResult r = runMainJob({"--background", "--frames", "8", "--out", out.string()});
  ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;

  const auto inputs = readRecording(kRecording);
  ASSERT_GE(inputs.size(), 2u);
  const auto pictures = picturesIn(out);
  ASSERT_FALSE(pictures.empty());
  const cv::Mat output = cv::imread(pictures.back().string(), cv::IMREAD_COLOR);
  cv::Mat background;
  cv::resize(cv::imread(picturePath.string(), cv::IMREAD_COLOR), background, output.size(), 0, 0, cv::INTER_LINEAR);
  // Matched on the person alone: the backgrounds differ by design.
  size_t best = 0;
  double bestDiff = 1e300;
  std::vector<Regions> regions;
  for (size_t i = 0; i < inputs.size(); ++i) {
    regions.push_back(regionsOf(personAlpha(inputs[i])));
    const double d = meanAbsDiff(output, inputs[i], regions.back().person);
    if (d < bestDiff) bestDiff = d, best = i;
  }
  EXPECT_LT(bestDiff, 3.0) << "the person does not match any recorded frame";
  EXPECT_LT(meanAbsDiff(output, background, regions[best].background), 6.0);
  EXPECT_GT(meanAbsDiff(output, inputs[best], regions[best].background), 20.0);
}

// A recording whose frame count is huge: the default target stays one pass of ten minutes.
TEST_F(MainJobTest, DefaultTargetOfAHugeFrameCountIsCapped) {
  const fs::path recording = root_ / "huge-count.h5";
  {
    vmo::Hdf5If file;
    ASSERT_EQ(file.Open(recording.string(), vmo::Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.Info()->WriteData("COUNT", std::vector<uint32_t>{0xffffffffu}), 0);
    ASSERT_EQ(file.Info()->WriteString("CAMERA", "CAMSOURCE"), 0);
    for (unsigned n = 0; n < 4; ++n) {
      ASSERT_EQ(file.OpenFrame(n), 0);
      ASSERT_EQ(file.Frame()->Group("RAW")->WriteImage("BGR", hostile::SmallFramePixels(n, 320, 240)), 0);
    }
  }
  std::string writing;
  const JobResult r = runMainJob({"--recording", recording.string(), "--out", (root_ / "out").string()}, 400s,
                                 [&](const std::string& line, tessivo::ChildProcess& job) {
                                   if (writing.empty() && line.find("; writing ") != std::string::npos) {
                                     writing = line;
                                     ::kill(job.pid(), SIGINT);
                                   }
                                 });
  EXPECT_NE(writing.find("writing 9000 frames"), std::string::npos) << writing << r.out << r.err;
}

// Ctrl-C during an open-ended run: every program stops, the session goes, the output stays.
TEST_F(MainJobTest, InterruptStopsEverythingAndKeepsTheOutput) {
  const fs::path out = root_ / "out";
  bool interrupted = false;
  const JobResult r = runMainJob({"--frames", "0", "--out", out.string()}, 400s,
                                 [&](const std::string& line, tessivo::ChildProcess& job) {
                                   if (!interrupted && line.find("frames 30") != std::string::npos) {
                                     interrupted = true;
                                     ::kill(job.pid(), SIGINT);
                                   }
                                 });
  ASSERT_TRUE(interrupted) << r.out << r.err;
  EXPECT_TRUE(r.exitedWith(0)) << r.out << r.err;
  for (const char* stopped : {"stopped the listener", "stopped the engine", "stopped the assistant"})
    EXPECT_NE(r.out.find(stopped), std::string::npos) << stopped << "\n" << r.out;
  EXPECT_EQ(r.out.find("was killed"), std::string::npos) << r.out;
  EXPECT_TRUE(hasVideo(out));
  EXPECT_FALSE(picturesIn(out).empty());
}

// Killed outright, the job cannot stop its programs: they end with it all the same, the video
// written so far plays, and the next run removes the session left behind.
TEST_F(MainJobTest, KilledOutrightLeavesNoProgramAPlayableVideoAndASessionTheNextRunRemoves) {
  const fs::path out = root_ / "out", tmp = root_ / "tmp";
  bool killed = false;
  const JobResult r = runMainJob({"--frames", "0", "--out", out.string()}, 400s,
                                 [&](const std::string& line, tessivo::ChildProcess& job) {
                                   if (!killed && line.find("frames 30") != std::string::npos) {
                                     killed = true;
                                     ::kill(job.pid(), SIGKILL);
                                   }
                                 }, false);
  ASSERT_TRUE(killed) << r.out << r.err;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (processesUsing(tmp) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(processesUsing(tmp), 0) << "programs outlived the job";
  EXPECT_FALSE(fs::is_empty(tmp)) << "a killed job cannot remove its session";

  size_t frames = 0;
  {
    cv::VideoCapture video((out / "tessivo.avi").string(), cv::CAP_FFMPEG);
    for (cv::Mat f; video.isOpened() && video.read(f); ++frames) ASSERT_FALSE(f.empty());
  }
  EXPECT_GE(frames, 20u) << "the frames written before the kill play";

  const JobResult next = runMainJob({"--frames", "3", "--out", out.string()}, 400s);
  EXPECT_TRUE(next.exitedWith(0)) << next.out << next.err;
  EXPECT_NE(next.out.find("removed the session a killed run left"), std::string::npos) << next.out;
}

// The assistant going away mid-run is a failure that says so, and whatever the others started
// in its place does not outlive the job.
TEST_F(MainJobTest, LosingTheAssistantIsNamedAndLeavesNothing) {
  pid_t assistant = 0;
  const JobResult r = runMainJob({"--frames", "0", "--out", (root_ / "out").string()}, 400s,
                                 [&](const std::string& line, tessivo::ChildProcess&) {
                                   const std::string started = "assistant started (pid ";
                                   if (auto at = line.find(started); at != std::string::npos)
                                     assistant = std::stoi(line.substr(at + started.size()));
                                   if (assistant > 0 && line.find("frames 30") != std::string::npos)
                                     ::kill(assistant, SIGKILL);
                                 });
  ASSERT_GT(assistant, 0) << r.out;
  EXPECT_TRUE(r.exitedWith(1)) << r.out << r.err;
  EXPECT_NE(r.err.find("the virtual-camera assistant stopped"), std::string::npos) << r.err;
}

// Each bad input stops the job before anything runs, with a message that names the problem.
TEST_F(MainJobTest, BadInputIsNamed) {
  const fs::path notRecording = root_ / "notes.txt";
  std::ofstream(notRecording) << "not a recording\n";
  const fs::path emptyH5 = root_ / "empty.h5";
  {
    vmo::Hdf5If file;
    ASSERT_EQ(file.Open(emptyH5.string(), vmo::Hdf5If::MODE_WRITE, 0), 0);
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  } cases[] = {
      {{"--recording", (root_ / "missing.h5").string()}, "no recording at", 1},
      {{"--recording", notRecording.string()}, "is not a recording (an HDF5 file is expected)", 1},
      {{"--recording", emptyH5.string()}, "is not a recording: its \"INFO\" group lacks", 1},
      {{"--background", notRecording.string()}, "cannot be used as a background: not a picture this system can read", 1},
      {{"--loopback", (root_ / "video99").string()}, "modprobe v4l2loopback", 1},
      {{"--loopback", "/dev/null"}, "is not a video device", 1},
      {{"--camera", "No Such Camera 0x1234"}, "no camera named \"No Such Camera 0x1234\"", 1},
      {{"--camera", "Cam\x1b[2J\n"}, "no camera named \"Cam\\x1b[2J\\x0a\"", 1},
      {{"--camera", "A", "--recording", kRecording.string()}, "either a camera or a recording", 1},
      {{"--frames", "many"}, "--help", 2},
      {{"--frames", "-1"}, "--frames needs a number of 0 or more", 2},
      {{"--recording", ""}, "--recording needs a file name", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", (root_ / "out").string()});
    const JobResult r = runMainJob(args, 120s);
    EXPECT_TRUE(r.exitedWith(c.status)) << c.args[0] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(root_ / "out" / "tessivo.avi"));
}

namespace {

// Files that exist but cannot serve as a background.
std::vector<std::pair<std::string, fs::path>> undecodablePictures(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> cases;
  auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    cases.emplace_back(name, dir / name);
    hostile::Put(cases.back().second.string(), bytes);
  };
  add("empty.png", {});
  const std::string text = "not a picture\n";
  add("text.jpg", std::vector<uint8_t>(text.begin(), text.end()));
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  jpeg.resize(400, 0x42);
  add("corrupt.jpg", jpeg);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0};
  png.resize(300, 0x17);
  add("corrupt.png", png);
  // The header claims 30000 x 30000: 2.7 GB once decoded.
  std::vector<uint8_t> bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0};
  add("huge.png", bomb);
  return cases;
}

}  // namespace

// Damaged and crafted recordings stop the job before anything runs, naming the file, and leave no
// program behind; none of them is played, and none crashes or hangs tessivo-run.
TEST_F(MainJobTest, HostileRecordingsAreRefused) {
  const fs::path good = root_ / "good.h5", secret = root_ / "secret.bin";
  ASSERT_TRUE(hostile::WriteSmallRecording(good.string(), 320, 240, 2));
  hostile::Put(secret.string(), std::vector<uint8_t>(1000, 0x5a));
  for (const hostile::Case& c : hostile::MakeDamaged(good.string(), root_.string(), secret.string())) {
    SCOPED_TRACE(c.name);
    const JobResult r = runMainJob({"--recording", c.path, "--frames", "2", "--out", (root_ / "out").string()}, 120s);
    EXPECT_TRUE(r.exitedWith(1)) << r.out << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("assistant started"), std::string::npos) << r.out;
  }
}

// A background that cannot be used stops the start, naming the file, in tessivo-run and in the
// camera engine's own program; the real background is never shown in its place.
TEST_F(MainJobTest, UndecodableBackgroundsStopTheStart) {
  const fs::path good = root_ / "good.h5";
  ASSERT_TRUE(hostile::WriteSmallRecording(good.string(), 320, 240, 2));
  for (const auto& [name, path] : undecodablePictures(root_)) {
    SCOPED_TRACE(name);
    const JobResult r = runMainJob({"--recording", good.string(), "--background", path.string(), "--frames", "2",
                                    "--out", (root_ / "out").string()},
                                   120s);
    EXPECT_TRUE(r.exitedWith(1)) << r.out << r.err;
    EXPECT_NE(r.err.find(path.string() + " cannot be used as a background"), std::string::npos) << r.err;

    // The engine program, started by hand: refused before it reaches any assistant or camera.
    auto engine = startByHand("tessivo-virtual-camera", {"--recording", good.string(), "--background", path.string()});
    ASSERT_TRUE(engine);
    const ByHand e = collectUntilEnd(*engine, 60s);
    EXPECT_TRUE(e.exitedWith(1)) << e.errText();
    EXPECT_NE(e.errText().find("cannot use the background picture " + path.string()), std::string::npos) << e.errText();
  }
}

namespace {

vmo::HetMem FlatPlane(cv::Size size, unsigned format, double value) {
  vmo::HetMem m(size.width, size.height, format);
  m.Mat().setTo(cv::Scalar::all(value));
  return m;
}

// Three frames of a camera of `family` written with the library's recording writer: colour of
// `colour`, and depth planes of `depth` unless it is empty; `info` adds to "INFO".
bool WriteFamilyRecording(const fs::path& path, int family, cv::Size colour, cv::Size depth,
                          const std::function<void(vmo::Hdf5Group&)>& info = {}) {
  vmo::Hdf5If file;
  if (file.Open(path.string(), vmo::Hdf5If::MODE_WRITE, 9) != 0) return false;
  vmo::DumpInfo d;
  d.family = family;
  d.colorFocal[0] = d.colorFocal[1] = 600;
  d.depthFocal[0] = d.depthFocal[1] = 300;
  vmo::WriteDumpInfo(file, d);
  if (info) info(*file.Info());
  for (unsigned i = 0; i < 3; ++i) {
    vmo::PlaneMap planes{{"BGR", hostile::SmallFramePixels(i, colour.width, colour.height)}};
    if (!depth.empty()) {
      planes["Z"] = FlatPlane(depth, vmo::HetMem::FMT_16SC1, 1000);
      planes["B"] = FlatPlane(depth, vmo::HetMem::FMT_16SC1, 300);
      planes["UV"] = FlatPlane({depth.width * 2, depth.height}, vmo::HetMem::FMT_32FC1, 0.5);
    }
    if (!vmo::WriteDumpEntry(file, i, planes)) return false;
  }
  vmo::WriteDumpCount(file, 3);
  return true;
}

struct EngineRefusalCase {
  const char* name;
  std::function<bool(const fs::path&)> write;
  const char* said;       // on standard error, besides the refusal line
  bool throughTheJob;     // tessivo-run, which accepts the file, fails with the engine's line too
};

}  // namespace

// An existing recording the camera engine cannot play: it leaves with status 1 and says so before
// it installs or starts anything (no assistant is left behind), and its standard output carries
// none of the libraries' lines.
TEST_F(MainJobTest, EngineRefusesRecordingsItCannotPlayBeforeStartingAnything) {
  const EngineRefusalCase cases[] = {
      {"a colour size of 1x1",
       [](const fs::path& p) {
         return WriteFamilyRecording(p, 7, {320, 240}, {}, [](vmo::Hdf5Group& info) {
           info.WriteData("MAX_SIZE", std::vector<float>{1, 1});
         });
       },
       "Cannot initalize UE2D !", true},
      {"the camera text stored as a number",
       [](const fs::path& p) {
         vmo::Hdf5If file;
         if (file.Open(p.string(), vmo::Hdf5If::MODE_WRITE, 9) != 0) return false;
         file.Info()->WriteData("CAMERA", std::vector<uint32_t>{7});
         vmo::WriteDumpCount(file, 1);
         return vmo::WriteDumpEntry(file, 0, {{"BGR", hostile::SmallFramePixels(0, 320, 240)}});
       },
       "Incorrect data type", false},
      {"a depth camera's recording without depth",
       [](const fs::path& p) { return WriteFamilyRecording(p, 4, {320, 240}, {}); }, "plane Z", false},
  };
  int n = 0;
  for (const EngineRefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path recording = root_ / ("refused" + std::to_string(n++) + ".h5");
    ASSERT_TRUE(c.write(recording));
    auto engine = startByHand("tessivo-virtual-camera", {"--recording", recording.string()});
    ASSERT_TRUE(engine);
    const ByHand e = collectUntilEnd(*engine, 120s);
    EXPECT_TRUE(e.exitedWith(1)) << e.errText();
    EXPECT_TRUE(e.out.empty()) << e.out.front();
    EXPECT_NE(e.errText().find("cannot play " + recording.string()), std::string::npos) << e.errText();
    EXPECT_NE(e.errText().find(c.said), std::string::npos) << e.errText();
    EXPECT_EQ(processesUsing(root_), 0) << "the engine left a program running";
    EXPECT_FALSE(fs::exists(root_ / ".local")) << "the engine installed its plug-in for a recording it refused";
    stopLeftovers();
    if (!c.throughTheJob) continue;
    const JobResult r = runMainJob({"--recording", recording.string(), "--frames", "2", "--out", (root_ / "out").string()}, 120s);
    EXPECT_TRUE(r.exitedWith(1)) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot play " + recording.string()), std::string::npos) << r.err;
  }
}

// An engine that opens its recording but whose every frame fails: once a listener makes it extract,
// it ends on its own with status 1 and one line saying why, or promptly on SIGTERM, with a few lines
// on standard error, never a line per frame. Every recording the replay opens plays, so the tests'
// copy of the engine fails the frames on request.
TEST_F(MainJobTest, EngineWhoseEveryFrameFailsEndsOnItsOwnOrOnSigterm) {
  const fs::path recording = root_ / "small.h5";
  ASSERT_TRUE(hostile::WriteSmallRecording(recording.string(), 320, 240, 2));
  const std::string why = "the engine cannot process this frame";
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM while frames fail" : "on its own");
    auto engine = startByHand(kSeamsEngine.string(), {"--recording", recording.string()},
                              {"TESSIVO_TEST_FRAMES_FAIL=" + why});
    ASSERT_TRUE(engine);
    ByHand e;
    std::string device;
    const auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds patience) {
      const auto until = std::chrono::steady_clock::now() + patience;
      while (!done() && engine->running() && std::chrono::steady_clock::now() < until) {
        for (auto& l : engine->readStdoutLines()) {
          e.out.push_back(l);
          if (l.rfind("device ", 0) == 0) device = l.substr(7, l.find(' ', 7) - 7);
        }
        for (auto& l : engine->readStderrLines()) e.err.push_back(l);
        std::this_thread::sleep_for(20ms);
      }
    };
    waitFor([&] { return !device.empty(); }, 120s);
    ASSERT_FALSE(device.empty()) << e.errText();
    // A listener makes the engine extract.
    auto listener = startByHand("tessivo-cam-client", {"--device", device, "--sink", "count"});
    ASSERT_TRUE(listener);
    if (terminate) {
      waitFor([&] { return e.errText().find("UE Worker") != std::string::npos; }, 120s);
      ASSERT_NE(e.errText().find("UE Worker"), std::string::npos) << "no frame failed";
      ::kill(engine->pid(), SIGTERM);
      // Within the patience tessivo-run gives a program before it kills it.
      e = collectUntilEnd(*engine, 20s, e);
    } else {
      e = collectUntilEnd(*engine, 120s, e);
      EXPECT_TRUE(e.exitedWith(1)) << e.errText();
      EXPECT_NE(e.errText().find("cannot process the recording " + recording.string() + ": every frame fails: " + why),
                std::string::npos)
          << e.errText();
    }
    EXPECT_EQ(e.out.size(), 1u) << "standard output carries the device line only";
    EXPECT_LE(e.err.size(), 4u) << e.errText();
    listener->stop(5s);
    stopLeftovers();
  }
}

// A multi-camera recording plays through its first camera, as the library replays it; one whose
// first camera has no colour picture is refused with a line saying so.
TEST_F(MainJobTest, MultiCameraRecordingPlaysByItsFirstCamera) {
  const auto writeMulti = [](const fs::path& path, bool colour) {
    vmo::Hdf5If file;
    if (file.Open(path.string(), vmo::Hdf5If::MODE_WRITE, 9) != 0) return false;
    vmo::Hdf5Group& info = *file.Info();
    info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{2});
    info.WriteString("CAMERA", "SYNTHCAM");
    info.WriteData("VERSION", std::vector<float>{4.0f});
    auto cam = info.Group("CAM0");
    cam->WriteData("INTRINSICS_COLOR", std::vector<float>{600, 600, 320, 240});
    cam->WriteData("INTRINSICS_DEPTH", std::vector<float>{300, 300, 160, 120});
    for (unsigned i = 0; i < 4; ++i) {
      if (file.OpenFrame(i) != 0) return false;
      auto planes = file.Frame()->Group("RAW")->Group("CAM0");
      if (colour && planes->WriteImage("BGR", hostile::SmallFramePixels(i, 640, 480)) != 0) return false;
      if (planes->WriteImage("Z", FlatPlane({320, 240}, vmo::HetMem::FMT_16SC1, 1000)) != 0) return false;
    }
    vmo::WriteDumpCount(file, 4);
    return true;
  };
  const fs::path multi = root_ / "multi.h5", blind = root_ / "multi-without-colour.h5";
  ASSERT_TRUE(writeMulti(multi, true));
  ASSERT_TRUE(writeMulti(blind, false));

  const JobResult played = runMainJob({"--recording", multi.string(), "--frames", "4", "--out", (root_ / "out").string()});
  EXPECT_TRUE(played.exitedWith(0)) << played.out << played.err;
  EXPECT_NE(played.out.find("4 frames written"), std::string::npos) << played.out;
  EXPECT_NE(played.out.find("(640x480, 4 frames of its first camera"), std::string::npos) << played.out;

  const JobResult refused =
      runMainJob({"--recording", blind.string(), "--frames", "4", "--out", (root_ / "out2").string()}, 120s);
  EXPECT_TRUE(refused.exitedWith(1)) << refused.out << refused.err;
  EXPECT_NE(refused.err.find(blind.string() + " is a multi-camera recording whose first camera (\"CAM0\") has no colour picture"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("assistant started"), std::string::npos) << refused.out;
}
