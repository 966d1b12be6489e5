// DetectedUser: one person the legacy user detector tracks, as an element of its linked user list.
#pragma once

#include <cstdint>
#include <memory>

#include "depth/MeanShift.h"
#include "depth/Model.h"
#include "legacy/HandMotionAnalyzer.h"
#include "legacy/UserDepthHistory.h"
#include "legacy/UserShapeClassifier.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

// Mean-shift tracker of one extremity over a pair of window models (depth or infrared).
struct ExtremityTracker {
  std::unique_ptr<Model> reference;
  std::unique_ptr<Model> candidate;
  std::unique_ptr<MeanShift> tracker;  // built over the two models, so it goes first on release
  uint8_t valid = 0;

  void Free() {
    tracker.reset();
    reference.reset();
    candidate.reset();
    valid = 0;
  }
};

// All zero on creation unless said. The depth matcher reads the id, the motion and the depth
// history; the density and confidence filters read the gate flags, the smoothed blob, the shape
// and the windows.
struct DetectedUser {
  int32_t id = 0;           // 2 or more; unique among listed users
  int32_t keepCounter = 0;  // frames the user survives unseen
  uint8_t seen = 0;         // segments were added this frame
  uint8_t established = 0;  // the smoothed blob has been initialised
  uint8_t isNew = 0;        // created this frame
  uint8_t armed = 0;        // may be output while inside the gate
  uint8_t entered = 0;      // came inside the gate this frame
  uint8_t inside = 0;       // smoothed mean depth nearer than the gate depth
  int16_t gateDepth = 0;    // mm
  ShapeResult shape;        // the last classification; index 0 head, 1 first hand, 2 second hand
  ExtremityBox windows[3];  // tracked extremity windows, handed out
  bool windowValid[3] = {false, false, false};
  ExtremityTracker trackers[3];
  HandTrack secondHandTrack;
  HandTrack firstHandTrack;
  ShapeSearch search;  // geometry of this frame's re-classification, zeroed every frame
  blob current;        // sum of this frame's segments
  blob smoothed;       // the user's blended blob
  UserDepthHistory depthHistory;  // owned
  // Limited difference of the current and smoothed means: pixels, pixels, mm.
  int32_t motionX = 0;
  int32_t motionY = 0;
  int32_t motionZ = 0;
  DetectedUser* next = nullptr;
  DetectedUser* previous = nullptr;

  ExtremityBox& ShapeBox(int k) { return k == 0 ? shape.head : (k == 1 ? shape.firstHand : shape.secondHand); }
  bool& ShapeFound(int k) {
    return k == 0 ? shape.headFound : (k == 1 ? shape.firstHandFound : shape.secondHandFound);
  }
};
