// PNG pictures of the listener's BGR frames with libpng itself: OpenCV's image-file module would
// bring GDAL, Poppler and the like into this small program (some 40 MB resident) for one encoder.
// (The video's JPEG frames come from the capture layer's encoder, avc::EncodeMjpeg.)
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace tessivo {

class PictureEncoder {
public:
  // 8-bit BGR frames only. False, reason in `why`, when the frame or the encoder refuses.
  static bool WritePng(const std::string& path, const cv::Mat& bgr, std::string* why);
};

}  // namespace tessivo
