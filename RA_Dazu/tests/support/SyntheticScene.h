// Test support: a synthetic depth-camera scene for the depth tests and benchmarks.
//
// A pinhole rendering in millimetres (principal point at the image centre, fx = fy) of a wall at
// 2500 mm (optionally a floor ramp towards the camera below the horizon), a person at 1200 mm and
// optionally a second person at 1500 mm (both depths are options). The person: torso 360 mm wide
// from the neck down, running off the bottom edge (at least 440 mm tall); neck 80 x 50 mm; head
// ellipse 160 x 200 mm 20 mm in front of the body whose top sits near the top of the picture,
// dark hair on its upper part; an arm on each side with a gap to the torso; a hand (palm 80 mm,
// four fingers 18 mm wide, 75 mm long, 18 mm apart) 300 mm in front of the body, right of the
// torso, upright unless tilted. The camera's shadow: a band of no depth (0) left of the person on
// the wall. Head size, torso width and height, legs, arms and hand are options, and so are the
// wall's depth and a texture on it.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "users/UserInformation.h"

namespace depth_test {

// Values of the truth label map.
enum SceneLabel : int32_t {
  kSceneNoDepth = -1,
  kSceneBackground = 0,  // wall and floor
  kScenePerson = 5,
  kSceneSecondPerson = 6,
};

// Values of the body-part map.
enum ScenePart : uint8_t {
  kPartNone = 0,
  kPartTorso,
  kPartArm,
  kPartNeck,
  kPartFace,
  kPartHair,
  kPartPalm,
  kPartFinger,
};

struct ScenePlanes {
  cv::Mat depth;     // CV_16SC1, mm; 0 = no depth
  cv::Mat infrared;  // CV_16SC1: 400 on people, 50 on the wall and floor, 0 without depth
  cv::Mat bgr;       // CV_8UC3: grey wall, blue shirt, skin face/neck/hand, dark hair
  cv::Mat uv;        // CV_32FC1, rows x (2 x cols): (u, v) per pixel
  cv::Mat truth;     // CV_32SC1, SceneLabel
  cv::Mat parts;     // CV_8UC1, ScenePart
};

// The person's build in mm; the defaults are the scene described above.
struct BodySizes {
  float headWidth = 160;
  float headHeight = 200;
  float torsoHeight = 0;  // 0: the torso runs off the bottom edge (at least 440 mm)
  bool arms = true;
  bool hand = true;
  float armGap = 40;  // between arm and torso; 0 joins them
  float torsoWidth = 360;
  // Below a torso of set height, two legs down to the feet this far below the head top: a person
  // standing. 0: no legs.
  float standingHeight = 0;
};

enum class SceneSequence {
  kStill,                // nothing moves
  kMoving,               // the person moves 3 px to the right per frame
  kSecondPersonEnters,   // a second person walks in from the right edge, 4 px per frame
  kSecondPersonLeaves,   // the second person, in view at frame 0, walks out to the right
};

class SyntheticScene {
 public:
  SyntheticScene(int width, int height, float fx);

  SyntheticScene& Sequence(SceneSequence sequence);
  SyntheticScene& FloorRamp(bool on);
  // The camera-shadow band left of the person, in pixels (default: width / 40, at least 2).
  SyntheticScene& ShadowWidth(int pixels);
  // Seeded depth noise: uniform in [-amplitude, amplitude] mm on every pixel with depth, the same
  // for the same seed and frame.
  SyntheticScene& Noise(int amplitudeMm, uint64_t seed);
  // Turns the hand (palm and fingers) clockwise about its centre, in the image plane.
  SyntheticScene& HandTilt(float degrees);
  // UV pairs scaled about the origin: u = scale x (c + 0.5) / width, likewise v.
  SyntheticScene& UvScale(float scale);
  // The build of both people.
  SyntheticScene& Body(const BodySizes& sizes);
  // Under kMoving, the person moves this share of the picture width per frame instead of 3 px, so
  // renders of one scene at different sizes move alike.
  SyntheticScene& MoveShare(float share);
  // Body depths in mm of the person (default 1200) and the second person (default 1500); the
  // head stays 20 mm and the hand 300 mm in front of the body.
  SyntheticScene& PersonDepth(int mm);
  SyntheticScene& SecondPersonDepth(int mm);
  // The wall's depth in mm (default 2500; people stand in front of it) and whether its colour is
  // a pattern of grey blocks rather than plain grey.
  SyntheticScene& Wall(int mm, bool textured);

  // The scene at a frame of its sequence.
  ScenePlanes Render(int frame = 0) const;
  // The same into planes that keep their memory when they already have the scene's sizes.
  void Render(int frame, ScenePlanes& into) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  float Fx() const { return fx_; }
  // Image column of the person's centre line at a frame.
  int PersonCentre(int frame = 0) const;
  // The same, unrounded.
  float PersonCentreExact(int frame = 0) const;
  // Image column of the second person's centre line at a frame.
  int SecondPersonCentre(int frame) const;

 private:
  int width_;
  int height_;
  float fx_;
  SceneSequence sequence_ = SceneSequence::kStill;
  bool floorRamp_ = false;
  int shadowWidth_;
  int noiseMm_ = 0;
  uint64_t seed_ = 0;
  float uvScale_ = 1.0f;
  float handTiltDegrees_ = 0.0f;
  float moveShare_ = 0.0f;
  BodySizes body_;
  int personDepth_ = 1200;
  int secondPersonDepth_ = 1500;
  int wallDepth_ = 2500;
  bool texturedWall_ = false;
};

// The statistics of the pixels labelled `label`, as the connected-component stages fill them
// (the depth sum counts only pixels with depth).
blob LabelBlob(const cv::Mat& labels, const cv::Mat& depth, int32_t label);

// A label map as a depth pre-processor leaves it: -1 without depth, 3 nearer than `far` mm, 0
// beyond.
cv::Mat PreprocessorLabels(const cv::Mat& depth, int far = 2000);

}  // namespace depth_test
