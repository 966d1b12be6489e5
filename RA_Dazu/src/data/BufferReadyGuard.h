// BufferReadyGuard: marks a taken output buffer ready when its producer's scope ends, errors included.
#pragma once

#include "data/UE_Buffer.h"

// Readers downstream wait on the flag; a producer that failed must still release them.
class BufferReadyGuard {
public:
  explicit BufferReadyGuard(UE_Buffer* buffer) : buffer_(buffer) {}
  BufferReadyGuard(const BufferReadyGuard&) = delete;
  BufferReadyGuard& operator=(const BufferReadyGuard&) = delete;
  ~BufferReadyGuard() {
    if (buffer_) buffer_->SetReady();
  }

private:
  UE_Buffer* buffer_;
};
