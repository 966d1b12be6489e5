// The lean relay's wire: a fixed frame header with the slot's memfd attached, and a fixed answer.
#pragma once

#include <cstdint>

namespace lean_relay {

struct FrameHeader {
  uint64_t sequence;
  uint32_t fourcc;
  int32_t width, height;
  uint64_t size;  // bytes of the picture from the start of the surface
};

struct Answer {
  uint64_t sequence;
  uint8_t taken;
};

// The first byte a peer sends after connecting says what it is.
constexpr char kBroadcaster = 'B';
constexpr char kListener = 'L';

}  // namespace lean_relay
