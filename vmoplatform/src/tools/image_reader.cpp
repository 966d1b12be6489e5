// vmo::ImageReader over OpenCV's decoders (through the image-file companion library).
#include "tools/image_reader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/media_calls.h"
#include "utils/platform_report.h"

namespace vmo::ImageReader {

bool ReadImage(const char* path, cv::Mat& image) {
  std::string error;
  const ImageFileCalls* calls = LoadImageFileCalls(&error);
  // A malformed file is a failed read, not a failure of the caller.
  if (!calls || !calls->readImage(path ? path : "", cv::IMREAD_COLOR, image, error)) {
    PLATFORM_ERROR("%s: %s", path ? path : "", error.c_str());
    image.release();
  }
  return image.data && !image.empty();
}

}  // namespace vmo::ImageReader
