// Rings of frame surfaces on memfds sealed against resizing.
#include "xpc/surface_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "vmolog.h"
#include "xpc/surface.h"

namespace xpc {

namespace {
// Shares a small set of reusable frame buffers between a writer and its readers. The writer
// creates the ring, then per frame takes next(), calls beginWrite, fills the slot, calls endWrite
// and sends frameValue, with descriptors while the receiver lacks them. SurfaceRingReader adopts a
// ring from a value that carries them and finds it by id for later frames. The stamps page is the
// shared state: a copy counts when the stamp named in the value equals the live word both before
// and after it.
vmo::logapi::Logger gSurfaceRingLog("xpc");
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// Takes pixelFormat as 64 bits because adopt later narrows it to 32; a value above 0xffffffff is
// refused first.
bool validGeometry(uint64_t pixelFormat, int64_t width, int64_t height, uint64_t allocSize) {
  return pixelFormat != 0 && pixelFormat <= 0xffffffffull && width > 0 && height > 0 && width <= Surface::kMaxSide &&
         height <= Surface::kMaxSide && allocSize > 0 && allocSize <= Surface::kMaxAllocSize;
}

enum class SealedFile { ok, unsealed, otherSize };

// Memory a peer sent to be mapped: without the size seals the sender could shrink it under our
// reads, and it must be a plain file of exactly the size the message announced.
SealedFile sealedFileCheck(int fd, uint64_t size) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals) return SealedFile::unsealed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) return SealedFile::otherSize;
  return SealedFile::ok;
}

}  // namespace

uint64_t SurfaceRing::newId() {
  // A random base: a restarted process does not repeat the ids a reader may still hold.
  static const uint64_t base = static_cast<uint64_t>(std::random_device{}()) << 32;
  // Ids of one process differ by the counter: a random 5 gives 21474836481, then 21474836482.
  // Being atomic, it also keeps them apart across threads.
  static std::atomic<uint64_t> counter{1};
  return base + counter.fetch_add(1);
}

bool SurfaceRing::isRingFrame(const Object& frame) {
  return frame.isDictionary() && frame.get("ring").type() == Type::UInt64;
}

std::unique_ptr<SurfaceRing> SurfaceRing::create(uint32_t pixelFormat, int32_t width, int32_t height, uint64_t allocSize,
                                                 size_t slots) {
  if (!validGeometry(pixelFormat, width, height, allocSize) || slots == 0 || slots > kMaxSlots) return nullptr;
  std::unique_ptr<SurfaceRing> r(new SurfaceRing());
  r->id_ = newId();
  r->writable_ = true;
  r->pixelFormat_ = pixelFormat;
  r->width_ = width;
  r->height_ = height;
  r->allocSize_ = allocSize;
  // Each slot is sized before it is sealed, since F_SEAL_GROW would block ftruncate. There is no
  // write seal, because the writer refills the slots through its own mapping.
  for (size_t i = 0; i < slots; ++i) {
    UniqueFd fd(::memfd_create("zorvid-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(allocSize)) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) {
      VMOLOG(gSurfaceRingLog, 4, "ring surface of " << allocSize << " bytes: " << std::strerror(errno));
      return nullptr;
    }
    void* p = ::mmap(nullptr, allocSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    // Returning drops r, whose destructor unmaps the slots collected so far using allocSize_,
    // which is why that is set before the loop.
    if (p == MAP_FAILED) return nullptr;
    r->maps_.push_back(static_cast<uint8_t*>(p));
    r->fds_.push_back(std::move(fd));
  }
  // A new memfd reads as zeros, so each stamp starts at 0, which is even and means no write is
  // under way.
  r->stampsFd_.reset(::memfd_create("zorvid-stamps", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!r->stampsFd_ || ::ftruncate(r->stampsFd_.get(), static_cast<off_t>(kStampBytes)) != 0 ||
      ::fcntl(r->stampsFd_.get(), F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0)
    return nullptr;
  void* p = ::mmap(nullptr, kStampBytes, PROT_READ | PROT_WRITE, MAP_SHARED, r->stampsFd_.get(), 0);
  if (p == MAP_FAILED) return nullptr;
  r->stamps_ = static_cast<uint64_t*>(p);
  return r;
}

void SurfaceRing::beginWrite(size_t i) {
  if (!writable_ || !stamps_ || i >= maps_.size()) return;
  std::atomic_ref<uint64_t> word(stamps_[i]);
  // Setting the low bit makes the stamp odd: 2 becomes 3, and a repeated call leaves 3.
  word.store(word.load(std::memory_order_relaxed) | 1, std::memory_order_relaxed);
  // The odd stamp is seen before any byte of the new picture.
  std::atomic_thread_fence(std::memory_order_release);
}

void SurfaceRing::endWrite(size_t i) {
  if (!writable_ || !stamps_ || i >= maps_.size()) return;
  std::atomic_ref<uint64_t> word(stamps_[i]);
  // Moves to the next even number: 3 becomes 4, and 2 also becomes 4 if beginWrite was skipped, so
  // the stamp is new either way. The release order pairs with the readers' acquire loads: whoever
  // sees 4 also sees the bytes written before it.
  word.store((word.load(std::memory_order_relaxed) | 1) + 1, std::memory_order_release);
}

uint64_t SurfaceRing::stamp(size_t i) const {
  const uint64_t* w = stampWord(i);
  // atomic_ref needs a non-const type, hence the cast; just a load follows, which suits a reader's
  // read-only page. A slot out of range gives 0, the same as one not yet written.
  return w ? std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(w)).load(std::memory_order_acquire) : 0;
}

bool SurfaceRingReader::Slot::intact() const {
  if (!stampWord) return bytes != nullptr;
  // What was read before this is ordered before the stamp is read again.
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t now = std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(stampWord)).load(std::memory_order_acquire);
  // With a named stamp of 4, a live 5 means a new write has begun and 6 that one has finished;
  // both fail.
  return (now & 1) == 0 && now == stamp;
}

// Unmaps what create or adopt mapped; pointers handed out by data() or held in a Slot end with it.
SurfaceRing::~SurfaceRing() {
  for (uint8_t* p : maps_) ::munmap(p, allocSize_);
  if (stamps_) ::munmap(stamps_, kStampBytes);
}

Object SurfaceRing::frameValue(size_t slot, bool withSurfaces) const {
  Object o = Object::dictionary();
  o.set("ring", Object::uint64(id_));
  o.set("slot", Object::uint64(slot));
  o.set("pixelFormat", Object::uint64(pixelFormat_));
  o.set("width", Object::int64(width_));
  o.set("height", Object::int64(height_));
  o.set("allocSize", Object::uint64(allocSize_));
  // Read at this moment, so call this after endWrite; an odd stamp would make intact() fail at the
  // reader.
  o.set("stamp", Object::uint64(stamp(slot)));
  if (withSurfaces) {
    Object list = Object::array();
    // The value gets duplicates and the ring keeps its own descriptors. One failed duplicate gives
    // up the entire value, so no receiver gets a partial ring. An adopted ring holds no
    // descriptors and ends in a null value here.
    for (const auto& fd : fds_) {
      int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
      if (dup < 0) return Object();
      list.append(Object::fd(UniqueFd(dup)));
    }
    o.set("surfaces", std::move(list));
    const int dup = stampsFd_ ? ::fcntl(stampsFd_.get(), F_DUPFD_CLOEXEC, 3) : -1;
    if (dup < 0) return Object();
    o.set("stamps", Object::fd(UniqueFd(dup)));
  }
  return o;
}

void SurfaceRing::pointAt(Object& frameValue, size_t slot) const {
  frameValue.set("slot", Object::uint64(slot));
  frameValue.set("stamp", Object::uint64(stamp(slot)));
}

Object SurfaceRing::checkedSurfaces(const Object& frame, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return Object();
  };
  if (!isRingFrame(frame)) return fail("not a ring frame");
  const uint64_t allocSize = frame.getUInt64("allocSize");
  if (!validGeometry(frame.getUInt64("pixelFormat"), frame.getInt64("width"), frame.getInt64("height"), allocSize))
    return fail("ring format or size out of range");
  const Object& list = frame.get("surfaces");
  if (list.type() != Type::Array || list.items().empty() || list.items().size() > kMaxSlots) return fail("ring without surfaces");
  for (const Object& s : list.items()) {
    const int fd = s.asFd();
    if (fd < 0) return fail("ring surface without a descriptor");
    switch (sealedFileCheck(fd, allocSize)) {
      case SealedFile::unsealed: return fail("ring surface is not sealed against resizing");
      case SealedFile::otherSize: return fail("ring surface size does not match");
      case SealedFile::ok: break;
    }
  }
  return list;
}

Object SurfaceRing::checkedStamps(const Object& frame, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return Object();
  };
  const Object& stamps = frame.get("stamps");
  const int fd = stamps.asFd();
  if (fd < 0) return fail("ring without stamps");
  // The page is mapped for good: it must not shrink under the reader either.
  switch (sealedFileCheck(fd, kStampBytes)) {
    case SealedFile::unsealed: return fail("ring stamps are not sealed against resizing");
    case SealedFile::otherSize: return fail("ring stamps' size does not match");
    case SealedFile::ok: break;
  }
  return stamps;
}

std::unique_ptr<SurfaceRing> SurfaceRing::adopt(const Object& frame, std::string* why) {
  const Object list = checkedSurfaces(frame, why);
  if (list.type() != Type::Array) return nullptr;
  const Object stamps = checkedStamps(frame, why);
  if (stamps.type() != Type::Fd) return nullptr;
  // writable_ stays false, so slot() returns null and beginWrite and endWrite do nothing on this
  // ring.
  std::unique_ptr<SurfaceRing> r(new SurfaceRing());
  r->id_ = frame.getUInt64("ring");
  r->pixelFormat_ = static_cast<uint32_t>(frame.getUInt64("pixelFormat"));
  r->width_ = static_cast<int32_t>(frame.getInt64("width"));
  r->height_ = static_cast<int32_t>(frame.getInt64("height"));
  r->allocSize_ = frame.getUInt64("allocSize");
  for (const Object& s : list.items()) {
    // The mapping stays valid after the value's descriptors close, so fds_ is left empty.
    void* p = ::mmap(nullptr, r->allocSize_, PROT_READ, MAP_SHARED, s.asFd(), 0);
    if (p == MAP_FAILED) {
      if (why) *why = std::string("mapping a ring surface failed: ") + std::strerror(errno);
      return nullptr;
    }
    r->maps_.push_back(static_cast<uint8_t*>(p));
  }
  void* p = ::mmap(nullptr, kStampBytes, PROT_READ, MAP_SHARED, stamps.asFd(), 0);
  if (p == MAP_FAILED) {
    if (why) *why = std::string("mapping a ring's stamps failed: ") + std::strerror(errno);
    return nullptr;
  }
  r->stamps_ = static_cast<uint64_t*>(p);
  return r;
}

SurfaceRingReader::Slot SurfaceRingReader::lookup(const Object& frame, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return Slot{};
  };
  if (!SurfaceRing::isRingFrame(frame)) return fail("not a ring frame");
  const uint64_t id = frame.getUInt64("ring");
  // A value with surfaces is adopted even when the id is known. The new ring replaces the old one,
  // whose mappings and earlier Slots end there; if adopting fails, the rings held so far stay.
  if (frame.get("surfaces").type() == Type::Array) {
    std::string reason;
    auto ring = SurfaceRing::adopt(frame, &reason);
    if (!ring) {
      if (why) *why = reason;
      return Slot{};
    }
    // Removing the id first keeps it in order_ once, so its age restarts with this adoption.
    std::erase(order_, id);
    rings_[id] = std::move(ring);
    order_.push_back(id);
    // Eviction goes by adoption, not by use: with rings 1 to 4 held, adopting 5 drops 1 even if it
    // was just read.
    while (order_.size() > kMaxRings) {
      rings_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }
  auto it = rings_.find(id);
  if (it == rings_.end()) return fail("a frame of a ring this listener does not have");
  const SurfaceRing& ring = *it->second;
  const uint64_t slot = frame.getUInt64("slot");
  // The value's geometry must be the ring's: the ring's own is what was checked and mapped.
  if (slot >= ring.slots() || !ring.sameGeometry(static_cast<uint32_t>(frame.getUInt64("pixelFormat")),
                                                  static_cast<int32_t>(frame.getInt64("width")),
                                                  static_cast<int32_t>(frame.getInt64("height")), frame.getUInt64("allocSize")))
    return fail("ring slot or format does not match the ring");
  Slot found{ring.data(slot), ring.pixelFormat(), ring.width(), ring.height(), ring.allocSize(), ring.stampWord(slot),
             frame.getUInt64("stamp")};
  // This is the check before the copy; the caller copies the bytes and must then ask intact()
  // again.
  if (!found.intact()) return fail("the ring slot no longer holds that frame");
  return found;
}

SurfaceRingReader::Slot SurfaceRingReader::lookupFrame(const Object& frame, std::unique_ptr<Surface>& single, std::string* why) {
  if (SurfaceRing::isRingFrame(frame)) return lookup(frame, why);
  single = Surface::lookup(frame, why);
  if (!single) return Slot{};
  // No stamp word is given, so intact() looks at the pointer alone; the bytes last as long as the
  // caller keeps `single`.
  return Slot{single->data(), single->pixelFormat(), single->width(), single->height(), single->allocSize()};
}

}  // namespace xpc
