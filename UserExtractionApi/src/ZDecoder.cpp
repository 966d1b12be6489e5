// ZDecoder: key test on the marker block, chroma and edge passes for alpha, colour conversion, frame reuse.
#include "ZDecoder.h"

#include <algorithm>
#include <cstring>

#include "frames/VmoFrame.h"
#include "utils/buffer_helper.h"
#include "vmolog.h"

namespace vmo {
namespace {
vmo::logapi::Logger gZDecoderLog("velmora_api");

constexpr float kKeyedShare = 0.8f;
constexpr int kEdgeRadius = 2;   // 5 x 5 neighbourhood
constexpr int kEdgeMax = 24;     // fewer than all 25 opaque: the pixel touches the keyed region
}  // namespace

void ZDecodeAlpha(ZDecoderState& state, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* alpha,
                  int threshold, int markerSize, int width, int height) {
  const size_t pixels = size_t(width) * size_t(height);
  std::memset(alpha, 255, pixels);
  const ptrdiff_t cw = width / 2;
  const int t = threshold;

  int count = 0;
  for (int r = 0; r < markerSize; ++r)
    for (int c = 0; c < markerSize; ++c) {
      const ptrdiff_t ci = ptrdiff_t(r / 2) * cw + c / 2;
      if (y[ptrdiff_t(r) * width + c] < t && u[ci] < t && v[ci] < t) ++count;
    }
  const float share = static_cast<float>(count) / static_cast<float>(std::max(markerSize * markerSize, 1));
  if (!(share > kKeyedShare)) return;  // not a keyed picture: all of it is foreground

  // One chroma sample covers a 2 x 2 block of pixels.
  for (int cr = 0; cr < height / 2; ++cr) {
    const uint8_t* ur = u + ptrdiff_t(cr) * cw;
    const uint8_t* vr = v + ptrdiff_t(cr) * cw;
    uint8_t* a0 = alpha + ptrdiff_t(2 * cr) * width;
    uint8_t* a1 = a0 + width;
    for (int cc = 0; cc < width / 2; ++cc)
      if (ur[cc] < t && vr[cc] < t) a0[2 * cc] = a0[2 * cc + 1] = a1[2 * cc] = a1[2 * cc + 1] = 0;
  }

  if (!state.integral || state.integral->Width() != width || state.integral->Height() != height) {
    state.integral = std::make_unique<IntegralImage>();
    state.integral->Create(width, height);
  }
  state.integral->BuildFromMask(alpha, 255);

  // Keyed pixels of 2 x 2 blocks whose chroma came from a user pixel: dark luma next to the
  // keyed region. Counts are those after the chroma pass.
  const IntegralImage& ii = *state.integral;
  for (int r = 0; r < height; ++r) {
    const uint8_t* yr = y + ptrdiff_t(r) * width;
    uint8_t* a = alpha + ptrdiff_t(r) * width;
    for (int c = 0; c < width; ++c) {
      if (a[c] != 255 || yr[c] >= t) continue;
      const int n = ii.BoxSum(c, r, kEdgeRadius);
      if (n >= 1 && n <= kEdgeMax) a[c] = 0;
    }
  }
}

ZDecoder::ZDecoder() = default;
ZDecoder::~ZDecoder() = default;

int ZDecoder::LentFrames() const {
  int n = 0;
  for (const auto& f : frames_) n += f->borrowed.load() ? 1 : 0;
  return n;
}

Frame* ZDecoder::Decode(const uint8_t* y, const uint8_t* u, const uint8_t* v, int markerSize, int width,
                        int height) {
  if (!y || !u || !v) {
    VMOLOG(gZDecoderLog, 4, "Key-colour decoding refused: missing input plane");
    return nullptr;
  }
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || int64_t(width) * height > kMaxPixels) {
    VMOLOG(gZDecoderLog, 4,
           "Key-colour decoding refused: size " << width << "x" << height << " is not even and positive");
    return nullptr;
  }
  if (markerSize < 0 || markerSize > std::min(width, height)) {
    VMOLOG(gZDecoderLog, 4, "Key-colour decoding refused: marker " << markerSize << " does not fit " << width << "x"
                                                          << height);
    return nullptr;
  }

  Frame* frame = nullptr;
  for (const auto& f : frames_)
    if (!f->borrowed.load() && f->colorOut.width() == width && f->colorOut.height() == height) {
      frame = f.get();
      break;
    }
  if (!frame) {
    const cv::Size s(width, height);
    frame_sizes_t sizes{s, s, s, s, s, s};
    frames_.push_back(std::make_unique<Frame>(sizes));
    frame = frames_.back().get();
    frame->borrowed.store(false);
  }
  frame->Reset();
  ZDecodeAlpha(state_, y, u, v, frame->alphaOut.ptr(), kThreshold, markerSize, width, height);
  const unsigned char* planes[3] = {y, u, v};
  YUV420ToBGR(planes, frame->colorOut.ptr(), width, height, width * 3);
  frame->borrowed.store(true);
  return frame;
}

}  // namespace vmo
