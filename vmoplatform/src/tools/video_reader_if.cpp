// vmo::VideoReaderIf over OpenCV's video capture.
#include "tools/video_reader_if.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "utils/platform_report.h"

namespace vmo {

class VideoReaderIf::Impl {
public:
  void Rewind() { capture.set(cv::CAP_PROP_POS_AVI_RATIO, 0); }

  cv::VideoCapture capture;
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
  impl_->capture.release();
  if (!path) return false;
  // Only regular files: the capture would otherwise also take a camera device, a GStreamer
  // pipeline text or a USB camera scan for the path.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  bool opened = false;
  try {
    for (const cv::VideoCaptureAPIs api : {cv::CAP_FFMPEG, cv::CAP_GSTREAMER, cv::CAP_OPENCV_MJPEG}) {
      if (!cv::videoio_registry::hasBackend(api)) continue;
      if ((opened = impl_->capture.open(path, api))) break;
    }
    if (opened) {
      impl_->frameLimit = FrameLimitOf(impl_->capture.get(cv::CAP_PROP_FRAME_COUNT));
      impl_->Rewind();
    }
  } catch (const cv::Exception& e) {
    PLATFORM_ERROR("%s: %s", path, e.what());
    impl_->capture.release();
    impl_->frameLimit = 0;
    opened = false;
  }
  return opened;
}

void VideoReaderIf::Reset() {
  std::lock_guard<std::mutex> lk(impl_->mutex);
  impl_->framesRead = 0;
  impl_->Rewind();
}

void VideoReaderIf::Release() {
  // Waits for a read in progress instead of closing the capture under it.
  std::lock_guard<std::mutex> lk(impl_->mutex);
  impl_->capture.release();
  impl_->frameLimit = 0;
  impl_->framesRead = 0;
}

bool VideoReaderIf::GetNextFrame(cv::Mat& image) {
  const int rows = image.rows;
  const int cols = image.cols;
  std::unique_lock<std::mutex> lk(impl_->mutex, std::try_to_lock);
  if (!lk.owns_lock()) return false;  // busy: the caller asks again later
  if (!impl_->capture.isOpened()) return false;

  try {
    if (++impl_->framesRead >= impl_->frameLimit) {
      impl_->Rewind();
      impl_->framesRead = 0;
    }
    impl_->capture.read(image);
    if (!image.data || image.empty()) {
      // The file ended before its stated frame count: start again and remember where it ended.
      impl_->Rewind();
      impl_->frameLimit = impl_->framesRead;
      impl_->capture.read(image);
      if (!image.data || image.empty()) return false;
    }
    if ((rows == image.rows && cols == image.cols) || rows <= 0 || cols <= 0) return true;
    cv::resize(image, image, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    return true;
  } catch (const cv::Exception& e) {
    PLATFORM_ERROR("%s", e.what());
    return false;
  }
}

}  // namespace vmo
