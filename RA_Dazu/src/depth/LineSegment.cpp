// LineSegment: line coefficients from the end points.
#include "depth/LineSegment.h"

LineSegment::LineSegment(const Head& h, int32_t ax, int32_t ay, int32_t bx, int32_t by)
    : head(h), x1(ax), y1(ay), x2(bx), y2(by) {
  // 64-bit products narrowed to 32 bits: the wrap of 32-bit arithmetic without its undefined overflow.
  A = float(int32_t(int64_t(y2) - y1));
  B = float(int32_t(int64_t(x1) - x2));
  C = float(int32_t(int64_t(x2) * y1 - int64_t(x1) * y2));
}
