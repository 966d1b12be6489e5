// Writing a picture to an image file whose format follows the file's extension.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vmo::ImageWriter {

// OpenCV's writer with default parameters; its result. An extension without an encoder, or an
// image the encoder refuses, throws cv::Exception.
bool WriteImage(const char* path, const cv::Mat& image);
// The same for a wide-character path, taken as Unicode and written as a UTF-8 file name. False
// for a null or unconvertible path, a failed encoding, or a file that cannot be written.
bool WriteImage(const wchar_t* path, const cv::Mat& image);

}  // namespace vmo::ImageWriter
