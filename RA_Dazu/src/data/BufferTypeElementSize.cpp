// Element sizes of the named buffer type codes.
#include "data/BufferTypeElementSize.h"

int64_t BufferTypeElementSize(int type) {
  static constexpr int64_t kSizes[] = {1, -1, 4, 1, 1, 2, 1, 3, 6, 12, 8};
  if (type < 0) return -1;
  if (type <= 10) return kSizes[type];
  if (type > 1000) return int64_t(type) - 1000;
  return -1;
}
