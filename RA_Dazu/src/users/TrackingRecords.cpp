// Conversions between the tracking records and the parts of the user record.
#include "users/TrackingRecords.h"

#include "users/UserInformation.h"

namespace {

// Translates head and face results between the tracker's layout and the user record's, field by
// field and in both directions. Each ToX has a mirror function, so a field changed in one must
// change in the other or a round trip loses it. The region pair also packs two 16-bit depths into
// one 32-bit word, and splits one row number over two 16-bit fields.
UserBox ToUserBox(const FeatureBox& b) {
  UserBox u;
  u.area = b.count;
  u.top = b.top;
  u.bottom = b.bottom;
  u.right = b.right;
  u.left = b.left;
  u.minDepth = b.near;
  u.maxDepth = b.far;
  return u;
}

FeatureBox ToFeatureBox(const UserBox& u, int32_t furtherValue) {
  FeatureBox b;
  b.count = u.area;
  b.top = u.top;
  b.bottom = u.bottom;
  b.right = u.right;
  b.left = u.left;
  b.near = u.minDepth;
  b.far = u.maxDepth;
  b.furtherValue = furtherValue;
  return b;
}

int32_t PackDepths(int16_t nearDepth, int16_t farDepth) {
  // The uint16_t casts keep a negative near depth from spreading its sign bits over the far half.
  // Near 1000 and far 2000 give 2000 * 65536 + 1000 = 131,073,000.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(nearDepth)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(farDepth)) << 16));
}

int16_t LowHalf(int32_t word) { return static_cast<int16_t>(static_cast<uint32_t>(word) & 0xffffu); }
int16_t HighHalf(int32_t word) { return static_cast<int16_t>(static_cast<uint32_t>(word) >> 16); }

}  // namespace

UserPart ToUserPart(const FeatureRecord& record) {
  UserPart part;
  part.valid = record.found;
  part.box = ToUserBox(record.box);
  // The names cross over: the box's own count went to area, and count holds the further value.
  part.count = record.box.furtherValue;
  part.innerBox = ToUserBox(record.secondBox);
  part.innerCount = record.secondBox.furtherValue;
  return part;
}

FeatureRecord ToFeatureRecord(const UserPart& part) {
  FeatureRecord record;
  record.found = part.valid;
  record.box = ToFeatureBox(part.box, part.count);
  record.secondBox = ToFeatureBox(part.innerBox, part.innerCount);
  return record;
}

blob ToRegionRecord(const BodyGeometry& g) {
  blob r;
  r.pixelCount = g.head.count;
  r.top = g.head.top;
  r.bottom = g.head.bottom;
  r.right = g.head.right;
  r.left = g.head.left;
  // The blob is only a container here: centerX holds two depths, not a column. Calling resize or
  // UpdateDerived on it would overwrite these words.
  r.centerX = PackDepths(g.head.near, g.head.far);
  r.centerY = g.head.furtherValue;
  r.centerDepth = g.neckRow;
  const int32_t torsoRow = g.torsoRow;
  // A row is cut into halves, so 70000 is stored as 4464 and 1, and PackDepths joins them again as
  // 65536 + 4464.
  r.minDepth = LowHalf(torsoRow);
  r.maxDepth = HighHalf(torsoRow);
  r.sum0 = g.neckRight;
  r.sum1 = g.neckLeft;
  r.sumDepth = g.torsoRight;
  r.sum3 = g.torsoLeft;
  r.mean0 = g.torsoTop;
  r.mean1 = g.torsoBottom;
  r.meanDepth = g.torsoBoxRight;
  r.mean3 = g.torsoBoxLeft;
  return r;
}

BodyGeometry ToBodyGeometry(const blob& r) {
  BodyGeometry g;
  g.head.count = r.pixelCount;
  g.head.top = r.top;
  g.head.bottom = r.bottom;
  g.head.right = r.right;
  g.head.left = r.left;
  g.head.near = LowHalf(r.centerX);
  g.head.far = HighHalf(r.centerX);
  g.head.furtherValue = r.centerY;
  g.neckRow = r.centerDepth;
  g.torsoRow = PackDepths(r.minDepth, r.maxDepth);
  g.neckRight = r.sum0;
  g.neckLeft = r.sum1;
  g.torsoRight = r.sumDepth;
  g.torsoLeft = r.sum3;
  g.torsoTop = r.mean0;
  g.torsoBottom = r.mean1;
  g.torsoBoxRight = r.meanDepth;
  g.torsoBoxLeft = r.mean3;
  return g;
}
