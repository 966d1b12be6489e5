// Pixel buffers with 64-byte padded rows.
#include "VmoML4Mac/CVPixelBuffer.h"

#include <cstdlib>
#include <cstring>

namespace vmo::coreml {

// Allocates zero-filled images whose rows start on 64-byte boundaries. Creation looks up the pixel
// size, where 0 marks an unknown format, checks the sides, pads the rows and hands the memory to a
// shared buffer whose destructor frees it.
size_t pixelFormatBytesPerPixel(uint32_t format) {
  switch (format) {
    case kCVPixelFormatType_32BGRA: return 4;
    case kCVPixelFormatType_24BGR: return 3;
    case kCVPixelFormatType_OneComponent8: return 1;
    default: return 0;
  }
}

std::shared_ptr<CVPixelBuffer> CVPixelBuffer::create(int64_t width, int64_t height, uint32_t pixelFormat) {
  const size_t bpp = pixelFormatBytesPerPixel(pixelFormat);
  constexpr int64_t kMaxSide = 65536;
  if (bpp == 0 || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  // Rounds up to a multiple of 64: 100 BGR pixels take 300 bytes and get 320. The total is then a
  // multiple of the alignment too, as aligned_alloc requires.
  const size_t bytesPerRow = (static_cast<size_t>(width) * bpp + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  const size_t bytes = bytesPerRow * static_cast<size_t>(height);
  auto* data = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, bytes));
  if (!data) return nullptr;
  std::memset(data, 0, bytes);
  std::shared_ptr<CVPixelBuffer> buffer(new CVPixelBuffer);
  buffer->width_ = static_cast<size_t>(width);
  buffer->height_ = static_cast<size_t>(height);
  buffer->format_ = pixelFormat;
  buffer->bytesPerRow_ = bytesPerRow;
  buffer->data_ = data;
  return buffer;
}

CVPixelBuffer::~CVPixelBuffer() { std::free(data_); }

}  // namespace vmo::coreml
