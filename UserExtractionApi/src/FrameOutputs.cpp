// FrameOutputs: the copy, placement, fade and composition rules of the frame output functions.
#include "FrameOutputs.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "frames/VmoFrame3D.h"
#include "utils/het_mem.h"
#include "utils/smart_resize.h"

namespace vmo::outputs {
namespace {

// Accepts the record for `channels` channels of `bytesPerChannel` bytes: no negative size, no
// null data with an area, no buffer beyond the image buffer's own cap.
bool Accept(const VmoImage& out, int channels, int bytesPerChannel = 1) {
  // The byte product cannot wrap in 64 bits: both sides stay below 2^31 and the callers here ask
  // for at most 4 bytes per pixel, so the largest value is just under 2^64.
  if (out.channels != channels || out.width < 0 || out.height < 0) return false;
  const uint64_t bytes = uint64_t(out.width) * uint64_t(out.height) * uint64_t(channels) * uint64_t(bytesPerChannel);
  if (bytes > HetMem::kMaxBytes) return false;
  return out.data != nullptr || bytes == 0;
}

double ClampedFade(double fade) {
  // std::clamp hands a NaN straight back, and turning that into an integer weight later would be
  // undefined, so NaN counts as fully faded out.
  if (std::isnan(fade)) return 0.0;
  return std::clamp(fade, 0.0, 1.0);
}

// The shrunk copies of the placement step, kept per thread so steady output allocates nothing.
struct ShrinkBuffers {
  cv::Mat colour;
  cv::Mat alpha;
};
ShrinkBuffers& Shrink() {
  thread_local ShrinkBuffers buffers;
  return buffers;
}

// The source and alpha as placed (shrunk when the placement asks for it).
void PlacedSources(const cv::Mat& src, const cv::Mat& alpha, const Placement& p, cv::Mat& outSrc, cv::Mat& outAlpha) {
  // Without shrinking, the results are headers on the frame's own pixels, so callers must treat
  // them as read-only. With shrinking they point into this thread's buffers and hold until the
  // next shrinking call on the same thread. Callers test Placement::empty() first, because
  // cv::resize rejects a zero target size.
  if (!p.shrink) {
    outSrc = src;
    outAlpha = alpha;
    return;
  }
  ShrinkBuffers& b = Shrink();
  cv::resize(src, b.colour, cv::Size(p.w, p.h), 0, 0, cv::INTER_LINEAR);
  outSrc = b.colour;
  if (!alpha.empty()) {
    cv::resize(alpha, b.alpha, cv::Size(p.w, p.h), 0, 0, cv::INTER_LINEAR);
    outAlpha = b.alpha;
  } else {
    outAlpha = cv::Mat();
  }
}

bool Bgr(const cv::Mat& m) { return !m.empty() && m.type() == CV_8UC3; }
bool Gray(const cv::Mat& m) { return !m.empty() && m.type() == CV_8UC1; }

// Interleaves one row of BGR and alpha (scaled by the alpha table unless it is the identity).
void InterleaveRow(const uint8_t* bgr, const uint8_t* a, uint8_t* dst, int n, bool rgba,
                   const std::array<uint8_t, 256>* alphaLut) {
  // The vector loop handles blocks of 16 pixels when no table is given, and the scalar loop below
  // finishes the rest. With n = 20, 16 pixels go through the first and 4 through the second; with
  // a table, x is still 0 there and the whole row is scalar.
  int x = 0;
#if CV_SIMD128
  if (!alphaLut) {
    for (; x + 16 <= n; x += 16) {
      cv::v_uint8x16 b, g, r;
      cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
      const cv::v_uint8x16 av = cv::v_load(a + x);
      if (rgba) {
        cv::v_store_interleave(dst + 4 * x, r, g, b, av);
      } else {
        cv::v_store_interleave(dst + 4 * x, b, g, r, av);
      }
    }
  }
#endif
  for (; x < n; ++x) {
    const uint8_t* s = bgr + 3 * x;
    uint8_t* d = dst + 4 * x;
    d[0] = rgba ? s[2] : s[0];
    d[1] = s[1];
    d[2] = rgba ? s[0] : s[2];
    d[3] = alphaLut ? (*alphaLut)[a[x]] : a[x];
  }
}

}  // namespace

Placement Place(int sw, int sh, int W, int H, int32_t userShift) {
  Placement p;
  p.w = sw;
  p.h = sh;
  // Shrinking keeps the aspect ratio and rounds the height down: 1280 x 720 into a width of 640
  // gives 640 x 360. A very flat source can reach height 0, which the last check turns into an
  // empty placement.
  if (W < sw) {
    p.shrink = true;
    p.w = W;
    p.h = static_cast<int>(int64_t(sh) * W / sw);
  }
  p.dx = (W - p.w) / 2;
  // Bottom alignment makes dy negative when the picture is taller than the output, so the top is
  // cropped. A height of 360 in an output of 300 gives dy = -60 and source rows 60 to 359.
  p.dy = H - p.h;
  // A shift of -1 keeps the centred position. Otherwise 120 puts the picture at the left edge, 320
  // centres it and 520 puts it at the right edge: with W = 1280 and w = 640 these give dx 0, 320
  // and 640. A picture as wide as the output does not move, since W - p.w is 0.
  if (userShift != -1 && H > 0 && static_cast<double>(W) / H > 1.33) {
    // Any shift beyond the output's own width places nothing; keep the sum in range.
    const int64_t dx = (int64_t(userShift) - 120) * (W - p.w) / 400;
    p.dx = static_cast<int>(std::clamp<int64_t>(dx, -(int64_t(1) << 30), int64_t(1) << 30));
  }
  p.x0 = std::max(0, -p.dx);
  // The subtraction is done in 64 bits because dx can be as low as -2^30. A picture pushed wholly
  // outside ends with x1 <= x0, which empty() reports.
  p.x1 = static_cast<int>(std::min<int64_t>(int64_t(W) - p.dx, p.w));
  p.y0 = std::max(0, -p.dy);
  p.y1 = static_cast<int>(std::min<int64_t>(int64_t(H) - p.dy, p.h));
  if (p.w <= 0 || p.h <= 0) p.x1 = p.x0;  // nothing left to place
  return p;
}

int Segmented(const Frame& frame, const VmoImage& out) {
  const cv::Mat& c = frame.colorOut.Mat();
  const cv::Mat& a = frame.alphaOut.Mat();
  if (!Accept(out, 4) || !Bgr(c) || !Gray(a) || a.size() != c.size()) return -1;
  if (out.width != c.cols || out.height != c.rows) return -1;
  // Rows are addressed one by one because the Mats may have padding at the row ends, while the
  // output is tightly packed at 4 bytes per pixel.
  for (int y = 0; y < c.rows; ++y) {
    InterleaveRow(c.ptr<uint8_t>(y), a.ptr<uint8_t>(y), out.data + size_t(y) * c.cols * 4, c.cols, false, nullptr);
  }
  return 0;
}

int Unsegmented(const Frame& frame, const VmoImage& out) {
  if (!Accept(out, 3)) return -1;
  const cv::Mat raw = frame.CalcRawRoi();
  if (!Bgr(raw) || out.width != raw.cols || out.height != raw.rows) return -1;
  // This header wraps the caller's memory. copyTo writes into it because size and type already
  // match; on a mismatch it would allocate a new Mat and leave the caller's buffer untouched, so
  // the size check must come first.
  cv::Mat dst(out.height, out.width, CV_8UC3, out.data);
  raw.copyTo(dst);
  return 0;
}

int UnsegmentedIr(const Frame& frame, const VmoImage& out) {
  const auto* f3 = dynamic_cast<const Frame3D*>(&frame);
  // Infrared exists on Frame3D alone, so other frame kinds are refused. The 2 passed to Accept
  // makes the size limit count 16-bit pixels.
  if (!f3 || !Accept(out, 1, 2)) return -1;
  const cv::Mat& ir = f3->infrared.Mat();
  if (ir.empty() || ir.type() != CV_16SC1 || out.width != ir.cols || out.height != ir.rows) return -1;
  cv::Mat dst(out.height, out.width, CV_16SC1, out.data);
  ir.copyTo(dst);
  return 0;
}

int EnhancedComposited(const Frame& frame, const VmoImage& out) {
  const cv::Mat& c = frame.colorOut.Mat();
  const cv::Mat& a = frame.alphaOut.Mat();
  // Alpha may be missing here, unlike in Segmented: the call then succeeds with just the
  // background or black. An alpha that is present must match the colour picture in size.
  if (!Accept(out, 3) || !Bgr(c) || (!a.empty() && (!Gray(a) || a.size() != c.size()))) return -1;
  const int W = out.width, H = out.height;
  if (W == 0 || H == 0) return 0;

  // Prefill: the background letterboxed into the whole output, or black.
  const cv::Mat& bg = frame.background.Mat();
  bool filled = false;
  if (!bg.empty() && bg.type() == CV_8UC3) {
    SmartResize resizer;
    // The resizer receives a bare pointer without a row stride, so a background with padded rows
    // is first cloned into packed memory.
    if (bg.isContinuous()) {
      filled = resizer.Resize(bg.data, bg.cols, bg.rows, out.data, W, H, 3);
    } else {
      const cv::Mat packed = bg.clone();
      filled = resizer.Resize(packed.data, packed.cols, packed.rows, out.data, W, H, 3);
    }
  }
  if (!filled) std::memset(out.data, 0, size_t(W) * H * 3);

  const Placement p = Place(c.cols, c.rows, W, H, frame.userShift);
  if (p.empty() || a.empty()) return 0;
  cv::Mat src, alpha;
  PlacedSources(c, a, p, src, alpha);

  // The weights are never negative (alpha x k <= 65535), so the division is an unsigned shift.
  const uint32_t k = static_cast<uint32_t>(ClampedFade(frame.fadingValue) * 65536.0 / 255.0);
  std::array<uint32_t, 256> ws{};
  for (uint32_t v = 0; v < 256; ++v) ws[v] = v * k;
  for (int y = p.y0; y < p.y1; ++y) {
    const uint8_t* s = src.ptr<uint8_t>(y);
    const uint8_t* al = alpha.ptr<uint8_t>(y);
    uint8_t* o = out.data + (size_t(y + p.dy) * W + p.dx) * 3;
    for (int x = p.x0; x < p.x1; ++x) {
      const uint8_t av = al[x];
      if (av == 0) continue;
      const uint32_t wsrc = ws[av];
      const uint32_t wout = 65536u - wsrc;
      uint8_t* d = o + 3 * x;
      const uint8_t* c = s + 3 * x;
      d[0] = static_cast<uint8_t>((d[0] * wout + c[0] * wsrc) >> 16);
      d[1] = static_cast<uint8_t>((d[1] * wout + c[1] * wsrc) >> 16);
      d[2] = static_cast<uint8_t>((d[2] * wout + c[2] * wsrc) >> 16);
    }
  }
  return 0;
}

int EnhancedSegmented(const Frame& frame, const VmoImage& out, bool rgba) {
  const cv::Mat& c = frame.colorOut.Mat();
  const cv::Mat& a = frame.alphaOut.Mat();
  if (!Accept(out, 4) || !Bgr(c) || !Gray(a) || a.size() != c.size()) return -1;
  const int W = out.width, H = out.height;
  if (W == 0 || H == 0) return 0;
  // Clearing can be skipped when the picture covers the whole output: at equal width dx is 0
  // whatever the shift, and with enough rows the bottom alignment leaves no gap at the top.
  if (!(W == c.cols && H <= c.rows)) std::memset(out.data, 0, size_t(W) * H * 4);

  const Placement p = Place(c.cols, c.rows, W, H, frame.userShift);
  if (p.empty()) return 0;
  cv::Mat src, alpha;
  PlacedSources(c, a, p, src, alpha);

  // The fade scales alpha and leaves the colour bytes unchanged. At 0.5, k is 512 and alpha 200
  // becomes 100. At exactly 1024 the table would be the identity, so a null pointer is passed and
  // the vector path can run.
  const int32_t k = static_cast<int32_t>(ClampedFade(frame.fadingValue) * 1024.0);
  std::array<uint8_t, 256> lut{};
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>((v * k) >> 10);
  const std::array<uint8_t, 256>* scale = k == 1024 ? nullptr : &lut;
  for (int y = p.y0; y < p.y1; ++y) {
    InterleaveRow(src.ptr<uint8_t>(y) + 3 * p.x0, alpha.ptr<uint8_t>(y) + p.x0,
                  out.data + (size_t(y + p.dy) * W + p.dx + p.x0) * 4, p.x1 - p.x0, rgba, scale);
  }
  return 0;
}

int EnhancedUnsegmented(const Frame& frame, const VmoImage& out) {
  if (!Accept(out, 3)) return -1;
  const cv::Mat raw = frame.CalcRawRoi();
  if (!Bgr(raw)) return -1;
  const int W = out.width, H = out.height;
  if (W == 0 || H == 0) return 0;
  if (!(W == raw.cols && H <= raw.rows)) std::memset(out.data, 0, size_t(W) * H * 3);

  const Placement p = Place(raw.cols, raw.rows, W, H, frame.userShift);
  if (p.empty()) return 0;
  cv::Mat src, alpha;
  PlacedSources(raw, cv::Mat(), p, src, alpha);
  const size_t rowBytes = size_t(p.x1 - p.x0) * 3;
  // The flat copy needs both sides to have a stride of exactly W * 3 bytes; a shifted, clipped or
  // padded picture takes the row loop instead.
  if (p.dx == 0 && p.x0 == 0 && p.x1 == W && src.isContinuous() && src.cols == W) {
    // Whole rows on both sides: one flat copy.
    std::memcpy(out.data + size_t(p.y0 + p.dy) * W * 3, src.ptr<uint8_t>(p.y0), rowBytes * (p.y1 - p.y0));
    return 0;
  }
  for (int y = p.y0; y < p.y1; ++y) {
    std::memcpy(out.data + (size_t(y + p.dy) * W + p.dx + p.x0) * 3, src.ptr<uint8_t>(y) + 3 * p.x0, rowBytes);
  }
  return 0;
}

int32_t FeedbackFlags(const Frame& frame) {
  if (!frame.feedback) return 0;
  const FeedbackRecord& f = *frame.feedback;
  // Any nonzero byte counts as set, and the bit order does not follow the numbers in the field
  // names. With just lowLight and flag1 set the result is 2 + 64 = 66.
  auto bit = [](uint8_t v, int n) { return v ? (1 << n) : 0; };
  return bit(f.flag13, 0) | bit(f.lowLight, 1) | bit(f.flag15, 2) | bit(f.flag16, 3) | bit(f.flag17, 4) |
         bit(f.flag2, 5) | bit(f.flag1, 6);
}

float FeedbackValue(const Frame& frame, int32_t type) {
  // A missing record and an unknown type both give -1.0f, so a caller cannot tell them apart.
  if (!frame.feedback) return -1.0f;
  if (type == 1) return frame.feedback->value1;
  if (type == 2) return frame.feedback->value2;
  return -1.0f;
}

}  // namespace vmo::outputs
