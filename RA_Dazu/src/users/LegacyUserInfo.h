// The per-user record of the legacy pipeline, in the global namespace beside `vmo::userInfo`.
#pragma once

#include <cstdint>

#include "users/UserInformation.h"

// A tracked extremity window in pixels: 0 the head, 1 the first hand, 2 the second hand.
struct ExtremityBox {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t left = 0;
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Copied by value. The smoothed blob sits where `vmo::userInfo` keeps its body, so both
// records give the user's depth as body.meanDepth.
struct userInfo {
  int32_t id = 0;
  blob body;
  ExtremityBox windows[3];
  bool windowValid[3] = {false, false, false};
  bool isNew = false;
  bool entered = false;
};
