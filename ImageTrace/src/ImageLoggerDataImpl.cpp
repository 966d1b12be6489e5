// The logged record: a header sharing the caller's pixels and a lazily made pretty image.
#include "ImageLoggerDataImpl.h"

#include <utility>

ImageLoggerData::~ImageLoggerData() = default;

ImageLoggerDataImpl::ImageLoggerDataImpl(int camId, int level, const std::string& name, const cv::Mat& image,
                                         Prettifier prettifier)
    : camId_(camId), level_(level), name_(name), prettifier_(std::move(prettifier)), raw_(image) {}

cv::Mat& ImageLoggerDataImpl::rPretty() {
  if (!prettifier_) return raw_;
  if (pretty_.data && pretty_.total() != 0) return pretty_;
  // An empty result is not kept, so the next request tries again.
  pretty_ = prettifier_(raw_);
  return pretty_;
}
