// Which vector forms the kernels may choose at run time: the processor decides, unless
// TESSIVO_SIMD=avx2 holds every kernel to its AVX2 form (to measure that form, or test it, on a
// processor that also has AVX-512). Read once per library.
#pragma once

#include <cstdlib>
#include <cstring>

namespace vmo {

inline bool Avx512FormsHeldBack() {
  static const bool held = [] {
    const char* level = std::getenv("TESSIVO_SIMD");
    return level && std::strcmp(level, "avx2") == 0;
  }();
  return held;
}

}  // namespace vmo
