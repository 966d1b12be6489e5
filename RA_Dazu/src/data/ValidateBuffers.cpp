// ValidateBuffers: float buffers within a tolerance, everything else byte for byte.
#include "data/ValidateBuffers.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "data/UE_Buffer.h"

namespace {

constexpr float kTolerance = 0.00003f;

bool FloatsEqual(const void* a, const void* b, int64_t count) {
  const float* fa = static_cast<const float*>(a);
  const float* fb = static_cast<const float*>(b);
  for (int64_t i = 0; i < count; ++i)
    if (!(std::fabs(fa[i] - fb[i]) < kTolerance)) return false;
  return true;
}

}  // namespace

void ValidateBuffers::Visit(const char* name, const UE_Buffer& buffer) {
  const UE_Buffer& a = *other_.GetBuffer(name);
  const UE_Buffer& b = buffer;
  if (!a.IsReady() || !b.IsReady()) return;
  // Buffers of different sizes differ; comparing them would read past the smaller one.
  if (a.Size() != b.Size() || a.Type() != b.Type()) {
    ++mismatches;
    return;
  }
  const int64_t size = b.Size();
  const void* pa = a.DataNoWait();
  const void* pb = b.DataNoWait();
  if (size == 0) return;
  bool same;
  const int32_t type = b.Type();
  if (type == 2 || type == 9) {
    same = FloatsEqual(pa, pb, size / 4);
  } else if (type == 1012 && std::string_view(name) == "colorhistory_threshold") {
    same = FloatsEqual(pa, pb, 3);
  } else {
    same = std::memcmp(pa, pb, static_cast<size_t>(size)) == 0;
  }
  if (!same) ++mismatches;
}
