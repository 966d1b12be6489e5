// A ring of frame surfaces set up once per frame size: the writer maps its memfds once and fills
// one slot per frame; a frame value names the ring and the slot, and carries the surfaces'
// descriptors only until the receiver has them. Sizes are sealed (never shrink or grow), so a
// mapping stays valid; contents change, so readers copy a slot out before they answer.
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
  // Either side: the bytes of a slot.
  const uint8_t* data(size_t i) const { return i < maps_.size() ? maps_[i] : nullptr; }

  // Writer: the frame value for a slot, with the surfaces' descriptors when `withSurfaces`.
  Object frameValue(size_t slot, bool withSurfaces) const;
  // Points a frame value of this kind at another slot, in place.
  static void setSlot(Object& frameValue, size_t slot);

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
