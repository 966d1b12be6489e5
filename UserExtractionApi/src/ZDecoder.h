// ZDecoder: rebuilds colour and alpha frames from key-colour YUV 4:2:0 pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/IntegralImage.h"

namespace vmo {

class Frame;

// What the decoder keeps between pictures: the summed-area table of the last keyed size.
struct ZDecoderState {
  std::unique_ptr<IntegralImage> integral;
};

// Alpha from a key-colour picture: 255 everywhere unless the top-left marker block (side
// `markerSize`) is keyed; then pixels whose chroma is below `threshold` are 0, and so are
// luma-keyed pixels at the edge of the keyed region. Planes as in YUV 4:2:0, sizes even.
void ZDecodeAlpha(ZDecoderState& state, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* alpha,
                  int threshold, int markerSize, int width, int height);

class ZDecoder {
public:
  static constexpr int kThreshold = 14;
  static constexpr int64_t kMaxPixels = int64_t(1) << 26;

  ZDecoder();
  ~ZDecoder();
  ZDecoder(const ZDecoder&) = delete;
  ZDecoder& operator=(const ZDecoder&) = delete;

  // A frame lent to the caller (its borrowed flag set) holding the picture in colorOut and the
  // rebuilt alpha in alphaOut; null for a refused picture (missing planes, odd or non-positive
  // size, marker outside 0..min(width, height)).
  Frame* Decode(const uint8_t* y, const uint8_t* u, const uint8_t* v, int markerSize, int width, int height);

  // Frames still lent to callers; the decoder must not be freed while there are any.
  int LentFrames() const;
  int FrameCount() const { return static_cast<int>(frames_.size()); }

private:
  std::vector<std::unique_ptr<Frame>> frames_;
  ZDecoderState state_;
};

}  // namespace vmo
