// Conversion between the tracking head record and the user record's part.
#include "users/TrackingRecords.h"

#include "users/UserInformation.h"

namespace {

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

}  // namespace

UserPart ToUserPart(const FeatureRecord& record) {
  UserPart part;
  part.valid = record.found;
  part.box = ToUserBox(record.box);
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
