// One buffer of audio bytes with its time stamp.
#pragma once

#include <cstdint>
#include <memory>

#include "QDWaveFormat.h"

class audioFrame {
public:
  audioFrame(uint64_t timestamp, const uint8_t* data, uint32_t length);
  // Zero-filled.
  audioFrame(uint64_t timestamp, uint32_t length);
  audioFrame(const audioFrame& other);
  audioFrame& operator=(const audioFrame& other);
  ~audioFrame();

  uint64_t ts_ms() const { return timestamp / 10000; }
  // Remove the first `ms` (or `hns`) worth of bytes and advance the time stamp by it. More than
  // the frame holds empties it; a record the time conversions refuse drops nothing.
  void DropBeginMs(uint64_t ms, const SpWaveFormat& format);
  void DropBeginHNS(uint64_t hns, const SpWaveFormat& format);

  uint64_t timestamp;  // 100 ns units
  uint32_t length;     // bytes
  std::unique_ptr<uint8_t[]> data;

private:
  void dropBytes(uint32_t bytes);
};
