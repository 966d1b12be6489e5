// A ring of frame surfaces set up once per frame size: the writer maps its memfds once and fills
// one slot per frame; a frame value names the ring, the slot and the slot's stamp, and carries the
// surfaces' descriptors only until the receiver has them. Sizes are sealed (never shrink or grow),
// so a mapping stays valid; contents change, so readers copy a slot out before they answer. A
// reader that is late (stopped past the relay's time-out) may find its slot written again: each
// slot's stamp, in a page of its own that the writer alone writes, is odd while the slot is
// written and new after each write, and a copy is good only when the stamp it was named with is
// there before and after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xpc/object.h"

namespace xpc {

class Surface;

class SurfaceRing {
public:
  static constexpr size_t kMaxSlots = 8;
  // The stamps' page: one 64-bit word per slot.
  static constexpr uint64_t kStampBytes = 4096;

  // A writer's ring; null when the values are out of range or the system refuses.
  static std::unique_ptr<SurfaceRing> create(uint32_t pixelFormat, int32_t width, int32_t height, uint64_t allocSize,
                                             size_t slots);
  // A reader's ring from a frame value that carries the surfaces, checked and mapped read-only.
  static std::unique_ptr<SurfaceRing> adopt(const Object& frame, std::string* why = nullptr);
  // A ring id that no other ring of this or an earlier run of the process is likely to have.
  static uint64_t newId();
  // Whether the value names a ring slot (rather than being a single surface).
  static bool isRingFrame(const Object& frame);
  // The surfaces of a frame value, checked (count, seals, sizes, geometry) without mapping; a null
  // value (reason in `why`) when the value carries none or they do not add up.
  static Object checkedSurfaces(const Object& frame, std::string* why = nullptr);
  // The same for the stamps' page of a frame value that carries the surfaces.
  static Object checkedStamps(const Object& frame, std::string* why = nullptr);

  ~SurfaceRing();
  SurfaceRing(const SurfaceRing&) = delete;
  SurfaceRing& operator=(const SurfaceRing&) = delete;

  uint64_t id() const { return id_; }
  size_t slots() const { return maps_.size(); }
  uint32_t pixelFormat() const { return pixelFormat_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t allocSize() const { return allocSize_; }
  bool sameGeometry(uint32_t pixelFormat, int32_t width, int32_t height, uint64_t allocSize) const {
    return pixelFormat == pixelFormat_ && width == width_ && height == height_ && allocSize == allocSize_;
  }

  // Writer: the slot to fill next, round robin, and its writable bytes.
  size_t next() { return next_++ % maps_.size(); }
  uint8_t* slot(size_t i) { return writable_ && i < maps_.size() ? maps_[i] : nullptr; }
  // Writer: around every write of a slot (its stamp odd, then a new even one).
  void beginWrite(size_t i);
  void endWrite(size_t i);
  // Either side: the bytes of a slot, and its stamp now.
  const uint8_t* data(size_t i) const { return i < maps_.size() ? maps_[i] : nullptr; }
  uint64_t stamp(size_t i) const;
  const uint64_t* stampWord(size_t i) const { return stamps_ && i < maps_.size() ? stamps_ + i : nullptr; }

  // Writer: the frame value for a slot with its stamp, with the descriptors when `withSurfaces`.
  Object frameValue(size_t slot, bool withSurfaces) const;
  // Points a frame value of this ring at another slot (and its stamp), in place.
  void pointAt(Object& frameValue, size_t slot) const;

private:
  SurfaceRing() = default;
  uint64_t id_ = 0;
  bool writable_ = false;
  uint32_t pixelFormat_ = 0;
  int32_t width_ = 0, height_ = 0;
  uint64_t allocSize_ = 0;
  size_t next_ = 0;
  std::vector<UniqueFd> fds_;
  std::vector<uint8_t*> maps_;
  UniqueFd stampsFd_;
  uint64_t* stamps_ = nullptr;
};

// A reader's rings by id: the few most recent, so a size change or a restarted sender does not pile
// up mappings.
class SurfaceRingReader {
public:
  static constexpr size_t kMaxRings = 4;
  struct Slot {
    const uint8_t* bytes = nullptr;
    uint32_t pixelFormat = 0;
    int32_t width = 0, height = 0;
    uint64_t allocSize = 0;
    // A ring slot's stamp as its frame named it; none for a single (write-sealed) surface.
    const uint64_t* stampWord = nullptr;
    uint64_t stamp = 0;
    // Whether the slot still holds the frame it was named for: asked before a copy and after it,
    // the copy is that frame's.
    bool intact() const;
  };
  // The slot a ring frame value names, adopting the ring when the value carries its surfaces.
  // Null bytes (reason in `why`) for an unknown ring, a bad slot or surfaces that do not check.
  Slot lookup(const Object& frame, std::string* why = nullptr);
  // Either kind of frame value: a ring slot, or a single surface mapped into `single`, which holds
  // it until the caller is done with the bytes.
  Slot lookupFrame(const Object& frame, std::unique_ptr<Surface>& single, std::string* why = nullptr);
  void clear() {
    rings_.clear();
    order_.clear();
  }

private:
  std::map<uint64_t, std::unique_ptr<SurfaceRing>> rings_;
  std::vector<uint64_t> order_;  // oldest first
};

}  // namespace xpc
