// ImageLogger: the process-wide channel that hands named debug images to registered callbacks.
#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ImageLoggerData.h"

class ImageLogger {
public:
  using Callback = std::function<void(ImageLoggerData&)>;
  using Prettifier = std::function<cv::Mat(const cv::Mat&)>;

  ImageLogger();
  ~ImageLogger();
  ImageLogger(const ImageLogger&) = delete;
  ImageLogger& operator=(const ImageLogger&) = delete;

  // Hands one record (this thread's camera id, level, name, the image's shared pixels) to every
  // callback in registration order, on the calling thread. A callback's exception, or the
  // bad_function_call of an empty one, leaves Log and skips the callbacks after it.
  void Log(int level, const std::string& name, const cv::Mat& image);
  // The same with a prettifier, run at most once per record when a callback asks for rPretty.
  void Log(int level, const std::string& name, const cv::Mat& image, Prettifier prettifier);

  // Appends a copy; may overlap logging from other threads (a record already on its way may miss it).
  void RegisterCallback(Callback callback);
  // The calling thread's camera id, shared by all loggers; 0 on a thread that never set one.
  void SetCamId(int id);
  // With no callback registered, logs one 1 x 1 placeholder named "ImageLogger" at level 0.
  void SafeInit();

private:
  std::shared_ptr<const std::vector<Callback>> callbacks() const;

  mutable std::mutex mutex_;
  // Replaced as a whole on registration, so Log iterates a list nobody changes under it.
  std::shared_ptr<const std::vector<Callback>> callbacks_;
};

extern ImageLogger gVmoImageLogger;
ImageLogger& GetImageLogger();
