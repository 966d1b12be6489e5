// Frame surfaces on sealed memfds.
#include "xpc/surface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vmolog.h"

namespace xpc {

namespace {
// Carries one frame between processes in a memfd. The sending side creates a surface, fills it
// through baseAddress or write, and createXPCObject then seals the memory and wraps a duplicate
// descriptor with the geometry in a dictionary. The receiving side hands that dictionary to
// lookup, which checks it before mapping the bytes read-only. Writing has to end before export,
// since the write seal and the cleared writable_ flag both shut it off.
vmo::logapi::Logger gSurfaceLog("xpc");
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Takes 64-bit sides so that lookup can test a received width before narrowing it: 4294967312 is
// refused here, while a cast to int32_t would have made it 16.
bool validGeometry(uint32_t pixelFormat, int64_t width, int64_t height, uint64_t allocSize) {
  return pixelFormat != 0 && width > 0 && height > 0 && width <= Surface::kMaxSide && height <= Surface::kMaxSide &&
         allocSize > 0 && allocSize <= Surface::kMaxAllocSize;
}
}  // namespace

std::unique_ptr<Surface> Surface::create(uint32_t pixelFormat, int32_t width, int32_t height, uint64_t allocSize) {
  if (!validGeometry(pixelFormat, width, height, allocSize)) return nullptr;
  std::unique_ptr<Surface> s(new Surface());
  s->fd_.reset(::memfd_create("zorvid-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!s->fd_ || ::ftruncate(s->fd_.get(), static_cast<off_t>(allocSize)) != 0) {
    VMOLOG(gSurfaceLog, 4, "surface of " << allocSize << " bytes: " << std::strerror(errno));
    return nullptr;
  }
  s->pixelFormat_ = pixelFormat;
  s->width_ = width;
  s->height_ = height;
  s->allocSize_ = allocSize;
  s->writable_ = true;
  return s;
}

Surface::~Surface() { unmap(); }

bool Surface::unmap() {
  if (base_) ::munmap(base_, allocSize_);
  base_ = nullptr;
  return true;
}

uint8_t* Surface::baseAddress() {
  if (!writable_) return nullptr;
  // Mapped on first use and kept, so later calls return the same pointer until export unmaps it.
  if (!base_) {
    void* p = ::mmap(nullptr, allocSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (p == MAP_FAILED) return nullptr;
    base_ = static_cast<uint8_t*>(p);
  }
  return base_;
}

bool Surface::write(const void* bytes, size_t size, uint64_t offset) {
  // Testing offset first keeps the subtraction from wrapping: with 100 bytes allocated, offset 90
  // leaves 10, so a size of 20 is refused.
  if (!writable_ || offset > allocSize_ || size > allocSize_ - offset) return false;
  if (base_) {
    std::memcpy(base_ + offset, bytes, size);
    return true;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  // pwrite may take fewer bytes than asked, so the loop moves on by what was written; a failure
  // midway leaves the earlier part in place.
  while (size > 0) {
    ssize_t n = ::pwrite(fd_.get(), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

Object Surface::createXPCObject() {
  if (!fd_) return Object();
  // The sealing is done once; later exports reuse the sealed memory and add a new duplicate.
  if (!sealed_) {
    // A write seal needs every writable mapping gone first.
    unmap();
    writable_ = false;
    if (::fcntl(fd_.get(), F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
      VMOLOG(gSurfaceLog, 4, "sealing a surface failed: " << std::strerror(errno));
      return Object();
    }
    sealed_ = true;
  }
  // The value owns a duplicate, so this surface and the value can go away in either order.
  int dup = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return Object();
  Object o = Object::dictionary();
  o.set("surface", Object::fd(UniqueFd(dup)));
  o.set("pixelFormat", Object::uint64(pixelFormat_));
  o.set("width", Object::int64(width_));
  o.set("height", Object::int64(height_));
  o.set("allocSize", Object::uint64(allocSize_));
  return o;
}

std::unique_ptr<Surface> Surface::lookup(const Object& value, std::string* why) {
  auto fail = [&](std::string text) -> std::unique_ptr<Surface> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  if (!value.isDictionary()) return fail("not a surface value");
  const int fd = value.get("surface").asFd();
  const uint64_t pixelFormat = value.getUInt64("pixelFormat");
  const int64_t width = value.getInt64("width");
  const int64_t height = value.getInt64("height");
  const uint64_t allocSize = value.getUInt64("allocSize");
  if (fd < 0) return fail("surface without a descriptor");
  if (pixelFormat > 0xffffffffull || !validGeometry(static_cast<uint32_t>(pixelFormat), width, height, allocSize))
    return fail("surface format or size out of range");
  // Without these seals the sender could change or shrink the memory under our reads.
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return fail("surface is not sealed");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != allocSize)
    return fail("surface size does not match");
  void* p = ::mmap(nullptr, allocSize, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return fail(std::string("mapping the surface failed: ") + std::strerror(errno));
  // The descriptor stays with the value: fd_ is left empty because the mapping outlives it, and
  // writable_ stays false, so baseAddress returns null and data() gives the bytes.
  std::unique_ptr<Surface> s(new Surface());
  s->base_ = static_cast<uint8_t*>(p);
  s->pixelFormat_ = static_cast<uint32_t>(pixelFormat);
  s->width_ = static_cast<int32_t>(width);
  s->height_ = static_cast<int32_t>(height);
  s->allocSize_ = allocSize;
  s->sealed_ = true;
  return s;
}

}  // namespace xpc
