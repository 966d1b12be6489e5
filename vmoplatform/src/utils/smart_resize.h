// Letterbox resizer: fits a packed BGR or BGRA picture into another size with black bars.
#pragma once

namespace vmo {

class SmartResize {
public:
  SmartResize() = default;
  ~SmartResize() = default;

  // The largest rectangle of the source's aspect ratio inside the destination, centred: its size
  // and its offset. A source without area gives an empty rectangle at the origin.
  static void CorrectForAR(unsigned srcWidth, unsigned srcHeight, unsigned dstWidth, unsigned dstHeight,
                           unsigned& width, unsigned& height, unsigned& left, unsigned& top);

  // Equal sizes: a plain copy. Otherwise the destination is cleared and the source scaled into
  // the fitted rectangle by nearest neighbour; with four channels only the first three bytes of
  // each scaled pixel are written. False (nothing written) for a null buffer, channels other than
  // 3 or 4, or a source without area that would have to be scaled.
  bool Resize(const unsigned char* src, unsigned srcWidth, unsigned srcHeight, unsigned char* dst,
              unsigned dstWidth, unsigned dstHeight, unsigned channels);

  // Sets width x height x channels bytes to 0.
  static void Zero(unsigned char* buf, unsigned width, unsigned height, unsigned channels);
};

}  // namespace vmo
