// Boxes and head results passed between user tracking, its filters and the head and face analysers.
#pragma once

#include <climits>
#include <cstdint>

struct UserPart;
struct blob;

// Rows top..bottom-1, columns left..right-1.
struct TrackBox {
  int32_t top = INT32_MAX;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t left = INT32_MAX;

  static TrackBox Empty() { return TrackBox(); }
  bool IsValid() const { return right > left && bottom > top; }
  bool operator==(const TrackBox&) const = default;
};

// A region's box with its depth range; bottom and right are exclusive.
struct FeatureBox {
  int32_t count = 0;
  int32_t top = INT32_MAX;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t left = INT32_MAX;
  int16_t near = 32767;
  int16_t far = 0;
  int32_t furtherValue = 0;  // the depth sum where a depth stage fills the box

  static FeatureBox Empty() { return FeatureBox(); }
  bool IsValid() const { return right > left && bottom > top; }
  bool operator==(const FeatureBox&) const = default;
};

// One head or face result.
struct FeatureRecord {
  bool found = false;
  FeatureBox box;
  FeatureBox secondBox;

  bool IsValid() const { return found && box.IsValid(); }
  bool operator==(const FeatureRecord&) const = default;
};

// The head record of a user as the depth stages call it.
using DepthBox = FeatureRecord;

namespace vmo {
// What the colour face detector fills for a user.
using Features = FeatureRecord;
}  // namespace vmo

// The result of one depth head search.
struct BodyGeometry {
  FeatureBox head;  // the search sets only top, bottom, right and left
  int32_t neckRow = 0;
  int32_t torsoRow = 0;  // top row of the torso
  int32_t neckRight = 0;
  int32_t neckLeft = 0;
  int32_t torsoRight = 0;
  int32_t torsoLeft = 0;
  int32_t torsoTop = 0;
  int32_t torsoBottom = 0;
  int32_t torsoBoxRight = 0;
  int32_t torsoBoxLeft = 0;

  bool operator==(const BodyGeometry&) const = default;
};

// The user record holds the same fields grouped otherwise (valid; box with area = count;
// count = further value; innerBox/innerCount = second box). Every box that crosses between a
// track and a user record goes through this pair.
UserPart ToUserPart(const FeatureRecord& record);
FeatureRecord ToFeatureRecord(const UserPart& part);

// The region record (a BodyGeometry) travels in the user record's extra blob word for word:
// seventeen 32-bit values, the head's depth range as one word with the near depth in its low half.
blob ToRegionRecord(const BodyGeometry& geometry);
BodyGeometry ToBodyGeometry(const blob& record);
