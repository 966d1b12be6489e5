// An image buffer of 8-bit pixels with rows padded to 64 bytes: the pixel-buffer input of models
// whose input is an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vmo::coreml {

// Pixel formats, numbered by their four-character codes.
constexpr uint32_t kCVPixelFormatType_32BGRA = 0x42475241;         // 'BGRA'
constexpr uint32_t kCVPixelFormatType_24BGR = 0x32344247;          // '24BG'
constexpr uint32_t kCVPixelFormatType_OneComponent8 = 0x4c303038;  // 'L008'

// Bytes a pixel of `format` takes; 0 for a format this library does not know.
size_t pixelFormatBytesPerPixel(uint32_t format);

class CVPixelBuffer {
 public:
  static constexpr size_t kRowAlignment = 64;

  // Zero-filled buffer; null for an unknown format or a side outside 1..65536.
  static std::shared_ptr<CVPixelBuffer> create(int64_t width, int64_t height, uint32_t pixelFormat);
  ~CVPixelBuffer();
  CVPixelBuffer(const CVPixelBuffer&) = delete;
  CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

  size_t getWidth() const { return width_; }
  size_t getHeight() const { return height_; }
  uint32_t getPixelFormatType() const { return format_; }
  size_t getBytesPerRow() const { return bytesPerRow_; }
  uint8_t* getBaseAddress() const { return data_; }

 private:
  CVPixelBuffer() = default;

  size_t width_ = 0;
  size_t height_ = 0;
  uint32_t format_ = 0;
  size_t bytesPerRow_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace vmo::coreml
