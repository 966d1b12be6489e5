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

/* C++ gives the enumeration its C size explicitly, so that any int32 value (the segmenter takes
   unknown ones as BGR) is a valid value there too. */
#ifdef __cplusplus
typedef enum ColorSpaceType : int32_t {
#else
typedef enum ColorSpaceType {
#endif
  COLOR_SPACE_BGR = 0,
  COLOR_SPACE_RGB = 1,
  COLOR_SPACE_NV21 = 2,
  COLOR_SPACE_NV12 = 3,
  COLOR_SPACE_I420 = 4,
  COLOR_SPACE_YUY2 = 5
} ColorSpaceType;

/* Size of the pictures a segmenter will get; both at least 160. */
typedef struct VmoSegSetupInfo {
  int32_t width;
  int32_t height;
} VmoSegSetupInfo;

/* One segmentation engine with its work images. One thread at a time per handle. */
typedef struct VmoSeg VmoSeg;

/* No function of this interface lets an exception out: failures are logged on the "VmoSeg"
   channel and reported as -1, null or (for functions without a result) by leaving the caller's
   buffers as they were. */

/* A segmenter for pictures of info's size, or null when refused (processor without AVX, a side
   below 160 or above 16384). A landscape width that is not a multiple of 16 is widened for the
   engine with zero columns. Creation and destruction are serialised process-wide. */
VmoSeg* vmo_seg_create(const VmoSegSetupInfo* info);
/* Null is ignored. Must not overlap other calls on the handle. */
void vmo_seg_destroy(VmoSeg* handle);

/* The person's alpha (0 background .. 255 person) of `input` into `alpha`. Both records must give
   the set-up size (alpha one byte a pixel); the 4:2:0 layouts need an even width and height and
   YUY2 an even width. A layout outside ColorSpaceType is taken as BGR. 0 on success, -1 (caller
   buffers untouched) for a null handle or refused buffers. */
int32_t vmo_seg_get_alpha(VmoSeg* handle, const VmoSegBuf* input, ColorSpaceType layout, VmoSegBuf* alpha);
/* Runs a second the engine's average time allows; 0 for a null handle or before the first alpha. */
float vmo_seg_get_fps(VmoSeg* handle);

/* The library's version lines joined by "\n": "VmoSeg: ", "Platform: ", "Dependencies: " and
   "DnnEngine: " each followed by its version. Built once; never null; owned by the library. */
const char* vmo_seg_get_version(void);
/* Engine mode: 1 fast, 3 quality, anything else default (written back as 0). 0, or -1 for a null
   handle or mode pointer. */
int32_t vmo_seg_get_mode(VmoSeg* handle, int32_t* mode);
int32_t vmo_seg_set_mode(VmoSeg* handle, int32_t mode);

/* The engine's kernel cache folder. get_cache_dir returns the engine's result but writes nothing:
   the caller's buffer carries no size. delete_cache_dir removes the image library's
   "opencl_cache" folder, and only when that is an absolute path ending in that name. */
int32_t vmo_seg_set_cache_dir(const char* folder);
int32_t vmo_seg_get_cache_dir(char* folder);
void vmo_seg_delete_cache_dir(void);
/* Does nothing. */
int32_t vmo_seg_draw_number(void);

/* Copies or converts between BGR(A)/RGB(A) and grey (orders 0 BGR, 1 RGB; channel counts from
   the records). The destination must have the source's width and height. 0, or -1 when refused. */
int32_t vmo_seg_convert_color(const VmoSegBuf* src, uint32_t src_order, VmoSegBuf* dst, int32_t dst_order);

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

#include <string>

/* Exported with C++ linkage (callers link them by their type-encoded names). */

/* vmo_seg_create without the process-wide lock; `options` (may be null) is a command line whose
   words are checked but none reach the engine. */
VmoSeg* vmo_seg_create_internal(const VmoSegSetupInfo* info, const char* options);
/* Writes every later alpha of the handle to an HDF5 file (FRAME%04d/COMPUTED/ALPHA); 0 when the
   file is open, -1 otherwise. The third argument is unused. */
int32_t vmo_seg_init_dumper(VmoSeg* handle, std::string path, int32_t unused);

/* Logging on: file "VmoSeg" in the log folder, the "VmoSeg" channel from level 0, standard output
   from level 2. */
void vmo_seg_enbale_log();
/* Do nothing. */
void vmo_seg_print_profile();
void vmo_seg_print_profile_sections();
void vmo_seg_print_detail_profile(VmoSeg* handle);
void vmo_seg_image_logger_increase();
void vmo_seg_image_logger_decrease();
/* Steps the debug view's mode 1 -> 2 -> 0 -> 1 ... (process-wide). */
void vmo_seg_change_image_logger();
/* Picture (3 channels) into out (4 channels, fourth 255); in mode 1 the background is darkened and
   tinted green where alpha is 0. All three of one size; 0, or -1 when refused. */
int32_t vmo_seg_image_logger_get_segmented(const VmoSegBuf* alpha, const VmoSegBuf* image, VmoSegBuf* out);
/* The buffer (its channels field's count) to an image file whose extension picks the format. */
void vmo_seg_save_image(const VmoSegBuf* image, const char* path);

/* Buffer operations on caller memory, channel counts from src. A refused request (null or
   unusable record, destination of the wrong size) is logged and leaves dst as it was. */
void vmo_seg_copy(const VmoSegBuf* src, VmoSegBuf* dst);
/* dst is src.height wide and src.width high. */
void vmo_seg_transpose(const VmoSegBuf* src, VmoSegBuf* dst);
/* 0 upside down, positive left to right, negative both. */
void vmo_seg_flip(const VmoSegBuf* src, int32_t flip_code, VmoSegBuf* dst);
/* src: NV21 of src.height x 2 / 3 picture rows (height a multiple of 3, width even) into a
   src.width x (src.height x 2 / 3) RGB or RGBA (fourth 255) destination. */
void vmo_seg_convert_yuv2rgb(const VmoSegBuf* src, VmoSegBuf* dst);
void vmo_seg_convert_yuv2rgba(const VmoSegBuf* src, VmoSegBuf* dst);

/* Colour picture (3 or 4 channels) plus alpha into a 4-channel picture; -1 for refused channel
   counts or sizes. */
int32_t vmo_seg_set_alpha_channel(const VmoSegBuf* alpha, const VmoSegBuf* color, VmoSegBuf* out);
/* Planar or semi-planar YUV 4:2:0 (video range, BT.601) to packed RGB, 3 bytes a pixel. A chroma
   sample of row r, column c is at (r/2) x chroma_row_stride + (c/2) x chroma_step. */
void vmo_seg_convert_yuv420rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t chroma_row_stride,
                               int32_t chroma_step, VmoSegBuf* out);
#endif

#endif /* VMO_SEG_H */
