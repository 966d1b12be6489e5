// vmo::ImageReader over OpenCV's decoders.
#include "tools/image_reader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "utils/platform_report.h"

namespace vmo::ImageReader {

bool ReadImage(const char* path, cv::Mat& image) {
  try {
    image = cv::imread(path ? path : "", cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    // A malformed file is a failed read, not a failure of the caller.
    PLATFORM_ERROR("%s: %s", path ? path : "", e.what());
    image.release();
  }
  return image.data && !image.empty();
}

}  // namespace vmo::ImageReader
