// Byte buffer record.
#include "simpleBuff.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Keeps its own malloc copy of the bytes; null or empty input leaves data null, which free in the
// destructor accepts.
simpleBuff::simpleBuff(const uint8_t* bytes, uint32_t length, int64_t timeStamp, int32_t kind)
    : ts(timeStamp), type(kind) {
  if (!bytes || length == 0) return;
  data = static_cast<uint8_t*>(std::malloc(length));
  if (!data) throw std::bad_alloc();
  std::memcpy(data, bytes, length);
  len = size = length;
}

simpleBuff::~simpleBuff() { std::free(data); }
