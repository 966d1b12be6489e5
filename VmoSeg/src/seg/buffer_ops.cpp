// Copy, transpose, flip and colour conversion of caller buffers, sizes checked before any write.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "seg/buffer_view.h"
#include "seg/seg_guard.h"
#include "vmo_seg.h"

namespace {

vmo::logapi::Logger gBufferOpsLog("VmoSeg");

// Null gives 0, which matches no conversion and no valid view, so callers need no null test of
// their own.
int ChannelsOf(const VmoSegBuf* b) { return b ? b->channels : 0; }

// Views src with its own channel count and dst as dst_w x dst_h with `dst_channels`; false (logged)
// when either record is unusable or dst's record does not give that size.
bool Views(const char* fn, const VmoSegBuf* src, VmoSegBuf* dst, int64_t dst_w, int64_t dst_h, int dst_channels,
           cv::Mat& s, cv::Mat& d) {
  // The arguments are evaluated before CheckedView can test src, hence the null tests in them.
  if (!vmoseg::CheckedView(src, src ? src->height : 0, src ? src->width : 0, ChannelsOf(src), fn, "source", s))
    return false;
  // A null destination passes this test on purpose: CheckedView below reports it.
  if (dst && (dst->width != dst_w || dst->height != dst_h)) {
    VMOLOG(gBufferOpsLog, 4, "ERROR: " << fn << ": destination is " << dst->width << "x" << dst->height << ", needs " << dst_w
                              << "x" << dst_h);
    return false;
  }
  if (!vmoseg::CheckedView(dst, dst_h, dst_w, dst_channels, fn, "destination", d)) return false;
  if (vmoseg::Overlaps(s, d)) s = s.clone();  // shared memory: read from a copy
  return true;
}

// Converts an NV21 buffer whose record height counts the chroma rows too: a 640x480 picture
// arrives as 640x720. Any failed check is logged and leaves the destination unwritten.
void Yuv2Rgb(const char* fn, const VmoSegBuf* src, VmoSegBuf* dst, int channels, int code) {
  cv::Mat s, d;
  if (!vmoseg::CheckedView(src, src ? src->height : 0, src ? src->width : 0, 1, fn, "source", s)) return;
  // The chroma adds half as many rows as the luma, so the total is three halves of the picture's
  // height; an even width lets each pair of columns share one chroma pair.
  if (s.rows % 3 != 0 || s.cols % 2 != 0) {
    VMOLOG(gBufferOpsLog, 4,
           "ERROR: " << fn << ": an NV21 buffer needs a row count that is a multiple of 3 and an even width, not "
                     << s.cols << "x" << s.rows);
    return;
  }
  // Two thirds of the rows are luma: 720 rows give a picture 480 high.
  const int64_t height = int64_t(s.rows) * 2 / 3;
  if (dst && (dst->width != s.cols || dst->height != height)) {
    VMOLOG(gBufferOpsLog, 4, "ERROR: " << fn << ": destination is " << dst->width << "x" << dst->height << ", needs " << s.cols
                              << "x" << height);
    return;
  }
  if (!vmoseg::CheckedView(dst, height, s.cols, channels, fn, "destination", d)) return;
  if (vmoseg::Overlaps(s, d)) s = s.clone();
  // The destination view already has the size and type this conversion produces, so OpenCV writes
  // into the caller's memory and does not allocate.
  cv::cvtColor(s, d, code);
}

// The conversion for a channel pair, or -1 when the pair has none; `same` is equal order codes.
int ConversionCode(int sc, int dc, bool same, bool srcBgr) {
  // A grey value is repeated in each colour channel, so the order codes make no difference here.
  if (sc == 1 && dc == 3) return cv::COLOR_GRAY2BGR;
  if (sc == 1 && dc == 4) return cv::COLOR_GRAY2BGRA;
  // Red and blue carry different weights in grey, so the source order matters, while a grey
  // destination has none.
  if (sc == 3 && dc == 1) return srcBgr ? cv::COLOR_BGR2GRAY : cv::COLOR_RGB2GRAY;
  if (sc == 4 && dc == 1) return srcBgr ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY;
  // Swapping the first and third channels is the same operation in both directions, so this code
  // also serves RGB to BGR. Equal orders give -1 because ConvertColor copies in that case.
  if (sc == 3 && dc == 3 && !same) return cv::COLOR_BGR2RGB;
  if (sc == 3 && dc == 4) return same ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2RGBA;
  if (sc == 4 && dc == 3) return same ? cv::COLOR_BGRA2BGR : cv::COLOR_BGRA2RGB;
  if (sc == 4 && dc == 4 && !same) return cv::COLOR_BGRA2RGBA;
  return -1;
}

// Order 0 is BGR and 1 is RGB. An equal order and channel count is a plain copy; every other pair
// needs a conversion code.
int32_t ConvertColor(const VmoSegBuf* src, uint32_t src_order, VmoSegBuf* dst, int32_t dst_order) {
  if (src_order > 1 || dst_order < 0 || dst_order > 1) {
    VMOLOG(gBufferOpsLog, 4, "Only support BGR and RGB");
    return -1;
  }
  const bool same = src_order == static_cast<uint32_t>(dst_order);
  const int sc = ChannelsOf(src), dc = ChannelsOf(dst);
  // Pairs without a conversion, such as 2 to 3 channels, are refused before any view is made. The
  // copy case must be let through, since ConversionCode knows no code for it.
  if (!(same && sc == dc) && ConversionCode(sc, dc, same, src_order == 0) < 0) return -1;
  cv::Mat s, d;
  if (!Views("vmo_seg_convert_color", src, dst, src ? src->width : 0, src ? src->height : 0, dc, s, d)) return -1;
  if (same && sc == dc) s.copyTo(d);
  else cv::cvtColor(s, d, ConversionCode(sc, dc, same, src_order == 0));
  return 0;
}

}  // namespace

void vmo_seg_copy(const VmoSegBuf* src, VmoSegBuf* dst) {
  vmoseg::GuardedVoid("vmo_seg_copy", [&] {
    cv::Mat s, d;
    // Views must succeed before anything is written; on false the destination keeps its contents.
    if (Views("vmo_seg_copy", src, dst, src ? src->width : 0, src ? src->height : 0, ChannelsOf(src), s, d))
      s.copyTo(d);
  });
}

void vmo_seg_transpose(const VmoSegBuf* src, VmoSegBuf* dst) {
  vmoseg::GuardedVoid("vmo_seg_transpose", [&] {
    cv::Mat s, d;
    // Height and width are swapped for the destination: a 640x480 source needs one of 480x640.
    if (!Views("vmo_seg_transpose", src, dst, src ? src->height : 0, src ? src->width : 0, ChannelsOf(src), s, d))
      return;
    cv::transpose(s, d);
  });
}

void vmo_seg_flip(const VmoSegBuf* src, int32_t flip_code, VmoSegBuf* dst) {
  vmoseg::GuardedVoid("vmo_seg_flip", [&] {
    cv::Mat s, d;
    if (!Views("vmo_seg_flip", src, dst, src ? src->width : 0, src ? src->height : 0, ChannelsOf(src), s, d)) return;
    // OpenCV reads only the sign of the code: 0 turns the picture upside down, a positive value
    // mirrors left and right, a negative one does both.
    cv::flip(s, d, flip_code);
  });
}

void vmo_seg_convert_yuv2rgb(const VmoSegBuf* src, VmoSegBuf* dst) {
  vmoseg::GuardedVoid("vmo_seg_convert_yuv2rgb",
                      [&] { Yuv2Rgb("vmo_seg_convert_yuv2rgb", src, dst, 3, cv::COLOR_YUV2RGB_NV21); });
}

void vmo_seg_convert_yuv2rgba(const VmoSegBuf* src, VmoSegBuf* dst) {
  vmoseg::GuardedVoid("vmo_seg_convert_yuv2rgba",
                      [&] { Yuv2Rgb("vmo_seg_convert_yuv2rgba", src, dst, 4, cv::COLOR_YUV2RGBA_NV21); });
}

extern "C" int32_t vmo_seg_convert_color(const VmoSegBuf* src, uint32_t src_order, VmoSegBuf* dst,
                                         int32_t dst_order) {
  return vmoseg::Guarded("vmo_seg_convert_color", -1, [&] { return ConvertColor(src, src_order, dst, dst_order); });
}
