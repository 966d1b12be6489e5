// Background blur and background overlay, in packed and YUV layouts.
#include <opencv2/imgproc.hpp>
#include <tbb/task_group.h>

#include <cstdio>
#include <cstring>

#include "effects/effect_kernels.h"
#include "seg/seg_guard.h"

namespace {

// Blur of `src` and smoothing of `alpha` side by side.
void blurAndSmooth(const cv::Mat& src, int k, const cv::Mat& alpha, int m, cv::Mat& blurred, cv::Mat& smoothed) {
  // Each task writes only its own result, and both capture by reference, so wait() must come
  // before the return and before either result is read.
  tbb::task_group g;
  g.run([&] { blurred = vmoseg::quarter_blur(src, k); });
  g.run([&] { smoothed = vmoseg::smooth_alpha(alpha, m); });
  g.wait();
}

// In these layouts a full-size luma plane of one byte a pixel comes first and the chroma follows
// it, so callers treat the two parts separately.
bool isYuv420(int type) { return type == COLOR_SPACE_NV21 || type == COLOR_SPACE_NV12 || type == COLOR_SPACE_I420; }

}  // namespace

// Keeps the picture where the smoothed alpha is high and fades to its blurred copy where it is
// low. The output's fourth channel is 255 throughout, not the alpha.
static int32_t vmo_seg_blur_effect_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  if (!vmoseg::sameSize(alpha, image) || !vmoseg::sameSize(image, out)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat in = vmoseg::view(*image, CV_8UC3);
  cv::Mat o = vmoseg::view(*out, CV_8UC4);
  cv::Mat blurred, smoothed;
  // The colour kernel of 5 acts on the quarter-size picture, so it spans about 20 pixels of the
  // original; the alpha kernel of 15 acts at full size.
  blurAndSmooth(in, 5, a, 15, blurred, smoothed);
  vmoseg::blend_rgba_rows(in, blurred, smoothed, o, in.cols, true);
  return 0;
}

// Blurs in the picture's own layout, with strength setting the colour kernel. Only luma is blurred
// for the YUV layouts; their chroma reaches the output unchanged.
static int32_t vmo_seg_blur_effect_colorspace_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* in, VmoSegBuf* out,
                                       ColorSpaceType type, int32_t strength) {
  if (type < COLOR_SPACE_BGR || type > COLOR_SPACE_YUY2) return -1;
  if (!vmoseg::sameSize(alpha, in) || !vmoseg::sameSize(in, out)) return -1;
  const int k = vmoseg::blur_kernel_size(strength);
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat blurred, smoothed;
  if (type == COLOR_SPACE_YUY2) {
    // A YUY2 pixel is viewed as two channels, luma and one chroma byte, so the blur never mixes
    // the two. The blurred chroma is then ignored by the blend.
    cv::Mat iv = vmoseg::view(*in, CV_8UC2);
    blurAndSmooth(iv, k, a, 7, blurred, smoothed);
    vmoseg::blend_yuy2_luma_rows(in->data, blurred.ptr<uint8_t>(), smoothed.ptr<uint8_t>(), out->data, in->width,
                                 in->height);
    return 0;
  }
  cv::Mat iv, ov;
  if (isYuv420(type)) {
    const size_t luma = size_t(in->width) * in->height;
    // The chroma takes half as many bytes as the luma: 640x480 has 307200 luma bytes and 153600
    // chroma bytes after them. An in-place call skips the copy, since memcpy must not be given
    // overlapping ranges.
    if (in->data != out->data) std::memcpy(out->data + luma, in->data + luma, luma / 2);
    // The height in the record counts luma rows only, so this view ends where the chroma begins.
    iv = vmoseg::view(*in, CV_8UC1);
    ov = vmoseg::view(*out, CV_8UC1);
  } else {
    iv = vmoseg::view(*in, CV_8UC3);
    ov = vmoseg::view(*out, CV_8UC3);
  }
  blurAndSmooth(iv, k, a, 7, blurred, smoothed);
  vmoseg::blend_rows(iv, blurred, smoothed, ov, iv.cols, iv.channels());
  return 0;
}

// Shrinks the mask by a pixel, then softens its edge. The 3x3 erosion takes the smallest
// neighbour, so a lone 255 among zeros vanishes before the 11x11 mean could spread it.
static int32_t vmo_seg_blur_alpha_unguarded(const VmoSegBuf* alpha, VmoSegBuf* out) {
  if (!vmoseg::sameSize(alpha, out)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat eroded;
  // The default border of erode counts as the largest value, so the picture's edge does not erode.
  cv::erode(a, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::Mat o = vmoseg::view(*out, CV_8UC1);
  cv::blur(eroded, o, cv::Size(11, 11));
  return 0;
}

// Puts the picture over another background using the alpha as given, unsmoothed. A background of
// another size is stretched to fit, without keeping its proportions.
static int32_t vmo_seg_overlay_bg_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image, const VmoSegBuf* background,
                           VmoSegBuf* out) {
  if (!vmoseg::sameSize(alpha, image) || !vmoseg::sameSize(image, out) || !vmoseg::usable(background)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat in = vmoseg::view(*image, CV_8UC3);
  cv::Mat bg = vmoseg::view(*background, CV_8UC3);
  cv::Mat o = vmoseg::view(*out, CV_8UC4);
  if (background->width != alpha->width || background->height != alpha->height) {
    cv::Mat scaled;
    cv::resize(bg, scaled, in.size(), 0, 0, cv::INTER_LINEAR);
    // Only the local header changes here; the caller's background stays as it was.
    bg = scaled;
  }
  // With opaque false, the alpha is also stored as the output's fourth channel.
  vmoseg::blend_rgba_rows(in, bg, a, o, in.cols, false);
  return 0;
}

// Overlays in the picture's own layout; unlike vmo_seg_overlay_bg, it does not rescale the
// background. Returns 1 for a missing or mismatched picture, background or output, 0 without
// writing for a type outside the range, and -1 for an unusable buffer, a mismatched alpha or an
// odd YUY2 width.
static int32_t vmo_seg_overlay_bg_colorspace_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image,
                                                       const VmoSegBuf* background, VmoSegBuf* out,
                                                       ColorSpaceType type) {
  if (!image || !background || !out || image->height != out->height || image->width != out->width ||
      background->height != image->height || background->width != image->width) {
    std::printf("\nMismatch dimension!");
    std::fflush(stdout);
    return 1;
  }
  if (type < COLOR_SPACE_BGR || type > COLOR_SPACE_YUY2) return 0;
  // The alpha must cover the picture, and the buffers must be there.
  if (!vmoseg::sameSize(alpha, image) || !vmoseg::usable(background) || !vmoseg::usable(out)) return -1;
  const int W = image->width, H = image->height;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  if (type == COLOR_SPACE_BGR || type == COLOR_SPACE_RGB) {
    cv::Mat o = vmoseg::view(*out, CV_8UC3);
    vmoseg::blend_rows(vmoseg::view(*image, CV_8UC3), vmoseg::view(*background, CV_8UC3), a, o, W, 3);
    return 0;
  }
  if (type == COLOR_SPACE_YUY2) {
    if (W % 2 != 0) return -1;  // a pixel pair would reach past the row
    vmoseg::blend_yuy2_rows(image->data, background->data, a.ptr<uint8_t>(), out->data, W, H);
    return 0;
  }
  cv::Mat ol = vmoseg::view(*out, CV_8UC1);
  // Luma is blended at full size with the full-size alpha; the chroma below needs a reduced one.
  vmoseg::blend_rows(vmoseg::view(*image, CV_8UC1), vmoseg::view(*background, CV_8UC1), a, ol, W, 1);
  const int hw = W / 2, hh = H / 2;
  // A picture one pixel wide or high gives a zero side here, which cv::resize rejects, so the work
  // ends after luma.
  if (hw == 0 || hh == 0) return 0;
  cv::Mat half;
  // Each chroma sample covers two by two pixels, so the alpha is halved to give one weight per
  // sample.
  cv::resize(a, half, cv::Size(hw, hh), 0, 0, cv::INTER_LINEAR);
  const size_t luma = size_t(W) * H;
  // Wraps a half-size plane inside a caller's buffer without copying; n is 1 for a separate plane
  // and 2 for interleaved pairs.
  auto plane = [&](const VmoSegBuf* b, size_t offset, int n) {
    return cv::Mat(hh, hw, CV_8UC(n), b->data + offset);
  };
  if (type == COLOR_SPACE_I420) {
    // The second chroma plane follows the first: at 640x480 it starts at 307200 + 320 x 240 =
    // 384000.
    const size_t vOff = luma + size_t(hw) * hh;
    cv::Mat ou = plane(out, luma, 1), ovv = plane(out, vOff, 1);
    vmoseg::blend_rows(plane(image, luma, 1), plane(background, luma, 1), half, ou, hw, 1);
    vmoseg::blend_rows(plane(image, vOff, 1), plane(background, vOff, 1), half, ovv, hw, 1);
  } else {
    // Both bytes of a pair get the same weight, so NV12 and NV21 share this path whichever chroma
    // byte comes first.
    cv::Mat oc = plane(out, luma, 2);
    vmoseg::blend_rows(plane(image, luma, 2), plane(background, luma, 2), half, oc, hw, 2);
  }
  return 0;
}

// The exported entry points: no exception leaves the library.
int32_t vmo_seg_blur_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_blur_effect", -1, [&] { return vmo_seg_blur_effect_unguarded(alpha, image, out); });
}

int32_t vmo_seg_blur_effect_colorspace(const VmoSegBuf* alpha, const VmoSegBuf* in, VmoSegBuf* out, ColorSpaceType type,
                                       int32_t strength) {
  return vmoseg::Guarded("vmo_seg_blur_effect_colorspace", -1,
                         [&] { return vmo_seg_blur_effect_colorspace_unguarded(alpha, in, out, type, strength); });
}

int32_t vmo_seg_blur_alpha(const VmoSegBuf* alpha, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_blur_alpha", -1, [&] { return vmo_seg_blur_alpha_unguarded(alpha, out); });
}

int32_t vmo_seg_overlay_bg(const VmoSegBuf* alpha, const VmoSegBuf* image, const VmoSegBuf* background,
                           VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_overlay_bg", -1,
                         [&] { return vmo_seg_overlay_bg_unguarded(alpha, image, background, out); });
}

int32_t vmo_seg_overlay_bg_colorspace(const VmoSegBuf* alpha, const VmoSegBuf* image, const VmoSegBuf* background,
                                      VmoSegBuf* out, ColorSpaceType type) {
  return vmoseg::Guarded("vmo_seg_overlay_bg_colorspace", -1,
                         [&] { return vmo_seg_overlay_bg_colorspace_unguarded(alpha, image, background, out, type); });
}
