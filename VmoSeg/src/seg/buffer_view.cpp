// Checked in-place views of caller buffers.
#include "seg/buffer_view.h"

#include "vmolog.h"

namespace vmoseg {

namespace {
vmo::logapi::Logger gBufferViewLog("VmoSeg");
}

bool CheckedView(const VmoSegBuf* b, int64_t rows, int64_t cols, int channels, const char* function,
                 const char* role, cv::Mat& view) {
  if (!b) {
    VMOLOG(gBufferViewLog, 4, "ERROR: " << function << ": no " << role << " buffer");
    return false;
  }
  // Rows may exceed kMaxSide because an NV21 buffer counts its chroma rows as well. The sides are
  // bounded before the 64-bit product is formed, so it cannot overflow.
  const bool sizeOk = rows > 0 && cols > 0 && rows <= 3 * int64_t(kMaxSide) && cols <= kMaxSide && channels >= 1 &&
                      channels <= 4 && rows * cols * channels <= kMaxBufferBytes;
  if (!b->data || !sizeOk) {
    VMOLOG(gBufferViewLog, 4, "ERROR: " << function << ": unusable " << role << " buffer (" << cols << "x" << rows << "x"
                              << channels << ", data " << (b->data ? "set" : "null") << ")");
    return false;
  }
  // The limits above also make the casts to int lossless.
  view = cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC(channels), b->data);
  return true;
}

bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  const auto a0 = reinterpret_cast<uintptr_t>(a.data);
  const auto b0 = reinterpret_cast<uintptr_t>(b.data);
  // The end is exclusive, so buffers that merely touch do not overlap. The length assumes rows
  // back to back, as CheckedView makes them.
  const uintptr_t a1 = a0 + a.total() * a.elemSize();
  const uintptr_t b1 = b0 + b.total() * b.elemSize();
  return a0 < b1 && b0 < a1;
}

}  // namespace vmoseg
