// A mouse pointer picture drawn over the captured screen.
#pragma once

#include <cstdint>

namespace qdImglib {

class CursorImage {
public:
  static constexpr int kBuiltInSize = 32;
  static constexpr int kBuiltInBytesPerPixel = 3;

  // Copies width x height x bytesPerPixel bytes.
  CursorImage(const uint8_t* pixels, int width, int height, int bytesPerPixel);
  CursorImage(const CursorImage&) = delete;
  CursorImage& operator=(const CursorImage&) = delete;
  ~CursorImage();

  // The built-in 32 x 32 x 3 arrow on the key colour 255, 0, 255.
  static const uint8_t* BuiltInPixels();

  // Draws the picture with its top left at (x, y) of `dst`, clipped to maxX x maxY; key-colour
  // pixels are transparent. Only 3-byte pictures are drawn (the destination's pixel size).
  void ComposeCursorPointer(int x, int y, uint8_t* dst, int stride, int maxX, int maxY) const;

  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerPixel() const { return bpp_; }
  const uint8_t* pixels() const { return pixels_; }

private:
  uint8_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0, bpp_ = 0;
};

}  // namespace qdImglib
