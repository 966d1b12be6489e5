// Pixel routines on caller-owned 8-bit buffers: scalers, the upside-down flip, BGR <-> planar YUV 4:2:0.
#pragma once

#include <cstdint>

namespace vmo {

// Scalers. Row steps are in bytes; the destination is floor(srcWidth * fx) x floor(srcHeight * fy)
// pixels and must hold that many. Nothing is written for a null buffer or an empty result.

// Nearest neighbour; copies the first three bytes of each `pixelSize`-byte pixel, leaves the rest.
void ResizeSqrPixel_NN(const unsigned char* src, int srcWidth, int srcHeight, int srcStep, unsigned char* dst,
                       int dstStep, double fx, double fy, int pixelSize);
// Nearest neighbour for one-byte pixels.
void ResizeSqrPixel_NN_C1(const unsigned char* src, int srcWidth, int srcHeight, int srcStep, unsigned char* dst,
                          int dstStep, double fx, double fy);
// Bilinear in 11-bit fixed point for four-byte pixels; the source must be at least 2 x 2.
void ResizeSqrPixel_8u_C4R_OP2_2(const unsigned char* src, int srcWidth, int srcHeight, int srcStep,
                                 unsigned char* dst, int dstStep, double fx, double fy);

// Horizontal pass of the bilinear scaler for any channel count: out[x * channels + c] =
// (src[left[x] * channels + c] * w[2x] + src[(left[x] + 1) * channels + c] * w[2x + 1]) >> 11.
void ResizeRowH_8u(const unsigned char* src, int channels, const int* left, const int* weights, int dstWidth,
                   int32_t* out);
// Vertical pass: dst[i] = (w0 * top[i] + w1 * bottom[i]) >> 11 for `count` values.
void ResizeBlendRows_8u(const int32_t* top, const int32_t* bottom, int w0, int w1, int count, unsigned char* dst);

// Reverses the order of `rows` rows of `rowBytes` bytes in place; `scratch` holds one row.
void HFlip(unsigned char* data, int rowBytes, int rows, unsigned char* scratch);

// BGR <-> YUV 4:2:0. `planes` are Y (width x height), U and V (width/2 x height/2 each).
// `step` is the BGR row step in bytes; a negative one walks a bottom-up picture, whose first row
// read or written is at bgr + (height - 1) * width * 3. Widths and heights must be even and
// positive: odd sizes would put the encoder's chroma samples past planes of this size, and the
// decoder's reads with them. Refused calls (false) touch nothing.

// Chooses the SSE4.2 form when the processor has it, else the integer one; both give the same bytes.
bool BGRToYUV420(const unsigned char* bgr, unsigned char** planes, int width, int height, int step);
bool BGRToYUV420_Int(const unsigned char* bgr, unsigned char** planes, int width, int height, int step);
bool BGRToYUV420_SSEOpt(const unsigned char* bgr, unsigned char** planes, int width, int height, int step);
// Floating-point coefficients and truncation of their own; nothing in the system chooses it.
bool BGRToYUV420_Float(const unsigned char* bgr, unsigned char** planes, int width, int height, int step);

bool YUV420ToBGR(const unsigned char** planes, unsigned char* bgr, int width, int height, int step);
bool YUV420ToBGR_Int(const unsigned char** planes, unsigned char* bgr, int width, int height, int step);

}  // namespace vmo
