// vmo::VideoReaderIf over OpenCV's video capture (through the media companion library).
#include "tools/video_reader_if.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/media_calls.h"
#include "utils/platform_report.h"

namespace vmo {

class VideoReaderIf::Impl {
public:
  ~Impl() { Close(); }
  bool IsOpened() const { return video != nullptr; }
  void Close() {
    if (video) calls->closeVideo(video);
    video = nullptr;
  }
  bool Rewind() {
    std::string error;
    if (calls->rewindVideo(video, error)) return true;
    PLATFORM_ERROR("%s", error.c_str());
    return false;
  }

  const MediaCalls* calls = nullptr;  // set while a file is open
  void* video = nullptr;
  int framesRead = 0;
  int frameLimit = 0;
  std::mutex mutex;
};

namespace {
// The container's frame count is outside input: NaN, negative or huge values must not overflow.
int FrameLimitOf(double count) {
  if (!std::isfinite(count) || count <= 0) return 0;
  if (count >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(count);
}
}  // namespace

VideoReaderIf::VideoReaderIf(const char* path) : impl_(std::make_unique<Impl>()) {
  ResetVideoFile(path);
}

VideoReaderIf::~VideoReaderIf() { Release(); }

bool VideoReaderIf::ResetVideoFile(const char* path) {
  std::lock_guard<std::mutex> lk(impl_->mutex);
  impl_->framesRead = 0;
  impl_->frameLimit = 0;
  impl_->Close();
  if (!path) return false;
  // Only regular files: the capture would otherwise also take a camera device, a GStreamer
  // pipeline text or a USB camera scan for the path.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::string error;
  const MediaCalls* calls = LoadMediaCalls(&error);
  if (!calls) {
    PLATFORM_ERROR("%s: %s", path, error.c_str());
    return false;
  }
  double frames = 0;
  impl_->calls = calls;
  impl_->video = calls->openVideo(path, frames, error);
  if (!impl_->video) {
    if (!error.empty()) PLATFORM_ERROR("%s: %s", path, error.c_str());
    return false;
  }
  impl_->frameLimit = FrameLimitOf(frames);
  if (!impl_->Rewind()) {
    impl_->Close();
    impl_->frameLimit = 0;
    return false;
  }
  return true;
}

void VideoReaderIf::Reset() {
  std::lock_guard<std::mutex> lk(impl_->mutex);
  impl_->framesRead = 0;
  if (impl_->IsOpened()) impl_->Rewind();
}

void VideoReaderIf::Release() {
  // Waits for a read in progress instead of closing the capture under it.
  std::lock_guard<std::mutex> lk(impl_->mutex);
  impl_->Close();
  impl_->frameLimit = 0;
  impl_->framesRead = 0;
}

bool VideoReaderIf::GetNextFrame(cv::Mat& image) {
  const int rows = image.rows;
  const int cols = image.cols;
  std::unique_lock<std::mutex> lk(impl_->mutex, std::try_to_lock);
  if (!lk.owns_lock()) return false;  // busy: the caller asks again later
  if (!impl_->IsOpened()) return false;

  std::string error;
  auto read = [&] {
    if (impl_->calls->readVideo(impl_->video, image, error)) return true;
    PLATFORM_ERROR("%s", error.c_str());
    return false;
  };
  if (++impl_->framesRead >= impl_->frameLimit) {
    if (!impl_->Rewind()) return false;
    impl_->framesRead = 0;
  }
  if (!read()) return false;
  if (!image.data || image.empty()) {
    // The file ended before its stated frame count: start again and remember where it ended.
    if (!impl_->Rewind()) return false;
    impl_->frameLimit = impl_->framesRead;
    if (!read() || !image.data || image.empty()) return false;
  }
  if ((rows == image.rows && cols == image.cols) || rows <= 0 || cols <= 0) return true;
  try {
    cv::resize(image, image, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception& e) {
    PLATFORM_ERROR("%s", e.what());
    return false;
  }
  return true;
}

}  // namespace vmo
