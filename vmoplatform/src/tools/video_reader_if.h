// A video file as an endless source of frames, resized to the caller's size.
#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

namespace vmo {

class VideoReaderIf {
public:
  // Opens the file; a file that cannot be opened gives a reader whose reads all fail.
  explicit VideoReaderIf(const char* path);
  VideoReaderIf(const VideoReaderIf&) = delete;
  VideoReaderIf& operator=(const VideoReaderIf&) = delete;
  ~VideoReaderIf();

  // Switches to another file (closing the current one); whether it opened. Only regular files
  // are opened, with OpenCV's file back ends (FFmpeg, GStreamer, its own MJPEG reader).
  bool ResetVideoFile(const char* path);
  // Starts the current file again.
  void Reset();
  // Closes the file; later reads fail.
  void Release();
  // The next frame, the file starting over after its last one. The frame is resized to the size
  // image has on entry (an empty image takes the frame's own size). False when another call is
  // busy with the reader (image untouched; ask again) or no frame could be read.
  bool GetNextFrame(cv::Mat& image);

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo
