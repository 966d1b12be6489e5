// Joining a picture with its alpha, and YUV 4:2:0 to packed RGB.
#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "effects/effect_kernels.h"
#include "seg/seg_guard.h"

// Builds four-channel pictures from colour plus alpha, and converts 4:2:0 luma and chroma into
// packed three-byte pixels. Each exported function runs its static worker inside a guard. The
// alpha worker splits the colour into planes, puts the alpha in the fourth place, dropping a
// fourth plane the colour had, and merges into the caller's memory. The YUV worker checks pointers
// and strides first, then converts blocks of rows in parallel, where each row writes only its own
// output bytes.
static int32_t vmo_seg_set_alpha_channel_unguarded(const VmoSegBuf* alpha, const VmoSegBuf* color, VmoSegBuf* out) {
  if (!alpha || !color || !out) return -1;
  if (out->channels != 4 || color->channels < 3 || color->channels > out->channels) return -1;
  if (!vmoseg::sameSize(alpha, color) || !vmoseg::sameSize(color, out)) return -1;
  cv::Mat a = vmoseg::view(*alpha, CV_8UC1);
  cv::Mat c = vmoseg::view(*color, CV_8UC(color->channels));
  cv::Mat o = vmoseg::view(*out, CV_8UC4);
  std::vector<cv::Mat> planes(4);
  cv::split(c, planes.data());
  planes[3] = a;
  cv::merge(planes.data(), 4, o);
  return 0;
}

static void vmo_seg_convert_yuv420rgb_unguarded(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                int32_t chroma_row_stride, int32_t chroma_step, VmoSegBuf* out) {
  if (!y || !u || !v || !vmoseg::usable(out) || chroma_step < 1) return;
  const int w = out->width;
  // A chroma row must reach the sample of the last column.
  if (int64_t(chroma_row_stride) < int64_t((w - 1) / 2) * chroma_step + 1) return;
  vmoseg::parallel_rows(out->height, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* yr = y + size_t(r) * w;
      const size_t crow = size_t(r / 2) * chroma_row_stride;
      uint8_t* o = out->data + size_t(r) * w * 3;
      for (int c = 0; c < w; ++c) {
        // Two columns and two rows share one chroma sample: columns 4 and 5 both read sample 2. A
        // step of 1 suits separate planes, 2 interleaved ones.
        const size_t k = crow + size_t(c / 2) * chroma_step;
        // The factors are scaled by 1024, which the shift by 10 removes. Clamping to 262143 (256 x
        // 1024 - 1) keeps results within 0..255: luma 235 with neutral chroma gives 219 x 1192 =
        // 261048, stored as 254.
        const int Y = std::max(int(yr[c]) - 16, 0) * 1192;
        const int U = int(u[k]) - 128, V = int(v[k]) - 128;
        const int R = Y + 1634 * V, G = Y - 400 * U - 833 * V, B = Y + 2066 * U;
        o[3 * c + 0] = uint8_t(std::clamp(R, 0, 262143) >> 10);
        o[3 * c + 1] = uint8_t(std::clamp(G, 0, 262143) >> 10);
        o[3 * c + 2] = uint8_t(std::clamp(B, 0, 262143) >> 10);
      }
    }
  });
}

// The exported entry points: no exception leaves the library.
int32_t vmo_seg_set_alpha_channel(const VmoSegBuf* alpha, const VmoSegBuf* color, VmoSegBuf* out) {
  return vmoseg::Guarded("vmo_seg_set_alpha_channel", -1,
                         [&] { return vmo_seg_set_alpha_channel_unguarded(alpha, color, out); });
}

void vmo_seg_convert_yuv420rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t chroma_row_stride,
                               int32_t chroma_step, VmoSegBuf* out) {
  vmoseg::GuardedVoid("vmo_seg_convert_yuv420rgb",
                      [&] { vmo_seg_convert_yuv420rgb_unguarded(y, u, v, chroma_row_stride, chroma_step, out); });
}
