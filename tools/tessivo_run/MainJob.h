// The main job: a private assistant, the camera engine on a recording or a camera, and a listener
// whose frames become a video and pictures, all stopped cleanly at the end, on Ctrl-C and on failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

class ChildProcess;
class PrivateSession;

struct RunOptions {
  std::filesystem::path recording;                 // empty: the bundled recording (without a camera)
  std::string camera;                              // a live camera by name, in place of a recording
  std::optional<std::filesystem::path> background; // set: image background; empty: the bundled picture
  std::string loopback;                            // a v4l2loopback device the result also goes to
  std::optional<uint64_t> frames;                  // frames to write into the output; 0: until Ctrl-C
  std::filesystem::path out = "out";
};

// Where the built programs and bundled files are.
struct InstallPaths {
  std::filesystem::path binDir;
  std::filesystem::path shareDir;
  std::filesystem::path assistant() const { return binDir / "TessivoKitAssistant"; }
  std::filesystem::path engine() const { return binDir / "tessivo-virtual-camera"; }
  std::filesystem::path listener() const { return binDir / "tessivo-cam-client"; }
  std::filesystem::path bundledRecording() const { return shareDir / "recordings" / "person-walk.h5"; }
  std::filesystem::path bundledBackground() const { return shareDir / "backgrounds" / "background.jpg"; }
  // Beside this program: bin/ and share/tessivo/.
  static InstallPaths beside(const std::filesystem::path& programDir);
};

class MainJob {
public:
  // Frame rate of the extraction and of the written video.
  static constexpr int kFps = 15;
  // Output size the engine asks of a live colour camera.
  static constexpr int kCameraWidth = 960, kCameraHeight = 540;

  MainJob(RunOptions options, InstallPaths paths);
  ~MainJob();
  // The process exit status: 0 done, 1 failure, 130 stopped by the user before the end.
  int run();

  // Set from a signal handler: stop at the next chance.
  static std::atomic<int>& stopSignal();

private:
  bool prepare();
  bool listCameras(std::vector<std::string>& names);
  bool startAssistant();
  bool startEngine();
  bool startListeners();
  int loop();
  void stopAll();
  void sweep();
  void keepLogs();
  void say(const std::string& text) const;
  // One line a program printed, into the transcript kept with the output's logs.
  void note(std::string_view who, std::string_view line);
  bool failWith(const std::string& text);
  void relay(ChildProcess& child);
  void engineOutput(const std::string& line);
  bool deathCheck();

  RunOptions options_;
  InstallPaths paths_;
  std::filesystem::path recording_, background_;
  int width_ = 0, height_ = 0;
  uint32_t recordingFrames_ = 0;
  bool recordingMultiCamera_ = false;  // its first camera is played
  uint64_t target_ = 0;
  std::string device_;
  std::unique_ptr<PrivateSession> session_;
  std::vector<std::string> env_;
  int fifo_ = -1;
  std::unique_ptr<ChildProcess> assistant_, engine_, listener_, loopback_;
  std::FILE* transcript_ = nullptr;  // what the programs said, kept in the output's logs
  bool failed_ = false;
  std::string cameraProblem_;
};

}  // namespace tessivo
