// FindSizedBuffer: one size check for every reader of named planes.
#include "data/FindSizedBuffer.h"

#include <stdexcept>
#include <string>

#include "data/UE_Buffer.h"
#include "data/UE_Data.h"

// Fetches the named buffer and compares its width, height and byte size with what the caller
// expects. Its type code is not compared, so types of equal element size pass alike: 4x2 with
// 4-byte elements needs 32 bytes, whatever the type. It neither checks nor waits for the ready
// flag.
UE_Buffer* FindSizedBuffer(UE_Data* set, const char* name, int64_t width, int64_t height, int64_t elementBytes,
                           const char* who) {
  if (!set) throw std::invalid_argument(std::string(who) + ": no buffer set for " + name);
  UE_Buffer* b = set->GetBuffer(name);
  if (b->Width() != width || b->Height() != height || b->Size() != width * height * elementBytes)
    throw std::invalid_argument(std::string(who) + ": buffer " + name + " is " + std::to_string(b->Width()) + "x" +
                                std::to_string(b->Height()) + " of " + std::to_string(b->Size()) + " bytes, not " +
                                std::to_string(width) + "x" + std::to_string(height) + " of " +
                                std::to_string(width * height * elementBytes));
  return b;
}
