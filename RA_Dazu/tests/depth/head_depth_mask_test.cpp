// Head depth mask: the widened head window and its largest depth piece, head statistics and their
// fall-back, the user list from the active tracks (clipping, head boxes, region records, flags), the
// window copies, and refused input.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <climits>
#include <list>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "depth/HeadDepthMask.h"
#include "depth/UserTrack.h"

namespace {

using depth_test::AppendTrack;
using depth_test::StageParams;
using depth_test::StageSetup;

// Tests how HeadDepthMask turns labelled depth planes and the list of tracks into the user list
// and the cropped planes. Body and Head build the boxes of a track. MaskRig owns the input planes,
// tracks and outputs: a test paints labels and depths, adds tracks and then calls Update, which
// writes the users and crops back into the rig. Painting and tracking are independent, so a track
// without painted pixels is a valid input that exercises the fall-back to the blob. The last test
// calls the mask directly to check cropping, refused planes and bad parameters.
constexpr int kUser = 5;
constexpr int16_t kWall = 2500;

// Right and bottom are inclusive here, so Body(10, 10, 100, 100) has 91 x 91 = 8281 pixels. The
// sums are built from the box centre and a depth of 1000, and UpdateDerived has to run after them.
// The mean depth is thus 1000 whatever nearZ and farZ say; a test that needs another mean sets it
// itself.
blob Body(int left, int top, int right, int bottom, int16_t nearZ = 900, int16_t farZ = 1100) {
  blob b;
  b.pixelCount = (right - left + 1) * (bottom - top + 1);
  b.left = left, b.top = top, b.right = right, b.bottom = bottom;
  b.minDepth = nearZ, b.maxDepth = farZ;
  b.sum0 = b.pixelCount * ((left + right) / 2);
  b.sum1 = b.pixelCount * ((top + bottom) / 2);
  b.sumDepth = b.pixelCount * 1000;
  b.UpdateDerived();
  return b;
}

// Unlike in Body, right and bottom lie one past the last pixel: Head(300, 50, 100, 120) ends at
// 400 and 170 and covers exactly 100 x 120 pixels.
DepthBox Head(int left, int top, int width, int height, int16_t nearZ = 900, int16_t farZ = 1100) {
  DepthBox head;
  head.found = true;
  head.box.count = 1;
  head.box.left = left, head.box.top = top, head.box.right = left + width, head.box.bottom = top + height;
  head.box.near = nearZ, head.box.far = farZ;
  return head;
}

struct MaskRig {
  explicit MaskRig(const ParamMap& overrides = {}, int width = 640, int height = 480)
      : setup(StageSetup(width, height, 500.f)),
        params(StageParams(overrides)),
        mask(setup, params),
        labels(height, width, CV_32SC1, cv::Scalar(0)),
        depth(height, width, CV_16SC1, cv::Scalar(kWall)),
        aligned(height, width, CV_16SC1, cv::Scalar(kWall)),
        infrared(height, width, CV_16SC1, cv::Scalar(50)) {}

  // Adds the track only; the planes stay as they are. The returned reference remains valid when
  // more tracks are added, because the tracks live in a std::list.
  UserTrack& Track(const blob& body, const DepthBox& head, int32_t id = kUser) {
    UserTrack& track = AppendTrack(setup, params, tracks, id, body);
    track.feature = head;
    return track;
  }
  // Labels the rectangle as `id` at `z`.
  void Paint(cv::Rect r, int16_t z, int32_t id = kUser) {
    // The rectangle is a view into the plane, so this writes the plane itself. Later calls
    // overwrite earlier ones, which is why a hand is painted after its body.
    labels(r).setTo(id);
    depth(r).setTo(z);
  }
  void Update() {
    mask.Update(labels, aligned, depth, infrared, tracks, croppedLabels, croppedAligned, croppedDepth, croppedInfrared,
                users);
  }

  // Members are initialised in the order of their declaration. `setup` and `params` must stay
  // above `mask`, whose constructor reads both.
  vmo::SetupInfo setup;
  ParamMap params;
  HeadDepthMask mask;
  cv::Mat labels, depth, aligned, infrared;
  std::list<UserTrack> tracks;
  std::vector<vmo::userInfo> users;
  cv::Mat croppedLabels, croppedAligned, croppedDepth, croppedInfrared;
};

const ParamMap kExtract = {{"extract_head_depth_mask", "1"}};

TEST(HeadDepthMask, SingleUserHeadPieceLeavesTheHandOut) {
  MaskRig rig(kExtract);
  // The user at 1000 mm over columns 295-419, rows 30-199; a 40 x 40 hand 300 mm nearer on the face.
  rig.Paint(cv::Rect(295, 30, 125, 170), 1000);
  // The 300 mm step separates the hand from the face, making it a smaller piece of its own
  // although it carries the same label.
  rig.Paint(cv::Rect(330, 100, 40, 40), 700);
  // The window adds a tenth of the head's size on each side: 300 - 10 = 290 and 50 - 12 = 38, with
  // 100 and 120 growing to 120 and 144.
  rig.Track(Body(295, 30, 419, 199, 700, 1000), Head(300, 50, 100, 120));
  rig.Update();
  ASSERT_EQ(rig.users.size(), 1u);
  // Window x 290, y 38, 120 x 144: user columns 295-409 and rows 38-181, the hand left out.
  EXPECT_EQ(rig.mask.HeadMask().size(), cv::Size(120, 144));
  const UserPart& head = rig.users[0].head;
  EXPECT_TRUE(head.valid);
  EXPECT_EQ(head.box.area, 115 * 144 - 40 * 40);
  EXPECT_EQ(head.box.minDepth, 1000);
  EXPECT_EQ(head.box.maxDepth, 1000);
  // `count` holds the sum of the depths, not a number of pixels; the pixel count is in `area`.
  // Here 14960 pixels at 1000 mm give 14,960,000.
  EXPECT_EQ(head.count, head.box.area * 1000);
  EXPECT_EQ(head.box.left, 300);  // the box itself stays
  EXPECT_EQ(head.box.right, 400);
  EXPECT_EQ(head.box.bottom, 170);

  // Without the switch the plain head box counts, hand included.
  MaskRig plain;
  plain.Paint(cv::Rect(295, 30, 125, 170), 1000);
  plain.Paint(cv::Rect(330, 100, 40, 40), 700);
  plain.Track(Body(295, 30, 419, 199, 700, 1000), Head(300, 50, 100, 120));
  plain.Update();
  // The plain box counts columns 300-399 and rows 50-169 by label alone. The hand has the user's
  // label, so it stays in and brings the nearest depth down to 700.
  EXPECT_EQ(plain.users[0].head.box.area, 100 * 120);
  EXPECT_EQ(plain.users[0].head.box.minDepth, 700);
}

TEST(HeadDepthMask, WindowAtTheImageEdges) {
  struct Case {
    int left, width;
    int userFirst, userEnd;  // user columns [first, end)
    int windowWidth, userColumnsInWindow;
  };
  // Left 5: window from column 0, 120 wide (not cut back to 114). Left 560, 70 wide in 640:
  // window from column 553, 79 wide.
  for (const Case c : {Case{5, 100, 100, 131, 120, 20}, Case{560, 70, 550, 601, 79, 48}}) {
    SCOPED_TRACE(c.left);
    MaskRig rig(kExtract);
    // In the first case a valid wall would fill 100 of the window's 120 columns against the user's
    // 20 and would win as the largest piece.
    rig.depth.setTo(-2500);  // only the user has depth, so its piece is the largest
    rig.Paint(cv::Rect(c.userFirst, 0, c.userEnd - c.userFirst, 480), 1000);
    // `userEnd` is exclusive and Body's right edge inclusive, hence the - 1.
    rig.Track(Body(c.userFirst, 0, c.userEnd - 1, 400), Head(c.left, 50, c.width, 120));
    rig.Update();
    ASSERT_EQ(rig.users.size(), 1u);
    EXPECT_EQ(rig.mask.HeadMask().size(), cv::Size(c.windowWidth, 144));
    // The user covers the window's full height of 144 rows. The columns shared with the window are
    // 100-119 in the first case, which makes 20, and 553-600 in the second, which makes 48.
    EXPECT_EQ(rig.users[0].head.box.area, c.userColumnsInWindow * 144);
  }
}

TEST(HeadDepthMask, StatisticsFallBackToTheBlob) {
  // All depth of the window invalid: no piece, so the blob's statistics.
  MaskRig rig(kExtract);
  rig.Paint(cv::Rect(280, 30, 160, 200), -2500);
  blob body = Body(280, 30, 439, 229, 950, 1150);
  // The rectangle would have 160 x 200 = 32000 pixels. The odd count 4321 can therefore only have
  // come from the blob's own fields.
  body.pixelCount = 4321, body.sumDepth = 4321000;
  rig.Track(body, Head(300, 50, 100, 120));
  rig.Update();
  ASSERT_EQ(rig.users.size(), 1u);
  EXPECT_EQ(cv::countNonZero(rig.mask.HeadMask()), 0);
  const UserPart& head = rig.users[0].head;
  // The fall-back replaces the statistics only; the head itself remains valid.
  EXPECT_TRUE(head.valid);
  EXPECT_EQ(head.box.area, 4321);
  EXPECT_EQ(head.box.minDepth, 950);
  EXPECT_EQ(head.box.maxDepth, 1150);
  EXPECT_EQ(head.count, 4321000);

  // No pixel of the user in the plain head box either.
  MaskRig empty;
  empty.Track(body, Head(300, 50, 100, 120));
  empty.Update();
  EXPECT_EQ(empty.users[0].head.box.area, 4321);
}

TEST(HeadDepthMask, TwoUsersUseThePlainHeadBox) {
  MaskRig rig(kExtract);
  rig.Paint(cv::Rect(295, 30, 125, 170), 1000);
  rig.Paint(cv::Rect(330, 100, 40, 40), 700);
  rig.Paint(cv::Rect(50, 30, 100, 170), 1500, 6);
  rig.Track(Body(295, 30, 419, 199, 700, 1000), Head(300, 50, 100, 120));
  rig.Track(Body(50, 30, 149, 199, 1500, 1500), Head(60, 40, 50, 60), 6);
  rig.Update();
  ASSERT_EQ(rig.users.size(), 2u);
  // The switch is on, yet the hand is counted as in the plain box: the extraction applies to a
  // single user only.
  EXPECT_EQ(rig.users[0].head.box.area, 100 * 120);
  EXPECT_EQ(rig.users[0].head.box.minDepth, 700);
  EXPECT_EQ(rig.users[1].head.box.area, 50 * 60);
  EXPECT_EQ(rig.users[1].head.count, 50 * 60 * 1500);
  // The head mask of construction is untouched.
  EXPECT_EQ(rig.mask.HeadMask().size(), cv::Size(640, 480));
  EXPECT_EQ(cv::countNonZero(rig.mask.HeadMask()), 640 * 480);
}

TEST(HeadDepthMask, LargeFarHeadKeepsExactStatistics) {
  // 300,000 pixels at 7,500 mm: the depth sum passes int32.
  MaskRig rig;
  // Filled row by row over 639 columns, the 300,000 pixels take 469 full rows and 309 pixels of
  // the next. The last column and row are left out because the clipped head box ends at 639 and
  // 479, both exclusive.
  int left = 300000;
  for (int y = 0; y < 479 && left > 0; ++y)
    for (int x = 0; x < 639 && left > 0; ++x, --left) {
      rig.labels.at<int32_t>(y, x) = kUser;
      rig.depth.at<int16_t>(y, x) = 7500;
    }
  blob body = Body(0, 0, 639, 479, 7500, 7500);
  body.pixelCount = 300000;
  body.sumDepth = INT32_MAX;  // as the labellers store it, with the mean from the 64-bit sum
  // Body derived a mean of 1000 from its own sum, so the mean is set by hand after the sum.
  body.meanDepth = 7500;
  rig.Track(body, Head(0, 0, 700, 600, 7500, 7500));
  rig.Update();
  ASSERT_EQ(rig.users.size(), 1u);
  const vmo::userInfo& user = rig.users[0];
  // The mean must be carried over. Working it out again from the held sum would give 2147483647 /
  // 300000 = 7158.
  EXPECT_EQ(user.body.meanDepth, 7500);
  EXPECT_EQ(user.body.sumDepth, INT32_MAX);
  EXPECT_EQ(user.head.box.area, 300000);
  // The true sum is 300,000 x 7,500 = 2,250,000,000, above the int32 limit of 2,147,483,647.
  EXPECT_EQ(user.head.count, INT32_MAX);  // held, not wrapped
  EXPECT_EQ(user.head.box.minDepth, 7500);
  EXPECT_EQ(user.head.box.maxDepth, 7500);
}

TEST(HeadDepthMask, UserListFromActiveTracks) {
  MaskRig rig;
  // Update must replace the list rather than append to it: with the only track inactive, the three
  // old entries have to go as well.
  rig.users.resize(3);  // a pool frame's old list
  UserTrack& idle = rig.Track(Body(10, 10, 100, 100), Head(20, 20, 30, 30));
  idle.active = false;
  rig.Update();
  EXPECT_TRUE(rig.users.empty());

  // Blobs clipped to the processing size; one that keeps no column or row gives no user.
  struct Case {
    blob body;
    bool user;
    int right, bottom;
  };
  // Right and bottom are limited to 639 and 479, and a box needs left < right and top < bottom
  // afterwards. A body starting at column 639 is clipped to 639-639 and dropped.
  for (const Case& c : {Case{Body(600, 10, 700, 100), true, 639, 100}, Case{Body(639, 10, 700, 100), false, 0, 0},
                       Case{Body(10, 479, 100, 600), false, 0, 0}, Case{Body(10, 400, 100, 600), true, 100, 479}}) {
    SCOPED_TRACE(c.body.left);
    MaskRig one;
    one.Track(c.body, DepthBox());
    one.Update();
    ASSERT_EQ(one.users.size(), c.user ? 1u : 0u);
    if (!c.user) continue;
    const blob& b = one.users[0].body;
    EXPECT_EQ(b.right, c.right);
    EXPECT_EQ(b.bottom, c.bottom);
    // The centre follows the clipped box, (639 + 600) / 2 = 619 in the first case, while the mean
    // depth keeps its value from before the clipping.
    EXPECT_EQ(b.centerX, (c.right + c.body.left) / 2);
    EXPECT_EQ(b.centerY, (c.bottom + c.body.top) / 2);
    EXPECT_EQ(b.meanDepth, 1000);
    EXPECT_FALSE(one.users[0].head.valid);
  }
}

TEST(HeadDepthMask, HeadAndSecondBoxesAreClippedOrDropped) {
  struct Case {
    const char* name;
    DepthBox head;
    bool valid;
    int right, bottom;
  };
  DepthBox unfound = Head(600, 10, 100, 30);
  unfound.found = false;
  // An edge past the right or bottom is clipped, but a negative left or near depth drops the whole
  // box. Clipping applies to found heads only, so the unfound one keeps its right edge of 700.
  const std::vector<Case> cases = {
      {"inside", Head(20, 20, 30, 30), true, 50, 50},
      {"right beyond the image", Head(600, 10, 100, 30), true, 639, 40},
      {"bottom beyond the image", Head(20, 450, 30, 100), true, 50, 479},
      {"negative near depth", Head(20, 20, 30, 30, -1, 1000), false, 0, 0},
      {"negative left", Head(-3, 20, 30, 30), false, 0, 0},
      {"nothing left after clipping", Head(639, 20, 30, 30), false, 0, 0},
      {"not found: copied unclipped", unfound, false, 700, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaskRig rig;
    UserTrack& track = rig.Track(Body(0, 0, 639, 479), c.head);
    track.feature.secondBox.left = 7;  // the head search box travels unchanged
    // The same box goes in as the tracked feature, because `partB` is filled from it under the
    // same rules as `head`.
    track.tracked_feature = c.head;
    rig.Update();
    ASSERT_EQ(rig.users.size(), 1u);
    for (const UserPart* part : {&rig.users[0].head, &rig.users[0].partB}) {
      EXPECT_EQ(part->valid, c.valid);
      EXPECT_EQ(part->box.right, c.right);
      EXPECT_EQ(part->box.bottom, c.bottom);
      // A right edge of 0 marks the dropped boxes, whose left edge is then INT32_MAX. The unfound
      // head is invalid too but keeps its copied coordinates, so it is left out of this check.
      if (!c.valid && c.right == 0) {
        EXPECT_EQ(part->box.left, INT32_MAX);
      }
    }
    EXPECT_EQ(rig.users[0].head.innerBox.left, 7);
  }
}

TEST(HeadDepthMask, RegionRecordsFlagsAndSharedMembers) {
  MaskRig rig;
  UserTrack& first = rig.Track(Body(10, 10, 100, 100), Head(20, 20, 30, 30));
  first.head_blob_found = true;
  first.head_blob.head.count = 77;
  first.head_blob.head.top = 20, first.head_blob.head.bottom = 900, first.head_blob.head.left = 20;
  first.head_blob.head.right = 700, first.head_blob.head.near = 950, first.head_blob.head.far = 1020;
  first.head_blob.head.furtherValue = 5000000;
  first.head_blob.torsoBottom = 900, first.head_blob.torsoBoxRight = 900, first.head_blob.neckRow = 60;
  first.is_new = true, first.became_active = true, first.uncertain = 1;
  UserTrack& second = rig.Track(Body(200, 10, 300, 100), Head(220, 20, 30, 30), 6);
  // The value 2 must give a `flagC` of 0 where 1 gives 1, so the flag is not a plain test for
  // non-zero.
  second.uncertain = 2;
  rig.Update();
  ASSERT_EQ(rig.users.size(), 2u);

  const vmo::userInfo& a = rig.users[0];
  ASSERT_TRUE(a.extraBlobValid);
  // Only the four edges beyond the image change, to 479 and 639. The comparison covers the whole
  // record, so a field altered by mistake shows up too.
  BodyGeometry expected = first.head_blob;
  expected.head.bottom = 479, expected.head.right = 639, expected.torsoBottom = 479, expected.torsoBoxRight = 639;
  EXPECT_EQ(ToBodyGeometry(a.extraBlob), expected);
  EXPECT_EQ(a.extraBlob.pixelCount, 77);
  EXPECT_EQ(a.flagA, 1);
  EXPECT_EQ(a.flagB, 1);
  EXPECT_EQ(a.flagC, 1);
  EXPECT_EQ(a.sharedA, first.face_tracker);
  EXPECT_EQ(a.sharedB, first.hair_detection);

  // The second track has no region record and does not inherit the first's.
  const vmo::userInfo& b = rig.users[1];
  EXPECT_FALSE(b.extraBlobValid);
  // Comparing with a fresh userInfo shows that nothing of the first user's record remains in the
  // second.
  EXPECT_EQ(ToBodyGeometry(b.extraBlob), ToBodyGeometry(vmo::userInfo().extraBlob));
  EXPECT_EQ(b.extraBlob.centerX, 32767);
  EXPECT_EQ(b.id, 6);
  EXPECT_EQ(b.flagA, 0);
  EXPECT_EQ(b.flagC, 0);
  EXPECT_EQ(b.sharedA, second.face_tracker);
}

TEST(HeadDepthMask, CropsTheProcessingWindowAndRefusesSmallerSources) {
  // Depth 64 x 48, processing 48 x 36.
  vmo::SetupInfo setup = StageSetup(64, 48, 50.f);
  // A processing size below the depth size makes the crop a real cut; with equal sizes a wrong
  // window could go unnoticed.
  setup.colorWidth = 48, setup.colorHeight = 36;
  HeadDepthMask mask(setup, StageParams());
  cv::Mat labels(48, 64, CV_32SC1), depth(48, 64, CV_16SC1), aligned(48, 64, CV_16SC1), infrared(48, 64, CV_16SC1);
  cv::randu(labels, -1, 8);
  cv::randu(depth, 0, 3000);
  cv::randu(aligned, 0, 3000);
  cv::randu(infrared, 0, 1000);
  std::list<UserTrack> tracks;
  std::vector<vmo::userInfo> users;
  cv::Mat cl, ca, cd, ci;
  mask.Update(labels, aligned, depth, infrared, tracks, cl, ca, cd, ci, users);
  const cv::Rect window(0, 0, 48, 36);
  const auto same = [](const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws when they differ.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
  };
  EXPECT_TRUE(same(cl, labels(window)));
  EXPECT_TRUE(same(ca, aligned(window)));
  EXPECT_TRUE(same(cd, depth(window)));
  EXPECT_TRUE(same(ci, infrared(window)));
  const uchar* buffer = cl.data;
  mask.Update(labels, aligned, depth, cv::Mat(), tracks, cl, ca, cd, ci, users);
  EXPECT_EQ(cl.data, buffer);  // reused
  EXPECT_TRUE(ci.empty());     // no infrared, no crop

  // Refused before anything is written.
  users.resize(2);
  // The clone is needed because a plain cv::Mat copy shares its pixels with `cl` and would change
  // along with it.
  const cv::Mat before = cl.clone();
  const cv::Mat small(30, 40, CV_32SC1, cv::Scalar(0));
  const cv::Mat small16(30, 40, CV_16SC1, cv::Scalar(0));
  // 63 columns would be enough for the 48-column window; the plane is refused because its size
  // differs from that of the labels.
  const cv::Mat otherDepth(48, 63, CV_16SC1, cv::Scalar(0));
  const cv::Mat wrongType(48, 64, CV_32FC1, cv::Scalar(0));
  EXPECT_THROW(mask.Update(small, aligned, depth, infrared, tracks, cl, ca, cd, ci, users), std::invalid_argument);
  EXPECT_THROW(mask.Update(labels, small16, depth, infrared, tracks, cl, ca, cd, ci, users), std::invalid_argument);
  EXPECT_THROW(mask.Update(labels, aligned, otherDepth, infrared, tracks, cl, ca, cd, ci, users), std::invalid_argument);
  // An absent infrared plane is accepted, as shown above, but one that is present has to be large
  // enough.
  EXPECT_THROW(mask.Update(labels, aligned, depth, small16, tracks, cl, ca, cd, ci, users), std::invalid_argument);
  EXPECT_THROW(mask.Update(labels, wrongType, depth, infrared, tracks, cl, ca, cd, ci, users), std::invalid_argument);
  EXPECT_EQ(users.size(), 2u);
  EXPECT_TRUE(same(cl, before));

  // 40000 does not fit into 16 signed bits, whose largest value is 32767, so the conversion throws
  // instead of wrapping.
  EXPECT_THROW(HeadDepthMask(setup, StageParams({{"invalid_depth", "40000"}})), boost::bad_lexical_cast);
  // boost::lexical_cast to bool accepts only 0 and 1, so a 2 is refused rather than read as true.
  EXPECT_THROW(HeadDepthMask(setup, StageParams({{"extract_head_depth_mask", "2"}})), boost::bad_lexical_cast);
  ParamMap missing = StageParams();
  // A missing key is an error of its own type; no default takes its place.
  missing.erase("head_cc_diff_thresh");
  EXPECT_THROW(HeadDepthMask(setup, missing), std::out_of_range);
}

}  // namespace
