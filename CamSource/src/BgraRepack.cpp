// BGRA to packed BGR: alpha dropped, the source's row padding skipped.
#include "BgraRepack.h"

#include <opencv2/imgproc.hpp>

#include "avcapture/capture_session.h"

namespace {
constexpr int kMaxDimension = 8192;
}

bool RepackBgraToBgr(const avc::SampleBuffer& s, uint8_t* out, size_t capacity) {
  if (!s.baseAddress || !out || s.width <= 0 || s.height <= 0 || s.width > kMaxDimension || s.height > kMaxDimension)
    return false;
  const size_t rowIn = size_t(s.width) * 4;
  if (s.bytesPerRow < rowIn) return false;
  if (capacity < size_t(s.width) * size_t(s.height) * 3) return false;
  const cv::Mat src(s.height, s.width, CV_8UC4, const_cast<uint8_t*>(s.baseAddress), s.bytesPerRow);
  cv::Mat dst(s.height, s.width, CV_8UC3, out);
  cv::cvtColor(src, dst, cv::COLOR_BGRA2BGR);
  return true;
}
