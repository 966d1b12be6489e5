// Camera frames (YUYV, MJPEG) to BGRA or BGR pictures, and back for in-memory test cameras.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "avcapture/capture_device.h"

namespace avc {

// Converts one frame; false, with `out` left as it was, when the frame is broken: too short for its
// size, not a JPEG, or a JPEG of another size than the frame claims.
bool ConvertToBgra(const RawFrame& frame, cv::Mat& out);
bool ConvertToBgr(const RawFrame& frame, cv::Mat& out);

// Packs a BGR picture (even width) as YUYV 4:2:2 with BT.601 limited-range levels, as cameras do.
bool EncodeYuyv(const cv::Mat& bgr, std::vector<uint8_t>& out);
bool EncodeMjpeg(const cv::Mat& bgr, std::vector<uint8_t>& out, int quality = 90);

// The same encoding for a stream of pictures: the library's state, its working memory and the
// output's room stay from one picture to the next, so pictures of a size met before are encoded
// without touching the heap. The bytes are EncodeMjpeg's.
class MjpegEncoder {
public:
  MjpegEncoder();
  ~MjpegEncoder();
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  // `out` becomes the picture's JPEG; false when it is not 8-bit BGR or cannot be encoded.
  bool encode(const cv::Mat& bgr, std::vector<uint8_t>& out, int quality = 90);

  struct State;

private:
  std::unique_ptr<State> s_;
};

}  // namespace avc
