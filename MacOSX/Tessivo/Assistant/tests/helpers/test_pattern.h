// The bytes of test frame `index`: different for every frame and every position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvid_test {

inline std::vector<uint8_t> framePattern(uint64_t index, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(index * 31 + k * 7 + (k >> 8));
  return bytes;
}

}  // namespace zorvid_test
