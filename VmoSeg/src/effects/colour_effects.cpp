// Key-colour, colour-aura and colorize effects.
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "effects/effect_kernels.h"
#include "seg/seg_guard.h"

namespace {
bool threeSame(const VmoSegBuf* alpha, const VmoSegBuf* image, const VmoSegBuf* out) {
  return vmoseg::sameSize(alpha, image) && vmoseg::sameSize(image, out);
}
}  // namespace

// Fades the background towards full channel 1, which is green in both RGB and BGR order, so the
// channel order does not matter.
static int32_t vmo_seg_chromakey_effect_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  // An alpha with a zero side counts as nothing to do and succeeds; threeSame would refuse it as
  // unusable, so this test must come first.
  if (alpha && (alpha->width == 0 || alpha->height == 0)) return 0;
  if (!threeSame(alpha, image, out)) return -1;
  cv::Mat smooth = vmoseg::smooth_alpha(vmoseg::view(*alpha, CV_8UC1), 15);
  const uint8_t* s = smooth.ptr<uint8_t>();
  const uint8_t* in = image->data;
  uint8_t* o = out->data;
  const int n = alpha->width * alpha->height;
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 16), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) {
      // The weight runs from 0.2 to 1, so a fifth of the background always shows through. With
      // alpha 0, a pixel of 100, 100, 100 becomes 20, 224, 20.
      const float x = float(s[i]) / 255.0f * 0.8f + 0.2f;
      o[4 * i + 0] = uint8_t(float(in[3 * i + 0]) * x);
      o[4 * i + 1] = uint8_t((1.0f - x) * 255.0f + float(in[3 * i + 1]) * x);
      o[4 * i + 2] = uint8_t(float(in[3 * i + 2]) * x);
      o[4 * i + 3] = 255;
    }
  });
  return 0;
}

// Surrounds the person with coloured bands that follow the outline, by turning each background
// pixel's distance to the person into a colour.
static int32_t vmo_seg_color_aura_effect_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  if (!threeSame(alpha, image, out)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat mask = (a == 0);
  cv::Mat dist;
  if (cv::countNonZero(mask) == int(mask.total())) {
    dist = cv::Mat(a.size(), CV_32F, cv::Scalar(0));  // no person: a flat aura instead of undefined distances
  } else {
    // The transform measures the distance to the nearest zero pixel of its input; the mask is zero
    // where alpha is not, so person pixels get 0 and background pixels their distance to the
    // person.
    cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
  }
  cv::Mat wave(a.size(), CV_8UC1);
  const int n = int(a.total());
  const float* d = dist.ptr<float>();
  uint8_t* wv = wave.ptr<uint8_t>();
  for (int i = 0; i < n; ++i) {
    // A triangle wave that stays within 0..255 and repeats about every 170 pixels. Distance 0
    // gives |246 - 255| = 9, distance 3 gives 0, and distance 88 gives |510 - 255| = 255.
    const int v = int(d[i] * 3.0f);
    const int r = (v + 246) % 511;
    wv[i] = uint8_t(std::abs(r - 255));
  }
  cv::Mat aura;
  cv::applyColorMap(wave, aura, cv::COLORMAP_JET);
  const uint8_t* am = a.ptr<uint8_t>();
  const uint8_t* au = aura.ptr<uint8_t>();
  const uint8_t* in = image->data;
  uint8_t* o = out->data;
  for (int i = 0; i < n; ++i) {
    // Any nonzero alpha keeps the picture pixel whole; elsewhere a fifth of it is mixed with four
    // fifths of the aura.
    const float w = am[i] != 0 ? 1.0f : 0.2f;
    for (int c = 0; c < 3; ++c) o[4 * i + c] = uint8_t(float(in[3 * i + c]) * w + float(au[3 * i + c]) * (1.0f - w));
    o[4 * i + 3] = 255;
  }
  return 0;
}

static int32_t vmo_seg_colorize_effect_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  if (!threeSame(alpha, image, out)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat in = vmoseg::view(*image, CV_8UC3);
  cv::Mat o = vmoseg::view(*out, CV_8UC4);
  cv::Mat grey, grey4;
  cv::cvtColor(in, grey, cv::COLOR_RGB2GRAY);  // channel 0 weighted as red, whatever the order
  cv::cvtColor(in, o, cv::COLOR_RGB2RGBA);
  cv::blur(grey, grey, cv::Size(25, 25));
  cv::cvtColor(grey, grey4, cv::COLOR_GRAY2RGBA);
  // Only pixels with alpha exactly 255 keep their colour; soft edges turn to blurred grey with the
  // rest. The view already has the right size and type, so the copy lands in the caller's memory.
  grey4.copyTo(o, a != 255);
  return 0;
}

// The exported entry points: no exception leaves the library.
int32_t vmo_seg_chromakey_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_chromakey_effect", -1,
                         [&] { return vmo_seg_chromakey_effect_unguarded(alpha, image, out); });
}

int32_t vmo_seg_color_aura_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_color_aura_effect", -1,
                         [&] { return vmo_seg_color_aura_effect_unguarded(alpha, image, out); });
}

int32_t vmo_seg_colorize_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_colorize_effect", -1,
                         [&] { return vmo_seg_colorize_effect_unguarded(alpha, image, out); });
}
