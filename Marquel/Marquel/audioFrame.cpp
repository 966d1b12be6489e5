// Audio buffers: copies and dropping from the front.
#include "audioFrame.h"

#include <cstring>
#include <limits>

// Stores audio bytes with a time stamp in 100 ns units. The copying constructors and assignment
// give each frame its own block. Both drop methods turn a time span into bytes, let dropBytes
// shift the rest to the front, then move the stamp on.
audioFrame::audioFrame(uint64_t timestamp, const uint8_t* bytes, uint32_t len)
    : timestamp(timestamp), length(bytes ? len : 0), data(std::make_unique_for_overwrite<uint8_t[]>(length)) {
  if (length) std::memcpy(data.get(), bytes, length);
}

audioFrame::audioFrame(uint64_t timestamp, uint32_t len)
    : timestamp(timestamp), length(len), data(std::make_unique<uint8_t[]>(len)) {}

audioFrame::audioFrame(const audioFrame& other) : audioFrame(other.timestamp, other.data.get(), other.length) {}

audioFrame& audioFrame::operator=(const audioFrame& other) {
  if (this != &other) {
    // Allocated before a member changes, so a throwing allocation leaves the frame as it was.
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(other.length);
    if (other.length) std::memcpy(copy.get(), other.data.get(), other.length);
    data = std::move(copy);
    length = other.length;
    timestamp = other.timestamp;
  }
  return *this;
}

audioFrame::~audioFrame() {
  timestamp = 0;
  length = 0;
}

void audioFrame::dropBytes(uint32_t bytes) {
  if (bytes >= length) {
    length = 0;
    return;
  }
  // The two ranges can overlap, which memcpy does not allow.
  std::memmove(data.get(), data.get() + bytes, length - bytes);
  length -= bytes;
}

void audioFrame::DropBeginMs(uint64_t ms, const SpWaveFormat& format) {
  const uint32_t bytes = MSToSamples(ms, format);
  if (bytes == std::numeric_limits<uint32_t>::max()) return;
  dropBytes(bytes);
  // 1 ms is 10000 units, so dropping 20 ms adds 200000.
  timestamp += ms * 10000;
}

void audioFrame::DropBeginHNS(uint64_t hns, const SpWaveFormat& format) {
  const uint32_t bytes = hNSToSamples(hns, format);
  if (bytes == std::numeric_limits<uint32_t>::max()) return;
  dropBytes(bytes);
  timestamp += hns;
}
