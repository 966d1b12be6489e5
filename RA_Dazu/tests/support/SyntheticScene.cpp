// Test support: rendering of the synthetic depth scene.
#include "SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace depth_test {
namespace {

// Draws a wall, an optional floor and one or two people by testing each pixel's ray against flat
// body shapes, and fills matching depth, infrared, colour, UV, label and part planes. The setters
// check and store options; Render reads them without changing the scene, so frames can be drawn in
// any order. Each pixel starts as background and the nearest person hit replaces it. The shadow is
// cut once a row's labels are complete, and noise comes last, altering depth alone. The two
// functions at the end turn label and depth maps into blob statistics and pre-processor labels.
constexpr float kWallBlockMm = 100;  // side of a block of the textured wall
constexpr int kFloorNearDepth = 1500;  // floor depth at the bottom row
constexpr int kHeadForward = 20;   // the head is nearer than the body
constexpr int kHandForward = 300;  // the hand is in front of the body
constexpr int16_t kIrPerson = 400;
constexpr int16_t kIrWall = 50;

const cv::Vec3b kWallBgr(128, 128, 128);
const cv::Vec3b kFloorBgr(96, 96, 96);
const cv::Vec3b kShirtBgr(200, 90, 40);
const cv::Vec3b kSecondShirtBgr(60, 160, 60);
const cv::Vec3b kSkinBgr(110, 140, 200);
const cv::Vec3b kHairBgr(30, 30, 35);

// Body sizes in mm; y grows downwards from the head top. The neck overlaps the head by 10 mm;
// arm and hand positions follow the torso top.
constexpr float kHairShare = 0.35f;
constexpr float kNeckWidth = 80, kNeckHeight = 50, kNeckOverlap = 10;
constexpr float kTorsoMinHeight = 440;
constexpr float kLegWidth = 170, kLegGap = 60;
constexpr float kArmGap = 40, kArmWidth = 90, kArmBelowTorso = 10, kArmLength = 600;
constexpr float kFingerWidth = 18, kFingerLength = 75, kFingerGap = 18, kPalmHeight = 80;
// 4 x 18 + 3 x 18 = 126 mm.
constexpr float kPalmWidth = 4 * kFingerWidth + 3 * kFingerGap;  // the palm carries all four fingers
constexpr float kHandCentreX = 250, kHandBelowTorso = 120;
// Half of 75 + 80 mm, so 77.5 mm: the pivot of the tilt lies this far below the fingertips.
constexpr float kHandHalfHeight = (kFingerLength + kPalmHeight) / 2;

// Holds a meaningful result after Trace has returned true.
struct Hit {
  int depth;
  ScenePart part;
};

struct Person {
  int depth;             // body depth
  float centreColumn;    // image column of the centre line
  float headTopRow;      // image row of the head top
  bool hand;
  // Borrowed from the scene, so a Person must not outlive the scene that made it.
  const BodySizes* body;
  float handTilt = 0.0f;  // radians, clockwise in the image, about the hand's centre

  // World x (mm, relative to the centre line) and y (mm below the head top) of a pixel seen at z.
  float X(float column, float z, float fx) const { return (column - centreColumn) * z / fx; }
  float Y(float row, float z, float fx) const { return (row - headTopRow) * z / fx; }

  // Columns farther than this from the centre line meet no part of this person: a bound on every
  // part's half-width at its depth, so that the picture's other columns skip the trace.
  float Reach(float fx) const {
    // With the default build this is 180 + 40 + 90 = 310 mm, the outer edge of an arm. A new or
    // wider part has to be added here too, or its outer columns are never traced.
    const float half = std::max({body->torsoWidth / 2 + (body->arms ? body->armGap + kArmWidth : 0.0f),
                                 kLegGap / 2 + kLegWidth, kNeckWidth / 2});
    float reach = std::max(half * fx / static_cast<float>(depth),
                           body->headWidth / 2 * fx / static_cast<float>(depth - kHeadForward));
    // The hand is nearer, so the same millimetres cover more columns. The extra two half-heights
    // (155 mm) leave room for the hand at any tilt. At fx 569.6 and a body depth of 1200 mm, 468
    // mm at 900 mm gives about 296 pixels, against 147 for the arms.
    if (hand && body->hand)
      reach = std::max(reach, (kHandCentreX + kPalmWidth / 2 + 2 * kHandHalfHeight) * fx /
                                  static_cast<float>(depth - kHandForward));
    return reach + 2.0f;
  }

  // The nearest part of this person on the ray of pixel (row, column), if any.
  bool Trace(float row, float column, float fx, int bottomRow, Hit& hit) const {
    // Parts are tested independently and the smallest depth wins; on a tie the part considered
    // first stays. The caller's hit is left untouched when nothing is met.
    bool found = false;
    const float headWidth = body->headWidth, headHeight = body->headHeight;
    const float neckTop = headHeight - kNeckOverlap, torsoTop = neckTop + kNeckHeight;
    const float armTop = torsoTop + kArmBelowTorso, handTop = torsoTop + kHandBelowTorso;
    auto consider = [&](int z, ScenePart part) {
      if (!found || z < hit.depth) hit = {z, part}, found = true;
    };
    if (hand && body->hand) {
      const float z = static_cast<float>(depth - kHandForward);
      // Hand coordinates: x from the hand's centre line, y down from the fingertips, so fingers
      // span 0 to 75 mm and the palm 75 to 155 mm.
      float x = X(column, z, fx) - kHandCentreX, y = Y(row, z, fx) - handTop;
      if (handTilt != 0.0f) {
        // Instead of turning the hand, the pixel is turned back into the upright hand's frame. At
        // 90 degrees a pixel 77.5 mm right of the centre maps to y = 0, a fingertip. The new y is
        // worked out before x is overwritten, because both need the old x.
        const float my = y - kHandHalfHeight, cosT = std::cos(handTilt), sinT = std::sin(handTilt);
        y = -sinT * x + cosT * my + kHandHalfHeight;
        x = cosT * x + sinT * my;
      }
      if (std::fabs(x) <= kPalmWidth / 2 && y >= kFingerLength && y < kFingerLength + kPalmHeight) {
        consider(static_cast<int>(z), kPartPalm);
      } else if (y >= 0 && y < kFingerLength && std::fabs(x) <= kPalmWidth / 2) {
        const float across = x + kPalmWidth / 2;
        // Fingers repeat every 36 mm: 40 mm across leaves 4, which is on the second finger, while
        // 20 mm falls in the first gap.
        if (std::fmod(across, kFingerWidth + kFingerGap) < kFingerWidth) consider(static_cast<int>(z), kPartFinger);
      }
    }
    {
      const float z = static_cast<float>(depth - kHeadForward);
      const float x = X(column, z, fx), y = Y(row, z, fx);
      // Scaled so that the head's outline is the unit circle. With a head 200 mm high, hair covers
      // the top 70 mm of it.
      const float ex = x / (headWidth / 2), ey = (y - headHeight / 2) / (headHeight / 2);
      if (ex * ex + ey * ey <= 1.0f) consider(static_cast<int>(z), y < headHeight * kHairShare ? kPartHair : kPartFace);
    }
    const float z = static_cast<float>(depth);
    const float x = X(column, z, fx), y = Y(row, z, fx);
    // With no set height the torso reaches the lower edge of the bottom row, so no background
    // shows beneath it. The minimum of 440 mm still applies when the picture ends higher up.
    const float torsoBottom =
        body->torsoHeight > 0 ? torsoTop + body->torsoHeight
                              : std::max(torsoTop + kTorsoMinHeight, Y(static_cast<float>(bottomRow) + 1, z, fx));
    if (std::fabs(x) <= kNeckWidth / 2 && y >= neckTop && y < torsoTop) consider(depth, kPartNeck);
    if (std::fabs(x) <= body->torsoWidth / 2 && y >= torsoTop && y < torsoBottom) consider(depth, kPartTorso);
    // Legs are 30 to 200 mm either side of the centre line and count as torso. A standing height
    // at or above the torso's lower end gives none.
    if (body->torsoHeight > 0 && y >= torsoBottom && y < body->standingHeight && std::fabs(x) >= kLegGap / 2 &&
        std::fabs(x) < kLegGap / 2 + kLegWidth)
      consider(depth, kPartTorso);
    // By default the arms span 220 to 310 mm from the centre line, starting 10 mm below the torso
    // top.
    const float armInner = body->torsoWidth / 2 + body->armGap;
    if (body->arms && std::fabs(x) >= armInner && std::fabs(x) < armInner + kArmWidth && y >= armTop &&
        y < armTop + kArmLength)
      consider(depth, kPartArm);
    return found;
  }
};

// The hand must stay in front of the camera and the person in front of the wall.
void CheckPersonDepth(int mm, int wallMm) {
  if (mm <= kHandForward || mm >= wallMm)
    throw std::invalid_argument("SyntheticScene: a person stands between 300 mm and the wall");
}

// The wall block that holds a place on the wall (mm), along one axis.
int64_t WallBlock(float mm) { return static_cast<int64_t>(std::floor(mm / kWallBlockMm)); }

// One of four greys per block of the wall, the same block for the same place on the wall.
cv::Vec3b WallBlockBgr(int64_t bx, int64_t by) {
  // Blocks left of or above the centre are negative; the casts wrap them to large unsigned values,
  // which hash just as well. Two bits of the result pick 104, 120, 136 or 152.
  const uint64_t hash = (static_cast<uint64_t>(bx) * 73856093u) ^ (static_cast<uint64_t>(by) * 19349663u);
  const auto grey = static_cast<uint8_t>(104 + 16 * ((hash >> 3) & 3));
  return {grey, grey, grey};
}

// Face, neck, palm and fingers fall through to skin.
cv::Vec3b PartColour(ScenePart part, bool second) {
  switch (part) {
    case kPartTorso:
    case kPartArm:
      return second ? kSecondShirtBgr : kShirtBgr;
    case kPartHair:
      return kHairBgr;
    default:
      return kSkinBgr;
  }
}

}  // namespace

SyntheticScene::SyntheticScene(int width, int height, float fx)
    : width_(width), height_(height), fx_(fx), shadowWidth_(std::max(2, width / 40)) {
  // The negated comparison also refuses NaN, which would pass a plain fx <= 0 test.
  if (width < 8 || height < 8 || !(fx > 0.0f) || !std::isfinite(fx))
    throw std::invalid_argument("SyntheticScene: needs at least 8x8 pixels and a positive focal length");
}

SyntheticScene& SyntheticScene::Sequence(SceneSequence sequence) {
  sequence_ = sequence;
  return *this;
}

SyntheticScene& SyntheticScene::FloorRamp(bool on) {
  floorRamp_ = on;
  return *this;
}

SyntheticScene& SyntheticScene::ShadowWidth(int pixels) {
  // A negative width counts as 0, which turns the shadow off.
  shadowWidth_ = std::max(0, pixels);
  return *this;
}

SyntheticScene& SyntheticScene::Noise(int amplitudeMm, uint64_t seed) {
  noiseMm_ = std::max(0, amplitudeMm);
  seed_ = seed;
  return *this;
}

SyntheticScene& SyntheticScene::HandTilt(float degrees) {
  handTiltDegrees_ = degrees;
  return *this;
}

SyntheticScene& SyntheticScene::UvScale(float scale) {
  uvScale_ = scale;
  return *this;
}

SyntheticScene& SyntheticScene::Body(const BodySizes& sizes) {
  // Written as negations so that NaN is refused. The head must exceed the 10 mm overlap because
  // the neck starts at head height minus that overlap.
  if (!(sizes.headWidth > 0) || !(sizes.headHeight > kNeckOverlap) || !(sizes.torsoHeight >= 0))
    throw std::invalid_argument("SyntheticScene: head sizes must be positive, the head taller than the neck overlap");
  body_ = sizes;
  return *this;
}

SyntheticScene& SyntheticScene::PersonDepth(int mm) {
  // Checked against the wall as set so far: to place a person beyond 2500 mm, move the wall back
  // first.
  CheckPersonDepth(mm, wallDepth_);
  personDepth_ = mm;
  return *this;
}

SyntheticScene& SyntheticScene::SecondPersonDepth(int mm) {
  CheckPersonDepth(mm, wallDepth_);
  secondPersonDepth_ = mm;
  return *this;
}

SyntheticScene& SyntheticScene::Wall(int mm, bool textured) {
  // Both people are checked even if the sequence shows just one. Wall(1400, false) on a fresh
  // scene throws because the second person defaults to 1500 mm; bring that person nearer first.
  CheckPersonDepth(personDepth_, mm);
  CheckPersonDepth(secondPersonDepth_, mm);
  // Depth is stored as int16_t, and the wall is the farthest surface a person can stand before.
  if (mm > INT16_MAX) throw std::invalid_argument("SyntheticScene: the wall is beyond the depth plane's range");
  wallDepth_ = mm;
  texturedWall_ = textured;
  return *this;
}

SyntheticScene& SyntheticScene::MoveShare(float share) {
  moveShare_ = share;
  return *this;
}

int SyntheticScene::PersonCentre(int frame) const { return static_cast<int>(std::lround(PersonCentreExact(frame))); }

float SyntheticScene::PersonCentreExact(int frame) const {
  // Integer halving: a width of 641 gives column 320. Other sequences ignore the frame for this
  // person.
  if (sequence_ != SceneSequence::kMoving) return static_cast<float>(width_ / 2);
  // A share of 0.01 at width 640 puts frame 5 at column 352. A share of 0 falls back to the
  // 3-pixel step.
  if (moveShare_ != 0.0f) return static_cast<float>(width_) * (0.5f + moveShare_ * static_cast<float>(frame));
  return static_cast<float>(width_ / 2 + 3 * frame);
}

int SyntheticScene::SecondPersonCentre(int frame) const {
  // Rounded up, and the arms are counted even if the build has none, so the body starts outside
  // the picture. At fx 569.6 and 1500 mm this is 118 pixels; at width 640 the centre goes from 758
  // at frame 0 to 718 at frame 10.
  const int halfWidth =
      static_cast<int>(std::ceil(fx_ * (body_.torsoWidth / 2 + body_.armGap + kArmWidth) / secondPersonDepth_));
  if (sequence_ == SceneSequence::kSecondPersonEnters) return width_ + halfWidth - 4 * frame;
  return width_ * 3 / 4 + 4 * frame;
}

ScenePlanes SyntheticScene::Render(int frame) const {
  ScenePlanes p;
  Render(frame, p);
  return p;
}

void SyntheticScene::Render(int frame, ScenePlanes& p) const {
  // create reallocates only when size or type differs. Old contents do not show through, as the
  // loops below write each plane in full.
  p.depth.create(height_, width_, CV_16SC1);
  p.infrared.create(height_, width_, CV_16SC1);
  p.bgr.create(height_, width_, CV_8UC3);
  p.uv.create(height_, width_ * 2, CV_32FC1);
  p.truth.create(height_, width_, CV_32SC1);
  p.parts.create(height_, width_, CV_8UC1);

  const float headTop = std::round(0.08f * height_);
  std::vector<std::pair<Person, bool>> people;  // (person, is the second one)
  const float tilt = handTiltDegrees_ * static_cast<float>(CV_PI) / 180.0f;
  people.push_back(
      {Person{personDepth_, PersonCentreExact(frame), headTop, true, &body_, tilt}, false});
  if (sequence_ == SceneSequence::kSecondPersonEnters || sequence_ == SceneSequence::kSecondPersonLeaves)
    people.push_back(
        {Person{secondPersonDepth_, static_cast<float>(SecondPersonCentre(frame)), headTop, false, &body_}, true});

  std::vector<float> reach;
  // Same order as people; the pixel loop uses one index for both.
  for (const auto& person : people) reach.push_back(person.first.Reach(fx_));
  const int horizon = height_ * 7 / 10;
  // What depends on the column alone, worked out once a picture rather than once a pixel.
  std::vector<float> uColumn(width_);
  std::vector<int64_t> wallColumn(width_);
  for (int c = 0; c < width_; ++c) {
    uColumn[c] = uvScale_ * (static_cast<float>(c) + 0.5f) / static_cast<float>(width_);
    // Measured from the picture's centre at the wall's depth, so blocks keep their size in
    // millimetres. At width 640 column 320 falls in block 0 and column 319 in block -1.
    wallColumn[c] = WallBlock((static_cast<float>(c) + 0.5f - width_ / 2.0f) * wallDepth_ / fx_);
  }
  for (int r = 0; r < height_; ++r) {
    int16_t* depth = p.depth.ptr<int16_t>(r);
    int16_t* ir = p.infrared.ptr<int16_t>(r);
    cv::Vec3b* bgr = p.bgr.ptr<cv::Vec3b>(r);
    float* uv = p.uv.ptr<float>(r);
    int32_t* truth = p.truth.ptr<int32_t>(r);
    uint8_t* parts = p.parts.ptr<uint8_t>(r);
    const bool floor = floorRamp_ && r >= horizon;
    // Linear from the wall's depth at the horizon to 1500 mm at the bottom row. At height 480 the
    // ramp runs from row 336 to row 479.
    const int background =
        floor ? wallDepth_ - (wallDepth_ - kFloorNearDepth) * (r - horizon) / std::max(1, height_ - 1 - horizon)
              : wallDepth_;
    const int64_t wallRow = WallBlock((static_cast<float>(r) + 0.5f - height_ / 2.0f) * wallDepth_ / fx_);
    const float v = uvScale_ * (static_cast<float>(r) + 0.5f) / static_cast<float>(height_);
    for (int c = 0; c < width_; ++c) {
      uv[2 * c] = uColumn[c];
      uv[2 * c + 1] = v;
      depth[c] = static_cast<int16_t>(background);
      ir[c] = kIrWall;
      bgr[c] = floor ? kFloorBgr : texturedWall_ ? WallBlockBgr(wallColumn[c], wallRow) : kWallBgr;
      truth[c] = kSceneBackground;
      parts[c] = kPartNone;
      for (size_t i = 0; i < people.size(); ++i) {
        const auto& [person, second] = people[i];
        if (std::fabs(static_cast<float>(c) + 0.5f - person.centreColumn) > reach[i]) continue;
        Hit hit{};
        // Compared with what the pixel already holds, so the floor or a nearer person can hide
        // this one, whatever the order of the list. On equal depth the earlier surface stays.
        if (!person.Trace(r + 0.5f, c + 0.5f, fx_, height_ - 1, hit) || hit.depth >= depth[c]) continue;
        depth[c] = static_cast<int16_t>(hit.depth);
        ir[c] = kIrPerson;
        bgr[c] = PartColour(hit.part, second);
        truth[c] = second ? kSceneSecondPerson : kScenePerson;
        parts[c] = hit.part;
      }
    }
    // The camera's shadow: no depth on the background just left of each person's outline.
    for (const auto& [person, second] : people) {
      const int32_t id = second ? kSceneSecondPerson : kScenePerson;
      // The leftmost visible column in this row. None is found when the person is out of view or
      // fully hidden here, and the row then gets no band for them.
      const int first = static_cast<int>(std::find(truth, truth + width_, id) - truth);
      if (first == width_) continue;
      for (int c = std::max(0, first - shadowWidth_); c < first; ++c) {
        // Keeps the band off the other person, whose surface still has depth. Colour and part are
        // left alone, so the picture shows the wall there.
        if (truth[c] != kSceneBackground) continue;
        depth[c] = 0;
        ir[c] = 0;
        truth[c] = kSceneNoDepth;
      }
    }
  }
  if (noiseMm_ > 0) {
    // Seeded afresh from seed and frame, so a frame's noise does not depend on which frames were
    // drawn before it.
    cv::RNG rng(seed_ * 1000003u + static_cast<uint64_t>(frame) + 1);
    for (int r = 0; r < height_; ++r) {
      int16_t* depth = p.depth.ptr<int16_t>(r);
      for (int c = 0; c < width_; ++c) {
        // The upper bound of uniform is exclusive, hence the + 1. Shadow pixels stay at 0.
        if (depth[c] > 0) depth[c] = static_cast<int16_t>(depth[c] + rng.uniform(-noiseMm_, noiseMm_ + 1));
      }
    }
  }
}

blob LabelBlob(const cv::Mat& labels, const cv::Mat& depth, int32_t label) {
  CV_Assert(labels.type() == CV_32SC1 && depth.type() == CV_16SC1 && labels.size() == depth.size());
  blob b;
  // Start values beyond any real pixel, so that the first match replaces them.
  b.top = labels.rows, b.left = labels.cols, b.minDepth = 32767;
  for (int r = 0; r < labels.rows; ++r) {
    const int32_t* l = labels.ptr<int32_t>(r);
    const int16_t* d = depth.ptr<int16_t>(r);
    for (int c = 0; c < labels.cols; ++c) {
      if (l[c] != label) continue;
      ++b.pixelCount;
      // Bottom and right are gathered here as the last matching row and column, inclusive.
      b.top = std::min(b.top, r), b.bottom = std::max(b.bottom, r);
      b.left = std::min(b.left, c), b.right = std::max(b.right, c);
      b.sum0 += c, b.sum1 += r;
      // Pixels without depth still count towards size and position, but a 0 would spoil the
      // minimum depth.
      if (d[c] > 0) {
        b.sumDepth += d[c];
        b.minDepth = std::min(b.minDepth, d[c]), b.maxDepth = std::max(b.maxDepth, d[c]);
      }
    }
  }
  // An absent label gives a default blob rather than the out-of-range start values.
  if (b.pixelCount == 0) return blob();
  b.UpdateDerived();
  return b;
}

cv::Mat PreprocessorLabels(const cv::Mat& depth, int far) {
  CV_Assert(depth.type() == CV_16SC1);
  cv::Mat labels(depth.size(), CV_32SC1);
  for (int y = 0; y < depth.rows; ++y) {
    const int16_t* z = depth.ptr<int16_t>(y);
    int32_t* l = labels.ptr<int32_t>(y);
    // With far at 2000, a depth of 0 gives -1, 1999 gives 3 and 2000 gives 0.
    for (int x = 0; x < depth.cols; ++x) l[x] = z[x] <= 0 ? -1 : (z[x] < far ? 3 : 0);
  }
  return labels;
}

}  // namespace depth_test
