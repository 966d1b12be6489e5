// ImageLoggerDataImpl: the record Log builds on the logging thread's stack.
#pragma once

#include <functional>
#include <string>

#include "ImageLoggerData.h"

// Carries one log call's values to the callbacks, which receive the same object in turn, so what
// one changes through rRaw is what later ones see.
class ImageLoggerDataImpl : public ImageLoggerData {
public:
  using Prettifier = std::function<cv::Mat(const cv::Mat&)>;

  ImageLoggerDataImpl(int camId, int level, const std::string& name, const cv::Mat& image, Prettifier prettifier);

  int Id() override { return camId_; }
  int Level() override { return level_; }
  std::string Name() override { return name_; }
  cv::Mat& rRaw() override { return raw_; }
  cv::Mat& rPretty() override;

private:
  int camId_;
  int level_;
  std::string name_;
  Prettifier prettifier_;
  cv::Mat raw_;
  // Stays empty until rPretty gets a non-empty result from the prettifier.
  cv::Mat pretty_;
};
