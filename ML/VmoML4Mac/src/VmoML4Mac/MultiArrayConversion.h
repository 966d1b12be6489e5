// Copies a multi-array of 32-bit or 64-bit floats out as 32-bit floats.
#pragma once

#include <cstring>

#include "VmoML4Mac/MLMultiArray.h"

namespace vmo::coreml {

// False (nothing written) for other element types and for more than `capacity` values.
inline bool copyMultiArrayAsFloat(const MLMultiArray& array, float* out, int64_t capacity = MLMultiArray::kMaxElements) {
  const int64_t n = array.count();
  if (n > capacity) return false;
  switch (array.dataType()) {
    case MLMultiArrayDataType::Float32:
      std::memcpy(out, array.dataPointer(), static_cast<size_t>(n) * sizeof(float));
      return true;
    case MLMultiArrayDataType::Double: {
      const auto* src = static_cast<const double*>(array.dataPointer());
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(src[i]);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vmo::coreml
