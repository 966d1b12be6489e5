// DetectedUser: one person the legacy user detector tracks, as an element of its linked user list.
#pragma once

#include <cstdint>

#include "legacy/UserDepthHistory.h"

// All zero on creation. The detector's own tracking state sits between the id and the depth
// history; the depth matcher reads only the fields declared here.
struct DetectedUser {
  int32_t id = 0;  // 2 or more; unique among listed users
  UserDepthHistory depthHistory;  // owned
  // Limited difference of the current and smoothed means: pixels, pixels, mm.
  int32_t motionX = 0;
  int32_t motionY = 0;
  int32_t motionZ = 0;
  DetectedUser* next = nullptr;
};
