// Reading an image file into a three-channel BGR picture.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vmo::ImageReader {

// Decodes the file as 8-bit BGR (grey and alpha files converted) into image; true when image
// then holds pixels. A file that cannot be read or decoded leaves image empty.
bool ReadImage(const char* path, cv::Mat& image);

}  // namespace vmo::ImageReader
