// Chromakey: argument checks, the row-pair vector path, the convert-then-key scalar path and the marker.
#include "Chromakey.h"

#include <opencv2/core/utility.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "utils/buffer_helper.h"
#include "vmolog.h"

namespace vmo {
namespace {
// Turns a BGR picture and its alpha into planar YUV 4:2:0 in which pixels below the alpha
// threshold take the key colour. After its checks, run chooses between RunVector, which converts
// and keys row pairs in parallel, and RunScalar, which converts the whole picture and then
// overwrites the background. WriteMarker comes last on both paths, because either one would
// otherwise overwrite the key block at the top left.
vmo::logapi::Logger gChromakeyLog("velmora_api");

inline bool Fg(uint8_t a) { return a >= Chromakey::kForegroundAlpha; }

// Fixed-point weights scaled by 256, with 128 added for rounding. Black gives 16; white gives (220
// * 255 + 128) >> 8 = 219, plus 16 = 235, so the cast cannot overflow.
inline uint8_t Luma(int b, int g, int r) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The weights sum to zero, so any grey gives 128. Pure blue gives 112 + 128 = 240; full red and
// green without blue give -112 + 128 = 16, the shift rounding downwards.
inline uint8_t ChromaU(int b, int g, int r) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t ChromaV(int b, int g, int r) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}
}  // namespace

namespace detail {
// Handles one pair of rows from column x0, which must be even so that x / 2 names the chroma
// sample of the block being read.
void ChromakeyPairScalar(const uint8_t* bgr0, const uint8_t* bgr1, const uint8_t* a0, const uint8_t* a1, uint8_t* y0,
                         uint8_t* y1, uint8_t* u, uint8_t* v, int x0, int width, uint8_t keyY, uint8_t keyU,
                         uint8_t keyV) {
  for (int x = x0; x + 1 < width; x += 2) {
    const uint8_t* p[4] = {bgr0 + 3 * x, bgr0 + 3 * x + 3, bgr1 + 3 * x, bgr1 + 3 * x + 3};
    const bool f[4] = {Fg(a0[x]), Fg(a0[x + 1]), Fg(a1[x]), Fg(a1[x + 1])};
    y0[x] = f[0] ? Luma(p[0][0], p[0][1], p[0][2]) : keyY;
    y0[x + 1] = f[1] ? Luma(p[1][0], p[1][1], p[1][2]) : keyY;
    y1[x] = f[2] ? Luma(p[2][0], p[2][1], p[2][2]) : keyY;
    y1[x + 1] = f[3] ? Luma(p[3][0], p[3][1], p[3][2]) : keyY;
    // One foreground pixel is enough to keep picture chroma for the block. If only the
    // bottom-right pixel is foreground, the other three get key luma, yet u and v still come from
    // the top-left background pixel.
    const bool any = f[0] || f[1] || f[2] || f[3];
    // Chroma of a 2 x 2 block comes from its top-left pixel, as in the plain converter.
    u[x / 2] = any ? ChromaU(p[0][0], p[0][1], p[0][2]) : keyU;
    v[x / 2] = any ? ChromaV(p[0][0], p[0][1], p[0][2]) : keyV;
  }
}
}  // namespace detail

bool Chromakey::VectorAvailable() {
  // Feature 7 of the image library is SSE4.2.
  static const bool have = cv::checkHardwareSupport(CV_CPU_SSE4_2);
  return have;
}

bool Chromakey::run(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int markerSize,
                    int width, int height, Path path) const {
  if (!y || !u || !v) {
    VMOLOG(gChromakeyLog, 4, "Key-colour encoding refused: missing output plane");
    return false;
  }
  // Chroma samples cover 2 x 2 blocks: an odd size would leave a row or column without them.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || int64_t(width) * height > kMaxPixels) {
    VMOLOG(gChromakeyLog, 4,
           "Key-colour encoding refused: size " << width << "x" << height << " is not even and positive");
    return false;
  }
  // Both images must match the requested size exactly, since the loops below take their bounds
  // from width and height alone.
  if (bgr.type() != CV_8UC3 || alpha.type() != CV_8UC1 || bgr.cols != width || bgr.rows != height ||
      alpha.cols != width || alpha.rows != height) {
    VMOLOG(gChromakeyLog, 4, "Key-colour encoding refused: colour " << bgr.cols << "x" << bgr.rows << " and alpha "
                                                          << alpha.cols << "x" << alpha.rows << " are not " << width
                                                          << "x" << height);
    return false;
  }
  if (markerSize < 0 || markerSize > std::min(width, height)) {
    VMOLOG(gChromakeyLog, 4, "Key-colour encoding refused: marker " << markerSize << " does not fit " << width << "x"
                                                          << height);
    return false;
  }
  // Path::Vector selects the row-pair path even on a processor without SSE4.2; RunVector then
  // calls the scalar pair function instead.
  const bool vector = path == Path::Vector || (path == Path::Auto && VectorAvailable());
  if (vector)
    RunVector(bgr, y, u, v, alpha, width, height);
  else
    RunScalar(bgr, y, u, v, alpha, width, height);
  WriteMarker(y, u, v, markerSize, width);
  return true;
}

void Chromakey::RunVector(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int width,
                          int height) const {
  const bool sse = VectorAvailable();
  const ptrdiff_t cw = width / 2;
  // Pair i writes only luma rows 2i and 2i + 1 and chroma row i, so tasks never share an output
  // byte and need no locking. A height of 480 gives pairs 0 to 239.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, height / 2, 1),
      [&](const tbb::blocked_range<int>& pairs) {
        for (int i = pairs.begin(); i < pairs.end(); ++i) {
          // Rows are addressed through each image's own step, so a centred crop reads correctly.
          const uint8_t* b0 = bgr.ptr<uint8_t>(2 * i);
          const uint8_t* b1 = bgr.ptr<uint8_t>(2 * i + 1);
          const uint8_t* a0 = alpha.ptr<uint8_t>(2 * i);
          const uint8_t* a1 = alpha.ptr<uint8_t>(2 * i + 1);
          uint8_t* y0 = y + ptrdiff_t(2 * i) * width;
          uint8_t* y1 = y0 + width;
          uint8_t* up = u + ptrdiff_t(i) * cw;
          uint8_t* vp = v + ptrdiff_t(i) * cw;
          if (sse)
            detail::ChromakeyPairSse(b0, b1, a0, a1, y0, y1, up, vp, width, keyY_, keyU_, keyV_);
          else
            detail::ChromakeyPairScalar(b0, b1, a0, a1, y0, y1, up, vp, 0, width, keyY_, keyU_, keyV_);
        }
      },
      tbb::auto_partitioner());
}

void Chromakey::RunScalar(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int width,
                          int height) const {
  unsigned char* planes[3] = {y, u, v};
  // Passes the image's step as well as its width, because rows of a crop do not lie back to back.
  BGRToYUV420(bgr.data, planes, width, height, static_cast<int>(bgr.step));
  const ptrdiff_t cw = width / 2;
  for (int r = 0; r < height; r += 2) {
    const uint8_t* a0 = alpha.ptr<uint8_t>(r);
    const uint8_t* a1 = alpha.ptr<uint8_t>(r + 1);
    uint8_t* y0 = y + ptrdiff_t(r) * width;
    uint8_t* y1 = y0 + width;
    uint8_t* up = u + ptrdiff_t(r / 2) * cw;
    uint8_t* vp = v + ptrdiff_t(r / 2) * cw;
    for (int c = 0; c < width; c += 2) {
      const bool f[4] = {Fg(a0[c]), Fg(a0[c + 1]), Fg(a1[c]), Fg(a1[c + 1])};
      if (!f[0]) y0[c] = keyY_;
      if (!f[1]) y0[c + 1] = keyY_;
      if (!f[2]) y1[c] = keyY_;
      if (!f[3]) y1[c + 1] = keyY_;
      // Chroma is keyed only when all four pixels are background, the same rule as in
      // ChromakeyPairScalar.
      if (!(f[0] || f[1] || f[2] || f[3])) {
        up[c / 2] = keyU_;
        vp[c / 2] = keyV_;
      }
    }
  }
}

void Chromakey::WriteMarker(uint8_t* y, uint8_t* u, uint8_t* v, int markerSize, int width) const {
  const ptrdiff_t cw = width / 2;
  for (int r = 0; r < markerSize; ++r)
    for (int c = 0; c < markerSize; ++c) {
      // Luma is set per pixel and chroma per block, so a marker of 16 covers 16 x 16 luma and 8 x
      // 8 chroma samples. An odd side also keys the chroma of the blocks it only partly covers; 0
      // writes nothing.
      y[ptrdiff_t(r) * width + c] = keyY_;
      u[ptrdiff_t(r / 2) * cw + c / 2] = keyU_;
      v[ptrdiff_t(r / 2) * cw + c / 2] = keyV_;
    }
}

}  // namespace vmo
