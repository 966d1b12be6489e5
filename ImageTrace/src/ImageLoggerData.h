// ImageLoggerData: the record a published debug image reaches each callback as.
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

class ImageLoggerData {
public:
  // Camera id of the thread that logged.
  virtual int Id() = 0;
  virtual int Level() = 0;
  virtual std::string Name() = 0;
  // The caller's image; its pixels are shared, not copied.
  virtual cv::Mat& rRaw() = 0;
  // The prettified image, computed at most once per record; the raw image when there is no prettifier.
  virtual cv::Mat& rPretty() = 0;
  virtual ~ImageLoggerData();
};
