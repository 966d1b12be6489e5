// Pointer picture and its composition.
#include "CursorImage.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qdImglib {

namespace {
// 'X' outline, '.' fill, ' ' transparent; the tip is the top-left pixel.
const char* const kArrow[] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ",
    "X.....X     ", "X......X    ", "X.......X   ", "X........X  ", "X.........X ", "X......XXXXX",
    "X...X..X    ", "X..XX..X    ", "X.X  X..X   ", "XX   X..X   ", "X     X..X  ", "      X..X  ",
    "       XX   ",
};

// Fills the whole square with the key colour first, so whatever the arrow does not cover stays
// transparent.
std::array<uint8_t, 32 * 32 * 3> makeArrow() {
  std::array<uint8_t, 32 * 32 * 3> p{};
  for (int i = 0; i < 32 * 32; ++i) {
    p[size_t(i) * 3 + 0] = 255;
    p[size_t(i) * 3 + 1] = 0;
    p[size_t(i) * 3 + 2] = 255;
  }
  for (int r = 0; r < int(sizeof kArrow / sizeof kArrow[0]); ++r)
    for (int c = 0; kArrow[r][c]; ++c) {
      if (kArrow[r][c] == ' ') continue;
      const uint8_t v = kArrow[r][c] == 'X' ? 0x20 : 0xF0;
      // Three bytes a pixel, 32 pixels a row: row 2, column 1 starts at (2 * 32 + 1) * 3 = 195.
      uint8_t* px = &p[(size_t(r) * 32 + size_t(c)) * 3];
      px[0] = px[1] = px[2] = v;
    }
  return p;
}
}  // namespace

CursorImage::CursorImage(const uint8_t* pixels, int width, int height, int bytesPerPixel) {
  // Refused input leaves a null picture of size 0, which ComposeCursorPointer skips. The limits
  // keep the product below at 4 MiB or less.
  if (!pixels || width <= 0 || height <= 0 || bytesPerPixel <= 0 || width > 1024 || height > 1024 ||
      bytesPerPixel > 4)
    return;
  const size_t n = size_t(width) * size_t(height) * size_t(bytesPerPixel);
  pixels_ = static_cast<uint8_t*>(std::malloc(n));
  if (!pixels_) throw std::bad_alloc();
  std::memcpy(pixels_, pixels, n);
  width_ = width;
  height_ = height;
  bpp_ = bytesPerPixel;
}

CursorImage::~CursorImage() { std::free(pixels_); }

const uint8_t* CursorImage::BuiltInPixels() {
  // Built once, on first use, and kept until the program ends, so the returned pointer stays
  // valid.
  static const std::array<uint8_t, 32 * 32 * 3> arrow = makeArrow();
  return arrow.data();
}

void CursorImage::ComposeCursorPointer(int x, int y, uint8_t* dst, int stride, int maxX, int maxY) const {
  if (!dst || !pixels_ || bpp_ != 3) return;
  for (int r = 0; r < height_; ++r) {
    const int64_t dy = int64_t(y) + r;
    if (dy < 0 || dy >= maxY) continue;
    for (int c = 0; c < width_; ++c) {
      // Widened to 64 bits so the sum cannot overflow. With x = -3, columns 0 to 2 are skipped and
      // column 3 lands on the left edge.
      const int64_t dx = int64_t(x) + c;
      if (dx < 0 || dx >= maxX) continue;
      const uint8_t* s = pixels_ + (size_t(r) * size_t(width_) + size_t(c)) * 3;
      if (s[0] == 255 && s[1] == 0 && s[2] == 255) continue;
      // stride is in bytes, and dst must hold maxY rows with room for maxX * 3 bytes in each.
      std::memcpy(dst + dy * stride + dx * 3, s, 3);
    }
  }
}

}  // namespace qdImglib
