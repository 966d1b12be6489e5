// Helpers of the segmenter tests: caller buffers, log capture, a portrait and scratch folders.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vmo_seg.h"
#include "vmolog.h"

namespace segtest {

// Caller-owned memory behind a VmoSegBuf record.
struct Buf {
  std::vector<uint8_t> bytes;
  VmoSegBuf rec;
  Buf(int w, int h, int ch, uint8_t fill = 0, size_t size = 0) : bytes(size ? size : size_t(w) * h * ch, fill) {
    rec = {w, h, ch, bytes.data()};
  }
  explicit Buf(const cv::Mat& m) : Buf(m.cols, m.rows, m.channels()) {
    cv::Mat view(m.rows, m.cols, m.type(), bytes.data());
    m.copyTo(view);  // same size and type: written in place
  }
  // Moving keeps the record on the moved bytes; a copy would leave it on the old ones.
  Buf(Buf&& o) noexcept : bytes(std::move(o.bytes)), rec(o.rec) { rec.data = bytes.data(); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  cv::Mat mat(int rows, int cols, int type) { return cv::Mat(rows, cols, type, bytes.data()); }
  cv::Mat mat() { return mat(rec.height, rec.width, CV_8UC(rec.channels)); }
};

// Records written on the "VmoSeg" channel while it lives.
class LogCapture {
public:
  LogCapture() {
    id_ = vmo::logapi::AddRecordSink([this](std::string_view channel, int level, std::string_view text) {
      if (channel != "VmoSeg") return;
      std::lock_guard<std::mutex> lock(m_);
      lines_.emplace_back(level, std::string(text));
    });
  }
  ~LogCapture() { vmo::logapi::RemoveRecordSink(id_); }
  bool has(int level, std::string_view text) const {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& [l, t] : lines_)
      if (l == level && t == text) return true;
    return false;
  }
  bool mentions(std::string_view part) const {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& l : lines_)
      if (l.second.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.second);
    return out;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_.size();
  }

private:
  mutable std::mutex m_;
  std::vector<std::pair<int, std::string>> lines_;
  int id_ = 0;
};

// The engine tests' colour portrait (512 x 512), scaled to w x h.
inline cv::Mat Portrait(int w, int h) {
  cv::Mat p = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  if (p.empty()) return p;
  cv::resize(p, p, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return p;
}

// A folder of its own under the temporary folder, removed with everything in it.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    static int n = 0;
    path = std::filesystem::temp_directory_path() /
           ("vmoseg_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str(const std::string& name) const { return (path / name).string(); }
};

}  // namespace segtest
