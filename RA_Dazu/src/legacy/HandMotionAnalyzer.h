// HandMotionAnalyzer: recognises a hand raised steadily beside and above the head from the
// user's tracked windows, by a least-squares line through the last hand positions.
#pragma once

#include <cstdint>
#include <span>

#include "legacy/DepthGeometry.h"

struct UE_Config;
struct ExtremityBox;
struct blob;

// The last hand positions of one hand, kept in the user record; a ring of ten.
struct HandTrack {
  struct Position {
    int32_t x = 0;
    int32_t y = 0;
    uint8_t valid = 0;
  };
  Position positions[10];
  int32_t count = 0;
  int32_t oldest = 0;
  int32_t newest = 0;

  void Clear() { *this = HandTrack(); }
};

// A track for the side-to-side wave: the direction of travel and a mark per direction swung.
struct WaveTrack {
  enum Direction : int32_t { kNone = 0, kIncreasingX = 1, kDecreasingX = -1 };
  HandTrack track;
  int32_t direction = kNone;
  bool increasingSwing = false;
  bool decreasingSwing = false;
};

// Which raised hand completed its gesture. Not the hand-search numbering: here the second hand
// is 1 and the first 2.
enum class RaisedHand : int32_t { kNone = 0, kSecond = 1, kFirst = 2, kBoth = 3 };

class HandMotionAnalyzer {
public:
  // config is not owned. Throws std::invalid_argument for no record, a bad size or a focal
  // length that is not positive.
  void Init(int width, int height, const UE_Config* config, float focalX, float focalY);

  // windows and valid: head, first hand, second hand. A track whose hand is not beside and above
  // the head is left alone.
  RaisedHand Check(std::span<const ExtremityBox, 3> windows, std::span<const bool, 3> valid, HandTrack& firstHand,
                   HandTrack& secondHand, const blob& body) const;
  // A side-to-side wave of the second hand.
  bool CheckWave(std::span<const ExtremityBox, 3> windows, std::span<const bool, 3> valid, WaveTrack& wave,
                 const blob& body) const;

private:
  bool UpdateTrack(HandTrack& track, int x, int y, const blob& body) const;
  // Unit (a, b) of the least-squares line a x + b y = 1 through the held positions, oldest first;
  // false on any matrix error.
  static bool FitLine(const HandTrack& track, float& a, float& b);
  static void Store(HandTrack& track, int x, int y);

  DepthGeometry geometry_;
};
