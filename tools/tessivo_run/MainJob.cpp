// The main job's stages: checks, private session, assistant, engine, listeners, the frame loop and
// the ordered stop.
#include "MainJob.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <opencv2/core.hpp>

#include "AssistantProtocol.h"
#include "ChildProcess.h"
#include "OutputWriter.h"
#include "Preflight.h"
#include "PrivateSession.h"
#include "avcapture/camera_access.h"
#include "utils/printable.h"

namespace tessivo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Patience at each stage; wide, since sanitizer builds on small machines are slow.
constexpr auto kAssistantPatience = 15s;
constexpr auto kEnginePatience = 60s;
constexpr auto kFirstFramePatience = 120s;
constexpr auto kFramePatience = 30s;
constexpr auto kStopPatience = 20s;
// Largest frame a listener line may announce (a 4K BGR frame with room to spare).
constexpr uint64_t kMaxFrameBytes = 64ull << 20;
constexpr size_t kMaxLogCopy = 16u << 20;

struct FrameLine {
  int width = 0, height = 0;
  uint64_t bytes = 0;
  bool bgr = false;
};

// The next word of `text` (split at blanks), taken off its front; empty at the end.
std::string_view nextWord(std::string_view& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    text = {};
    return {};
  }
  const size_t end = std::min(text.find_first_of(" \t", begin), text.size());
  const std::string_view word = text.substr(begin, end - begin);
  text.remove_prefix(end);
  return word;
}

// A whole word as a number, or false.
template <typename T>
bool wordNumber(std::string_view word, T& value) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// "frame N DEVICE FORMAT WxH BYTES[ sink-failed]", read without allocating: one comes per frame.
std::optional<FrameLine> parseFrameLine(std::string_view line) {
  if (nextWord(line) != "frame" || nextWord(line).empty() || nextWord(line).empty()) return std::nullopt;
  const std::string_view format = nextWord(line), size = nextWord(line), bytes = nextWord(line);
  FrameLine f;
  const size_t x = size.find('x');
  if (x == std::string_view::npos || !wordNumber(size.substr(0, x), f.width) || !wordNumber(size.substr(x + 1), f.height) ||
      f.width <= 0 || f.height <= 0 || !wordNumber(bytes, f.bytes))
    return std::nullopt;
  f.bgr = format == "BGR24";
  return f;
}

// What the listener wrote and no frame line has claimed yet, read straight into a buffer that keeps
// its room: a frame is not copied again on its way to the video.
class FrameBytes {
public:
  size_t size() const { return end_ - begin_; }
  const char* data() const { return buf_.data() + begin_; }
  void drop(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Reads what the descriptor has now; false once more than `limit` bytes wait.
  bool readFrom(int fd, size_t limit) {
    for (;;) {
      if (end_ == buf_.size()) {
        if (begin_ > 0) {
          std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
          end_ -= begin_;
          begin_ = 0;
        } else {
          buf_.resize(std::max<size_t>(2 * buf_.size(), 1u << 20));  // while the first frames come
        }
      }
      const ssize_t n = ::read(fd, buf_.data() + end_, buf_.size() - end_);
      if (n > 0) {
        end_ += static_cast<size_t>(n);
        if (size() > limit) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return true;  // nothing now (EAGAIN), or no writer yet / any more
    }
  }

private:
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
};

bool socketAnswers(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A name as the terminal shows it: control characters escaped, so no name can move the cursor
// or clear the screen.
std::string inQuotes(const std::string& s) { return "\"" + vmo::EscapeControlCharacters(s) + "\""; }

}  // namespace

InstallPaths InstallPaths::beside(const fs::path& programDir) {
  InstallPaths p;
  p.binDir = programDir;
  p.shareDir = programDir.parent_path() / "share" / "tessivo";
  return p;
}

std::atomic<int>& MainJob::stopSignal() {
  static std::atomic<int> signal{0};
  return signal;
}

MainJob::MainJob(RunOptions options, InstallPaths paths) : options_(std::move(options)), paths_(std::move(paths)) {}

MainJob::~MainJob() {
  stopAll();
  if (transcript_) std::fclose(transcript_);
}

void MainJob::say(const std::string& text) const {
  std::printf("tessivo-run: %s\n", text.c_str());
  std::fflush(stdout);
}

void MainJob::note(std::string_view who, std::string_view line) {
  if (!transcript_) return;
  std::fwrite(who.data(), 1, who.size(), transcript_);
  std::fputs(": ", transcript_);
  std::fwrite(line.data(), 1, line.size(), transcript_);
  std::fputc('\n', transcript_);
}

bool MainJob::failWith(const std::string& text) {
  std::fprintf(stderr, "tessivo-run: error: %s\n", text.c_str());
  std::fflush(stderr);
  failed_ = true;
  return false;
}

// ---- Before anything starts ----

bool MainJob::prepare() {
  std::string why;
  for (const fs::path& program : {paths_.assistant(), paths_.engine(), paths_.listener()})
    if (!checkProgram(program, &why)) return failWith(why);

  if (!options_.camera.empty() && !options_.recording.empty())
    return failWith("choose either a camera or a recording, not both");
  if (options_.camera.empty()) {
    recording_ = options_.recording.empty() ? paths_.bundledRecording() : options_.recording;
    std::error_code ec;
    if (options_.recording.empty() && !fs::exists(recording_, ec))
      return failWith("the bundled recording " + recording_.string() + " is missing; build the tree first (./run.sh builds it)");
    auto info = inspectRecording(recording_, &why);
    if (!info) return failWith(why);
    recording_ = fs::absolute(recording_, ec);
    width_ = info->width;
    height_ = info->height;
    recordingFrames_ = info->frames;
    recordingMultiCamera_ = info->multiCamera;
    // One pass forward and back through the recording, of ten minutes at most: a recording's
    // frame count is its own word, up to four billion.
    constexpr uint64_t kMaxDefaultFrames = 10ull * 60 * kFps;
    target_ = options_.frames.value_or(std::clamp<uint64_t>(2ull * info->frames - 2, 2, kMaxDefaultFrames));
  } else {
    width_ = kCameraWidth;
    height_ = kCameraHeight;
    target_ = options_.frames.value_or(10ull * kFps);
  }
  if (options_.background) {
    background_ = options_.background->empty() ? paths_.bundledBackground() : *options_.background;
    if (!checkPicture(background_, &why)) return failWith("background: " + why);
    std::error_code ec;
    background_ = fs::absolute(background_, ec);
  }
  if (!options_.loopback.empty() && !checkLoopback(options_.loopback, &why)) return failWith(why);

  const std::string socketInside = std::string("/runtime/zorvid/") + Zorvid::kAssistantServiceName;
  // A run killed outright could not clean up after itself: its session goes now.
  for (const fs::path& stale : PrivateSession::removeStale()) say("removed the session a killed run left: " + stale.string());
  session_ = PrivateSession::create(socketInside.size(), &why);
  if (!session_) return failWith(why);
  env_ = session_->environment();
  // What the programs say goes to a file as it comes rather than piling up in memory over a run.
  const fs::path transcript = session_->root() / "programs.txt";
  transcript_ = std::fopen(transcript.c_str(), "we");
  if (!transcript_) return failWith("cannot write " + transcript.string() + ": " + std::strerror(errno));
  return true;
}

bool MainJob::listCameras(std::vector<std::string>& names) {
  std::string why;
  auto lister = ChildProcess::start("camera list", {paths_.engine().string(), "--list-cameras"}, env_, &why);
  if (!lister) return failWith(why);
  const auto until = Clock::now() + kEnginePatience;
  while (lister->running() && Clock::now() < until && !stopSignal()) std::this_thread::sleep_for(20ms);
  lister->stop(1s);
  for (auto& line : lister->readStdoutLines())
    if (!line.empty()) names.push_back(line);
  for (auto& line : lister->readStderrLines()) note("camera list", line);
  return true;
}

// ---- Starting the programs ----

bool MainJob::startAssistant() {
  std::string why;
  // Started here rather than on demand by the engine, so it is our child and stops with us.
  assistant_ = ChildProcess::start("assistant", {paths_.assistant().string(), "--timeout", "300"}, env_, &why);
  if (!assistant_) return failWith("the virtual-camera assistant cannot start: " + why);
  const fs::path socket = session_->runtimeDir() / "zorvid" / Zorvid::kAssistantServiceName;
  const auto until = Clock::now() + kAssistantPatience;
  while (!socketAnswers(socket)) {
    relay(*assistant_);
    if (!assistant_->running())
      return failWith("the virtual-camera assistant stopped at start (" + assistant_->describeEnd() + ")");
    if (Clock::now() >= until) return failWith("the virtual-camera assistant does not answer on " + socket.string());
    if (stopSignal()) return false;
    std::this_thread::sleep_for(20ms);
  }
  say("assistant started (pid " + std::to_string(assistant_->pid()) + ")");
  return true;
}

bool MainJob::startEngine() {
  std::vector<std::string> argv = {paths_.engine().string(), "--fps", std::to_string(kFps), "--driver-path",
                                   paths_.shareDir.string()};
  if (options_.camera.empty()) {
    argv.insert(argv.end(), {"--recording", recording_.string()});
  } else {
    argv.insert(argv.end(), {"--camera", options_.camera});
  }
  if (!background_.empty()) argv.insert(argv.end(), {"--background", background_.string()});
  std::string why;
  engine_ = ChildProcess::start("engine", argv, env_, &why);
  if (!engine_) return failWith("the camera engine cannot start: " + why);
  const auto until = Clock::now() + kEnginePatience;
  while (device_.empty()) {
    for (auto& line : engine_->readStdoutLines()) {
      std::istringstream in(line);
      std::string word, device;
      if (in >> word >> device && word == "device" && device_.empty()) {
        device_ = device;
        note("engine", line);
      } else {
        engineOutput(line);
      }
    }
    relay(*engine_);
    if (!device_.empty()) break;
    if (!engine_->running()) return failWith("the camera engine stopped at start (" + engine_->describeEnd() + ")");
    if (!assistant_->running()) return failWith("the virtual-camera assistant stopped (" + assistant_->describeEnd() + ")");
    if (Clock::now() >= until) return failWith("the camera engine made no virtual camera device in time");
    if (stopSignal()) return false;
    std::this_thread::sleep_for(20ms);
  }
  const std::string effect = background_.empty() ? "background blur" : "background picture " + background_.string();
  const std::string source = options_.camera.empty() ? "recording " + recording_.string() + " (" +
                                                           std::to_string(width_) + "x" + std::to_string(height_) + ", " +
                                                           std::to_string(recordingFrames_) + " frames" +
                                                           (recordingMultiCamera_ ? " of its first camera" : "") +
                                                           ", played forward and back)"
                                                     : "camera " + inQuotes(options_.camera);
  say("camera engine started (pid " + std::to_string(engine_->pid()) + ") on the " + source + " with " + effect +
      ", virtual camera device " + device_);
  return true;
}

bool MainJob::startListeners() {
  const fs::path fifo = session_->root() / "frames.pipe";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return failWith("cannot make " + fifo.string() + ": " + std::strerror(errno));
  // Opened for reading first, without waiting, so the listener's open of the writing end returns.
  fifo_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) return failWith("cannot open " + fifo.string() + ": " + std::strerror(errno));
  ::fcntl(fifo_, F_SETPIPE_SZ, 1 << 20);  // fewer stalls of the listener; a smaller pipe works too

  std::vector<std::string> argv = {paths_.listener().string(), "--app-name", "tessivo-run", "--device", device_,
                                   "--sink", "file:" + fifo.string()};
  if (target_ > 0) argv.insert(argv.end(), {"--frames", std::to_string(target_)});
  std::string why;
  listener_ = ChildProcess::start("listener", argv, env_, &why);
  if (!listener_) return failWith("the listener cannot start: " + why);
  if (!options_.loopback.empty()) {
    loopback_ = ChildProcess::start("loopback listener",
                                    {paths_.listener().string(), "--app-name", "tessivo-loopback", "--device", device_,
                                     "--sink", "v4l2:" + options_.loopback},
                                    env_, &why);
    if (!loopback_) return failWith("the loopback listener cannot start: " + why);
  }
  return true;
}

// ---- Running ----

void MainJob::relay(ChildProcess& child) {
  for (auto& line : child.readStderrLines()) {
    note(child.name(), line);
    std::fprintf(stderr, "%s: %s\n", child.name().c_str(), line.c_str());
    if (&child == engine_.get() && line.find("cannot open") != std::string::npos) cameraProblem_ = line;
  }
}

void MainJob::engineOutput(const std::string& line) {
  note("engine", line);
  // The engine traces its calls on standard output; only its error records are for the user.
  if (line.find("ERROR") != std::string::npos || line.find("rror:") != std::string::npos)
    std::fprintf(stderr, "engine: %s\n", line.c_str());
}

bool MainJob::deathCheck() {
  if (!assistant_->running())
    return failWith("the virtual-camera assistant stopped (" + assistant_->describeEnd() + ")");
  if (!engine_->running()) return failWith("the camera engine stopped (" + engine_->describeEnd() + ")");
  if (loopback_ && !loopback_->running())
    return failWith("the loopback listener stopped (" + loopback_->describeEnd() + ")");
  return true;
}

int MainJob::loop() {
  OutputWriter writer(options_.out, target_, kFps);
  std::string why;
  if (!writer.prepare(&why)) {
    failWith(why);
    return 1;
  }
  say("listener attached to " + device_ + "; writing " +
      (target_ ? std::to_string(target_) + " frames" : std::string("frames until Ctrl-C")) + " into " +
      options_.out.string() + "/" + (loopback_ ? " and every frame to " + options_.loopback : ""));

  // Kept from turn to turn with their room: after the first frames the loop allocates nothing.
  FrameBytes bytes;
  std::vector<FrameLine> announced;
  std::vector<pollfd> fds;
  std::string line;
  const auto started = Clock::now();
  auto lastFrame = started;
  bool listenerDone = false, announcedLoopback = false;
  while (!failed_) {
    if (stopSignal()) break;
    fds.clear();
    for (ChildProcess* c : {assistant_.get(), engine_.get(), listener_.get(), loopback_.get()}) {
      if (!c) continue;
      for (int fd : {c->stdoutFd(), c->stderrFd()})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (fifo_ >= 0) fds.push_back({fifo_, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 200);
    // Taken before its output is read: an end seen now has all its frames and lines in the pipes.
    const bool listenerEnded = !listener_->running();
    // The writing end closed (the listener ended): the pipe would wake every poll from now on.
    const bool fifoClosed = fifo_ >= 0 && (fds.back().revents & POLLHUP) && !(fds.back().revents & POLLIN);

    if (fifo_ >= 0) {
      if (!bytes.readFrom(fifo_, 2 * kMaxFrameBytes)) failWith("the listener wrote more than its frames");
      if (fifoClosed) {
        ::close(fifo_);
        fifo_ = -1;
      }
    }
    while (listener_->nextStdoutLine(line)) {
      note("listener", line);
      if (auto f = parseFrameLine(line)) {
        if (!f->bgr || f->bytes > kMaxFrameBytes || f->bytes < uint64_t(f->width) * f->height * 3) {
          failWith("the listener received a frame this program cannot read: " + line);
          break;
        }
        announced.push_back(*f);
      } else if (line.rfind("listening ", 0) == 0 && line.size() > 1 && line.back() == '0') {
        failWith("the assistant refused the listener for " + device_);
      }
    }
    relay(*listener_);
    if (loopback_) {
      for (auto& line : loopback_->readStdoutLines()) {
        note("loopback listener", line);
        if (!announcedLoopback && line.rfind("frame ", 0) == 0) {
          announcedLoopback = true;
          say("frames reach " + options_.loopback + "; video programs can open it as a camera");
        }
      }
      relay(*loopback_);
    }
    for (auto& line : engine_->readStdoutLines()) engineOutput(line);
    relay(*engine_);
    relay(*assistant_);
    if (failed_) break;

    while (!announced.empty() && bytes.size() >= announced.front().bytes) {
      const FrameLine f = announced.front();
      announced.erase(announced.begin());
      // The listener stops at its count a little late: a frame already on its way is dropped here.
      if (target_ && writer.frames() >= target_) {
        bytes.drop(static_cast<size_t>(f.bytes));
        continue;
      }
      const size_t step = static_cast<size_t>(f.bytes / static_cast<uint64_t>(f.height));
      const cv::Mat frame(f.height, f.width, CV_8UC3, const_cast<char*>(bytes.data()), step);
      if (!writer.add(frame, &why)) {
        failWith(why);
        break;
      }
      bytes.drop(static_cast<size_t>(f.bytes));
      lastFrame = Clock::now();
      const uint64_t n = writer.frames();
      if (n % (2 * kFps) == 0) {
        if (target_) std::printf("tessivo-run: frames %llu/%llu\n", static_cast<unsigned long long>(n), static_cast<unsigned long long>(target_));
        else std::printf("tessivo-run: frames %llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
      }
    }
    if (failed_) break;

    if (!cameraProblem_.empty() && writer.frames() == 0) {
      failWith(options_.camera.empty() ? "the camera engine cannot play the recording " + recording_.string()
                                       : "the camera " + inQuotes(options_.camera) + " cannot be opened");
      break;
    }
    if (target_ && writer.frames() >= target_ && !listenerDone) {
      listenerDone = true;
      if (!loopback_) break;
      writer.finish();
      say("output written; " + options_.loopback + " keeps receiving frames until Ctrl-C");
    }
    if (!listenerDone && listenerEnded) {
      failWith("the listener stopped after " + std::to_string(writer.frames()) + " frames (" + listener_->describeEnd() +
               ")");
      break;
    }
    if (!deathCheck()) break;
    const auto now = Clock::now();
    if (!listenerDone && writer.frames() == 0 && now - started > kFirstFramePatience) {
      failWith("no frame reached the listener within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kFirstFramePatience).count()) + " s");
      break;
    }
    if (!listenerDone && writer.frames() > 0 && now - lastFrame > kFramePatience) {
      failWith("frames stopped arriving after " + std::to_string(writer.frames()));
      break;
    }
  }
  writer.finish();
  const bool interrupted = stopSignal() != 0;
  if (interrupted) say("stopping (signal " + std::to_string(stopSignal().load()) + ")");
  stopAll();
  keepLogs();

  if (writer.frames() > 0) {
    say(std::to_string(writer.frames()) + " frames written");
    std::printf("  video:    %s\n", writer.videoPath().string().c_str());
    for (const auto& p : writer.pictures()) std::printf("  picture:  %s\n", p.string().c_str());
    std::printf("  logs:     %s\n", (options_.out / "logs").string().c_str());
    std::fflush(stdout);
  }
  if (failed_) return 1;
  if (interrupted && target_ && writer.frames() < target_) return 130;
  return 0;
}

// ---- Stopping ----

void MainJob::stopAll() {
  // Nobody reads the frames any more: a listener blocked writing one gets an error instead and
  // can see its stop request.
  if (fifo_ >= 0) ::close(fifo_);
  fifo_ = -1;
  // Listeners first, then the engine (it withdraws its device from the assistant), then the
  // assistant, so nobody is left reconnecting to a peer that is already gone.
  for (auto* child : {&loopback_, &listener_, &engine_, &assistant_}) {
    if (!*child) continue;
    ChildProcess& c = **child;
    const bool wasRunning = c.running();
    const bool clean = c.stop(kStopPatience);
    relay(c);
    for (auto& line : c.readStdoutLines()) note(c.name(), line);
    if (wasRunning) {
      if (clean) say("stopped the " + c.name() + " (" + c.describeEnd() + ")");
      else say("warning: the " + c.name() + " did not stop within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopPatience).count()) +
               " s and was killed");
    } else if (!c.succeeded()) {
      say("note: the " + c.name() + " had " + c.describeEnd());
    }
    child->reset();
  }
  sweep();
}

void MainJob::sweep() {
  if (!session_) return;
  // Whatever the session's programs started on their own and left running (none, normally).
  const pid_t self = ::getpid();
  for (int round = 0; round < 2; ++round) {
    std::vector<int> left = session_->processes();
    std::erase(left, static_cast<int>(self));
    if (left.empty()) return;
    for (int pid : left) {
      say("stopping a leftover program of the session (pid " + std::to_string(pid) + ")");
      ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
    }
    for (int i = 0; i < 100 && !session_->processes().empty(); ++i) std::this_thread::sleep_for(20ms);
  }
}

void MainJob::keepLogs() {
  if (!session_) return;
  std::error_code ec;
  const fs::path logs = options_.out / "logs";
  fs::create_directories(logs, ec);
  if (ec) return;
  if (transcript_) {
    std::fflush(transcript_);
    std::error_code e2;
    fs::copy_file(session_->root() / "programs.txt", logs / "programs.txt", fs::copy_options::overwrite_existing, e2);
  }
  for (const auto& entry : fs::directory_iterator(session_->logDir(), ec)) {
    std::error_code e2;
    if (entry.is_regular_file(e2) && entry.file_size(e2) <= kMaxLogCopy)
      fs::copy_file(entry.path(), logs / entry.path().filename(), fs::copy_options::overwrite_existing, e2);
  }
}

// ---- The whole run ----

int MainJob::run() {
  if (!prepare()) return failed_ ? 1 : 130;
  say("private session in " + session_->root().string() + " (removed at the end)");
  if (!options_.camera.empty()) {
    std::vector<std::string> names;
    if (!listCameras(names)) return 1;
    if (std::find(names.begin(), names.end(), options_.camera) == names.end()) {
      failWith(avc::UnknownCameraText(options_.camera, names, avc::UnopenableVideoNodes()));
      return 1;
    }
  }
  if (!startAssistant() || !startEngine() || !startListeners()) {
    stopAll();
    keepLogs();
    return failed_ ? 1 : 130;
  }
  return loop();
}

}  // namespace tessivo
