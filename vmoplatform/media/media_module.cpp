// The platform library's media companion: OpenCV's window and video-file calls behind a table,
// each catching OpenCV's errors.
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <memory>

#include "guarded.h"
#include "tools/media_calls.h"

namespace {

using vmo::media::Guarded;

// Offers OpenCV's windows and video reading through a static table of functions, with an open
// video passed around as an untyped pointer. OpenVideo makes that pointer, RewindVideo and
// ReadVideo use it, and CloseVideo must be called once to free it. For the calls that go through
// Guarded, an exception becomes false with its text.
bool ShowImage(const std::string& window, const cv::Mat& image, std::string& error) {
  return Guarded(error, [&] {
    cv::imshow(window, image);
    return true;
  });
}

bool DestroyWindow(const std::string& window, std::string& error) {
  return Guarded(error, [&] {
    cv::destroyWindow(window);
    return true;
  });
}

bool WaitKey(int delayMs, int& key, std::string& error) {
  return Guarded(error, [&] {
    key = cv::waitKey(delayMs);
    return true;
  });
}

void* OpenVideo(const char* path, double& frameCount, std::string& error) {
  auto capture = std::make_unique<cv::VideoCapture>();
  const bool opened = Guarded(error, [&] {
    // Tries the backends in this order, passing over those this OpenCV lacks. If none opens the
    // file the result is null and `error` stays as it was, since nothing was thrown.
    for (const cv::VideoCaptureAPIs api : {cv::CAP_FFMPEG, cv::CAP_GSTREAMER, cv::CAP_OPENCV_MJPEG}) {
      if (!cv::videoio_registry::hasBackend(api)) continue;
      if (capture->open(path, api)) {
        frameCount = capture->get(cv::CAP_PROP_FRAME_COUNT);
        return true;
      }
    }
    return false;
  });
  return opened ? capture.release() : nullptr;
}

void CloseVideo(void* video) { delete static_cast<cv::VideoCapture*>(video); }

bool RewindVideo(void* video, std::string& error) {
  return Guarded(error, [&] {
    static_cast<cv::VideoCapture*>(video)->set(cv::CAP_PROP_POS_AVI_RATIO, 0);
    return true;
  });
}

bool ReadVideo(void* video, cv::Mat& image, std::string& error) {
  return Guarded(error, [&] {
    // The result of read() is not passed on: at the end of the video the call still returns true,
    // with an empty image.
    static_cast<cv::VideoCapture*>(video)->read(image);
    return true;
  });
}

const vmo::MediaCalls kCalls = {ShowImage, DestroyWindow, WaitKey, OpenVideo, CloseVideo, RewindVideo, ReadVideo};

}  // namespace

extern "C" const vmo::MediaCalls* vmo_media_calls() { return &kCalls; }
