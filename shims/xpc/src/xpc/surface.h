// Frame surface: a sealed memfd with its pixel format, width, height and allocation size. The
// writer fills it and exports it; receivers check seals, size and format and map it read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xpc/object.h"

namespace xpc {

class Surface {
public:
  // Largest allocation and side accepted from either end.
  static constexpr uint64_t kMaxAllocSize = 512ull << 20;
  static constexpr int32_t kMaxSide = 16384;

  // A writable surface of `allocSize` bytes; null when the values are out of range or the
  // system refuses.
  static std::unique_ptr<Surface> create(uint32_t pixelFormat, int32_t width, int32_t height, uint64_t allocSize);
  // The surface of an exported value, mapped read-only; null (reason in `why`) when the value is
  // not a surface, is not sealed against change, or its size or format do not add up.
  static std::unique_ptr<Surface> lookup(const Object& value, std::string* why = nullptr);

  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  uint32_t pixelFormat() const { return pixelFormat_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t allocSize() const { return allocSize_; }
  // Writable bytes until export; read-only bytes of a looked-up surface.
  uint8_t* baseAddress();
  const uint8_t* data() const { return base_; }
  // Copies bytes in without mapping pages into this process (cheaper for one whole copy).
  bool write(const void* bytes, size_t size, uint64_t offset = 0);

  // Seals the contents for good and returns the value to send ("frame"); the surface cannot be
  // written afterwards. A null value on failure.
  Object createXPCObject();

private:
  Surface() = default;
  bool unmap();

  UniqueFd fd_;
  uint8_t* base_ = nullptr;
  bool writable_ = false;
  bool sealed_ = false;
  uint32_t pixelFormat_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint64_t allocSize_ = 0;
};

}  // namespace xpc
