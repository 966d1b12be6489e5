// FramePlanes: the size, format and layout test a module applies to a frame plane before it
// indexes the plane with the same flat pixel index as another plane.
#pragma once

#include <opencv2/core/types.hpp>

#include "utils/het_mem.h"

// True when `plane` is `size` in `format` and stored row after row without gaps (an empty size
// takes any plane of that size).
inline bool PlaneMatches(const vmo::HetMem& plane, cv::Size size, vmo::HetMem::Format format) {
  if (plane.width() != size.width || plane.height() != size.height) return false;
  if (size.area() == 0) return true;
  return plane.type() == static_cast<int>(format) && plane.isContinuous();
}

// True when `plane` is `size` in `format`, whatever its row stride: for planes read row by row
// (a depth frame's colour plane is a view into a wider canvas).
inline bool PlaneHasShape(const vmo::HetMem& plane, cv::Size size, vmo::HetMem::Format format) {
  if (plane.width() != size.width || plane.height() != size.height) return false;
  return size.area() == 0 || plane.type() == static_cast<int>(format);
}
