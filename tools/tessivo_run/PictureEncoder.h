// JPEG and PNG encoding of the listener's BGR frames with libjpeg and libpng themselves: OpenCV's
// image-file module would bring GDAL, Poppler and the like into this small program (some 40 MB
// resident) for two encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tessivo {

class PictureEncoder {
public:
  // 8-bit BGR frames only. False, reason in `why`, when the frame or the encoder refuses.
  static bool EncodeJpeg(const cv::Mat& bgr, int quality, std::vector<uint8_t>& out, std::string* why);
  static bool WritePng(const std::string& path, const cv::Mat& bgr, std::string* why);
};

}  // namespace tessivo
