// HeadBoxRecord: a user's head box with its pixel count, depth range and depth sum.
#pragma once

#include <cstdint>

#include "users/UserInformation.h"

// The box (bottom and right exclusive; area = pixel count) and the depth sum in mm of the pixels
// counted. The default is the empty box with a zero sum.
struct HeadBoxRecord {
  UserBox box;
  int32_t depthSum = 0;

  // A part of a user record: its box and the depth sum kept beside it.
  static HeadBoxRecord FromPart(const UserPart& part) { return HeadBoxRecord{part.box, part.count}; }
  // Mean depth in mm, 0 for an empty box.
  int32_t MeanDepth() const { return box.area > 0 ? depthSum / box.area : 0; }
};
