// Helpers for the colour-camera plug-in tests: scripted cameras behind the capture layer, the
// loader's frames, log records and thread names.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "avcapture/device_provider.h"
#include "avcapture/scripted_device.h"
#include "cameras/CameraDevice.h"
#include "frames/VmoFrame2D.h"
#include "vmolog.h"

namespace camtest {

// Every test gets its own in-memory cameras; the real V4L2 list comes back afterwards.
class ScriptedCameras : public ::testing::Test {
protected:
  void SetUp() override {
    provider = std::make_shared<avc::ScriptedProvider>();
    avc::SetProvider(provider);
  }
  void TearDown() override { avc::SetProvider(nullptr); }
  std::shared_ptr<avc::ScriptedProvider> provider;
};

// Records written on one channel (all channels when empty) while it lives.
class LogCapture {
public:
  explicit LogCapture(std::string channel = {}) : channel_(std::move(channel)) {
    id_ = vmo::logapi::AddRecordSink([this](std::string_view ch, int level, std::string_view text) {
      if (!channel_.empty() && ch != channel_) return;
      std::lock_guard<std::mutex> l(m_);
      lines_.push_back({std::string(ch), level, std::string(text)});
    });
  }
  ~LogCapture() { vmo::logapi::RemoveRecordSink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    std::string channel;
    int level;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }
  // The number of records holding `part`, at `level` when it is not negative.
  int count(const std::string& part, int level = -1) const {
    int n = 0;
    for (const Line& line : lines())
      if (line.text.find(part) != std::string::npos && (level < 0 || line.level == level)) ++n;
    return n;
  }
  bool has(const std::string& part, int level = -1) const { return count(part, level) > 0; }

private:
  std::string channel_;
  int id_ = 0;
  mutable std::mutex m_;
  std::vector<Line> lines_;
};

// Opens a camera type through the loader from the library folder, as the extractor does.
inline int OpenThroughLoader(vmo::CameraDevice& device, int type, const std::wstring& name, int width, int height,
                             int index = 0) {
  return device.OpenCameraDll(type, "", "", index, name, "", width, height, false, false, nullptr, 0);
}

// A colour-only frame with its colour plane at `size`, filled with `fill` to see what is written.
inline std::unique_ptr<vmo::Frame2D> MakeFrame(cv::Size size, uint8_t fill = 7) {
  vmo::frame_sizes_t s;
  s.colorSize = s.colorProcSize = s.workSize = s.outputSize = size;
  auto frame = std::make_unique<vmo::Frame2D>(s);
  frame->color.Mat().setTo(cv::Scalar::all(fill));
  return frame;
}

// Asks until the camera answers `want` (pictures travel through a capture thread); the limit only
// ends a broken run. Returns the last answer.
inline int UpdateUntil(vmo::CameraDevice& device, vmo::ICameraFrame* frame, int want,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int r = device.update(frame);
  while (r != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    r = device.update(frame);
  }
  return r;
}

// Largest per-channel difference between a region's pixels and a colour.
inline double MaxDiff(const cv::Mat& bgr, cv::Scalar colour) {
  cv::Mat diff;
  cv::absdiff(bgr, colour, diff);
  double hi = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &hi);
  return hi;
}

// A picture whose left half is one colour and right half another: a picture written at the wrong
// stride or size mixes them.
inline cv::Mat TwoHalves(cv::Size size, cv::Scalar left, cv::Scalar right) {
  cv::Mat m(size, CV_8UC3, right);
  m(cv::Rect(0, 0, size.width / 2, size.height)).setTo(left);
  return m;
}

// Threads of this process whose name is `name`.
inline int ThreadsNamed(const std::string& name) {
  namespace fs = std::filesystem;
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string s;
    if (std::getline(comm, s) && s == name) ++n;
  }
  return n;
}

// Threads named `name` once those that have ended are gone: a joined thread's entry can stay in
// /proc/self/task for a moment after the join returns, so the count is read until it is 0 or the
// patience is spent.
inline int ThreadsNamedOnceEnded(const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = ThreadsNamed(name);
  while (n != 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = ThreadsNamed(name);
  }
  return n;
}

}  // namespace camtest
