// The global image logger, the per-thread camera id and the hand-out of records to callbacks.
#include "ImageLogger.h"

#include <utility>

#include "ImageLoggerDataImpl.h"

// The calling thread's camera id, shared by all loggers. Plain thread-local storage rather than a
// table keyed by thread id: a new thread that reuses a finished thread's id must still start at 0.
static thread_local int gCamId = 0;

ImageLogger gVmoImageLogger;

ImageLogger& GetImageLogger() { return gVmoImageLogger; }

ImageLogger::ImageLogger() : callbacks_(std::make_shared<const std::vector<Callback>>()) {}
ImageLogger::~ImageLogger() = default;

std::shared_ptr<const std::vector<ImageLogger::Callback>> ImageLogger::callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_;
}

void ImageLogger::Log(int level, const std::string& name, const cv::Mat& image) {
  Log(level, name, image, Prettifier());
}

void ImageLogger::Log(int level, const std::string& name, const cv::Mat& image, Prettifier prettifier) {
  ImageLoggerDataImpl record(gCamId, level, name, image, std::move(prettifier));
  const auto list = callbacks();
  for (const Callback& cb : *list) cb(record);
}

void ImageLogger::RegisterCallback(Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::make_shared<std::vector<Callback>>(*callbacks_);
  next->push_back(std::move(callback));
  callbacks_ = std::move(next);
}

void ImageLogger::SetCamId(int id) { gCamId = id; }

void ImageLogger::SafeInit() {
  if (!callbacks()->empty()) return;
  cv::Mat placeholder(1, 1, CV_8UC3);
  Log(0, "ImageLogger", placeholder);
}
