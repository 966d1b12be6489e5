// Byte buffer record: FLV packets, parameter sets and configuration blocks.
#pragma once

#include <cstdint>

class simpleBuff {
public:
  simpleBuff() = default;
  // Copies `length` bytes (none for null data).
  simpleBuff(const uint8_t* bytes, uint32_t length, int64_t timeStamp = -1, int32_t kind = 2);
  simpleBuff(const simpleBuff&) = delete;
  simpleBuff& operator=(const simpleBuff&) = delete;
  ~simpleBuff();

  uint32_t len = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;  // malloc block
  int64_t ts = -1;
  int64_t basets = 0;
  int32_t type = 2;  // 0 video, 1 audio, 2 other
};
