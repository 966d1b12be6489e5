// OpenCV's window, video-file and image-file modules, reached through two companion libraries
// beside the platform library that are loaded on first use. Those modules bring Qt, FFmpeg and
// GStreamer (windows and videos, some 25 MB resident) and GDAL, Poppler and their kind (image
// files, some 40 MB) into every process that links them, and only the debug renderer, the video
// reader and the image file tools need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vmo {

struct MediaCalls {
  // Each call catches OpenCV's errors: false, with their text in `error`.
  bool (*showImage)(const std::string& window, const cv::Mat& image, std::string& error);
  bool (*destroyWindow)(const std::string& window, std::string& error);
  bool (*waitKey)(int delayMs, int& key, std::string& error);
  // A video file through the first of OpenCV's file back ends (FFmpeg, GStreamer, its own MJPEG
  // reader) that opens it, with the container's frame count; null when none does.
  void* (*openVideo)(const char* path, double& frameCount, std::string& error);
  void (*closeVideo)(void* video);
  bool (*rewindVideo)(void* video, std::string& error);
  // True with an empty image at the end of the file.
  bool (*readVideo)(void* video, cv::Mat& image, std::string& error);
};

struct ImageFileCalls {
  // Image files (cv::imread and cv::imdecode flags); an empty image when they cannot be read.
  bool (*readImage)(const std::string& path, int flags, cv::Mat& image, std::string& error);
  bool (*decodeImage)(const std::vector<uint8_t>& bytes, int flags, cv::Mat& image, std::string& error);
  // These two let OpenCV's errors through (an unknown extension), as their callers expect.
  bool (*writeImage)(const std::string& path, const cv::Mat& image);
  bool (*encodeImage)(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes);
};

// A companion's calls; null (reason in `error`) when it cannot be loaded. Each is loaded once,
// from the platform library's own folder.
const MediaCalls* LoadMediaCalls(std::string* error = nullptr);
const ImageFileCalls* LoadImageFileCalls(std::string* error = nullptr);

}  // namespace vmo

// Each companion's one export.
extern "C" const vmo::MediaCalls* vmo_media_calls();
extern "C" const vmo::ImageFileCalls* vmo_image_file_calls();
