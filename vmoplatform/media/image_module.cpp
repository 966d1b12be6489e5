// The platform library's image-file companion: OpenCV's image-file calls behind a table.
#include <opencv2/imgcodecs.hpp>

#include "guarded.h"
#include "tools/media_calls.h"

namespace {

using vmo::media::Guarded;

// Puts OpenCV's image-file functions behind one static table. Reading and decoding return true
// whenever OpenCV does not throw, so data it cannot decode shows as an empty image, not as false.
bool ReadImage(const std::string& path, int flags, cv::Mat& image, std::string& error) {
  return Guarded(error, [&] {
    image = cv::imread(path, flags);
    return true;
  });
}

bool DecodeImage(const std::vector<uint8_t>& bytes, int flags, cv::Mat& image, std::string& error) {
  return Guarded(error, [&] {
    image = cv::imdecode(bytes, flags);
    return true;
  });
}

// There is no error text here: false is OpenCV's own answer, and its exceptions pass to the
// caller.
bool WriteImage(const std::string& path, const cv::Mat& image) { return cv::imwrite(path, image); }

bool EncodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes) {
  return cv::imencode(extension, image, bytes);
}

const vmo::ImageFileCalls kCalls = {ReadImage, DecodeImage, WriteImage, EncodeImage};

}  // namespace

extern "C" const vmo::ImageFileCalls* vmo_image_file_calls() { return &kCalls; }
