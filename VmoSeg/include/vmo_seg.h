/* libvmoseg: person segmentation of colour pictures and image effects on caller buffers. */
#ifndef VMO_SEG_H
#define VMO_SEG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A caller-owned picture: samples interleaved, rows back to back (stride = width x bytes a pixel);
   the YUV layouts put their planes one after another. */
typedef struct VmoSegBuf {
  int32_t width;
  int32_t height;
  int32_t channels;
  uint8_t* data;
} VmoSegBuf;

typedef enum ColorSpaceType {
  COLOR_SPACE_BGR = 0,
  COLOR_SPACE_RGB = 1,
  COLOR_SPACE_NV21 = 2,
  COLOR_SPACE_NV12 = 3,
  COLOR_SPACE_I420 = 4,
  COLOR_SPACE_YUY2 = 5
} ColorSpaceType;

/* The library's version lines joined by "\n": "VmoSeg: ", "Platform: ", "Dependencies: " and
   "DnnEngine: " each followed by its version. Built once; never null; owned by the library. */
const char* vmo_seg_get_version(void);

/* Effects. Each returns 0 on success and -1 (writing nothing) when a buffer is null or the
   alpha, picture and output sizes disagree. */

/* Background pushed towards pure green over a softened alpha; out has 4 channels. */
int32_t vmo_seg_chromakey_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out);
/* Colour rings around the person whose hue follows the distance from the outline. */
int32_t vmo_seg_color_aura_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out);
/* The person in colour over a blurred grey background. */
int32_t vmo_seg_colorize_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out);
/* Person sharp over a blurred background; image 3 channels, out 4 channels (fourth 255). */
int32_t vmo_seg_blur_effect(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out);
/* The same in any layout, written in that layout; strength 1..10 (clamped). Returns -1 for a
   layout outside ColorSpaceType. */
int32_t vmo_seg_blur_effect_colorspace(const VmoSegBuf* alpha, const VmoSegBuf* in, VmoSegBuf* out,
                                       ColorSpaceType type, int32_t strength);
/* Alpha eroded by one pixel and feathered over 11 pixels, written to out (alpha's size). */
int32_t vmo_seg_blur_alpha(const VmoSegBuf* alpha, VmoSegBuf* out);
/* Picture over a background (scaled when its size differs); out 4 channels, fourth = alpha. */
int32_t vmo_seg_overlay_bg(const VmoSegBuf* alpha, const VmoSegBuf* image, const VmoSegBuf* background,
                           VmoSegBuf* out);
/* The same in any layout: 1 with "\nMismatch dimension!" on standard output when image, background
   and output sizes differ; 0 otherwise (a layout outside ColorSpaceType writes nothing). */
int32_t vmo_seg_overlay_bg_colorspace(const VmoSegBuf* alpha, const VmoSegBuf* image,
                                      const VmoSegBuf* background, VmoSegBuf* out, ColorSpaceType type);

#ifdef __cplusplus
}

/* Exported with C++ linkage (callers link them by their type-encoded names). */
/* Colour picture (3 or 4 channels) plus alpha into a 4-channel picture; -1 for refused channel
   counts or sizes. */
int32_t vmo_seg_set_alpha_channel(const VmoSegBuf* alpha, const VmoSegBuf* color, VmoSegBuf* out);
/* Planar or semi-planar YUV 4:2:0 (video range, BT.601) to packed RGB, 3 bytes a pixel. A chroma
   sample of row r, column c is at (r/2) x chroma_row_stride + (c/2) x chroma_step. */
void vmo_seg_convert_yuv420rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t chroma_row_stride,
                               int32_t chroma_step, VmoSegBuf* out);
#endif

#endif /* VMO_SEG_H */
