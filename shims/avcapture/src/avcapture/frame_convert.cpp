// Frame conversion: YUYV and MJPEG to BGR(A) with OpenCV, sizes checked before any read.
#include "avcapture/frame_convert.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace avc {

namespace {

constexpr int kMaxDimension = 8192;

bool sizeOk(const RawFrame& f) {
  return f.data && f.width > 0 && f.height > 0 && f.width <= kMaxDimension && f.height <= kMaxDimension;
}

// A view of a YUYV frame after checking that every row it claims lies inside the buffer.
bool yuyvView(const RawFrame& f, cv::Mat& view) {
  if (!sizeOk(f) || f.width % 2 != 0) return false;
  const uint64_t rowBytes = uint64_t(f.width) * 2;
  const uint64_t stride = f.bytesPerLine > 0 ? uint64_t(f.bytesPerLine) : rowBytes;
  if (stride < rowBytes) return false;
  if (uint64_t(f.size) < stride * uint64_t(f.height - 1) + rowBytes) return false;
  view = cv::Mat(f.height, f.width, CV_8UC2, const_cast<uint8_t*>(f.data), size_t(stride));
  return true;
}

bool decodeJpeg(const RawFrame& f, cv::Mat& bgr) {
  if (!sizeOk(f) || f.size < 4 || f.size > (size_t(64) << 20)) return false;
  if (f.data[0] != 0xFF || f.data[1] != 0xD8) return false;
  try {
    cv::Mat encoded(1, int(f.size), CV_8UC1, const_cast<uint8_t*>(f.data));
    cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
    // A picture of another size would be cut or padded downstream: refuse it here.
    if (decoded.empty() || decoded.cols != f.width || decoded.rows != f.height) return false;
    bgr = decoded;
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

bool ConvertToBgra(const RawFrame& frame, cv::Mat& out) {
  if (frame.fourcc == kFourccYuyv) {
    cv::Mat view;
    if (!yuyvView(frame, view)) return false;
    cv::cvtColor(view, out, cv::COLOR_YUV2BGRA_YUYV);
    return true;
  }
  if (frame.fourcc == kFourccMjpeg || frame.fourcc == kFourccJpeg) {
    cv::Mat bgr;
    if (!decodeJpeg(frame, bgr)) return false;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    return true;
  }
  return false;
}

bool ConvertToBgr(const RawFrame& frame, cv::Mat& out) {
  if (frame.fourcc == kFourccYuyv) {
    cv::Mat view;
    if (!yuyvView(frame, view)) return false;
    cv::cvtColor(view, out, cv::COLOR_YUV2BGR_YUYV);
    return true;
  }
  if (frame.fourcc == kFourccMjpeg || frame.fourcc == kFourccJpeg) {
    cv::Mat bgr;
    if (!decodeJpeg(frame, bgr)) return false;
    out = bgr;
    return true;
  }
  return false;
}

bool EncodeYuyv(const cv::Mat& bgr, std::vector<uint8_t>& out) {
  if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols % 2 || bgr.rows % 2) return false;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  const uint8_t* y = i420.ptr<uint8_t>(0);
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w / 2) * (h / 2);
  out.resize(size_t(w) * h * 2);
  for (int r = 0; r < h; ++r) {
    uint8_t* d = out.data() + size_t(r) * w * 2;
    const uint8_t* yr = y + size_t(r) * w;
    const uint8_t* ur = u + size_t(r / 2) * (w / 2);
    const uint8_t* vr = v + size_t(r / 2) * (w / 2);
    for (int c = 0; c < w; c += 2) {
      d[c * 2 + 0] = yr[c];
      d[c * 2 + 1] = ur[c / 2];
      d[c * 2 + 2] = yr[c + 1];
      d[c * 2 + 3] = vr[c / 2];
    }
  }
  return true;
}

bool EncodeMjpeg(const cv::Mat& bgr, std::vector<uint8_t>& out, int quality) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return false;
  return cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, quality});
}

}  // namespace avc
