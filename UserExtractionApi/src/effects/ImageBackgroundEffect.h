// Image background: the person over a picture of the user's choice, stretched to the picture size.
#pragma once

#include <string>

#include "effects/VmoEffect.h"

class ImageBackgroundEffect : public VmoEffect {
public:
  // Loads the image as 8-bit BGR from ResolvePath(path); null when it does not load or is empty.
  static std::unique_ptr<ImageBackgroundEffect> Create(const char* path);
  // An absolute path unchanged; a relative one joined to the running program's folder.
  static std::string ResolvePath(const std::string& path);

  int apply(const vmo::Frame& frame, cv::Mat picture) override;

private:
  explicit ImageBackgroundEffect(cv::Mat image) : image_(std::move(image)) {}

  cv::Mat image_;
  cv::Mat scaled_;  // image_ at the last picture size
};
