// Depth head detection: the head of the synthetic person, start modes, row segments and the
// numbered proportion tests.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "StageSetup.h"
#include "SyntheticScene.h"
#include "head/FeatureDetection.h"

namespace {

using namespace depth_test;

// At the person's 1200 mm this gives 1200 / 300 = 4 mm per pixel, the scale behind the pixel sizes
// in these tests: a torso of 440 mm is 110 rows.
constexpr float kFx = 300.0f;

// The person at 1200 mm, fx 300, without arms or hand: torso 90 x 110, neck 20 x 12, head 40 x 50.
struct Person {
  // Arms and hand are switched off whatever the caller passes, and a torso height of 0 stands for
  // 440 mm. The blob is measured from the rendered labels, so a test that paints into the planes
  // afterwards must measure it again.
  explicit Person(int height = 240, BodySizes body = {}) {
    body.arms = body.hand = false;
    if (body.torsoHeight == 0) body.torsoHeight = 440;
    planes = SyntheticScene(320, height, kFx).Body(body).Render();
    userBlob = LabelBlob(planes.truth, planes.depth, kScenePerson);
  }
  // Bounding box of one part or of two together, taken from the rendered part map. Its right and
  // bottom are one past the last pixel, as usual for cv::Rect.
  cv::Rect Part(ScenePart a, ScenePart b = kPartNone) const {
    const cv::Mat mask = planes.parts == a;
    return cv::boundingRect(b == kPartNone ? mask : mask | (planes.parts == b));
  }
  // Runs FindHead in frame mode 0, the mode that searches. If the geometry is asked for, the
  // separate found flag is passed too and must agree with the return value; without it both
  // pointers are null.
  bool Find(FeatureDetection& d, FeatureRecord& rec, BodyGeometry* g = nullptr, const cv::Mat& texture = cv::Mat()) {
    bool found = false;
    return d.FindHead(planes.depth, 0, planes.truth, kScenePerson, userBlob, rec, g, g ? &found : nullptr, texture) &&
           (!g || found);
  }
  ScenePlanes planes;
  blob userBlob;
};

TEST(FeatureDetection, FindsTheHeadOfThePerson) {
  Person p;
  const cv::Rect head = p.Part(kPartFace, kPartHair), neck = p.Part(kPartNeck), torso = p.Part(kPartTorso);
  ASSERT_EQ(torso.size(), cv::Size(90, 110));
  ASSERT_EQ(neck.size(), cv::Size(20, 12));
  ASSERT_NEAR(head.width, 40, 1);
  ASSERT_NEAR(head.height, 50, 1);

  FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
  FeatureRecord rec;
  rec.secondBox.count = 77;  // not the detector's to touch
  BodyGeometry g;
  ASSERT_TRUE(p.Find(d, rec, &g));
  EXPECT_TRUE(rec.IsValid());
  EXPECT_EQ(rec.secondBox.count, 77);
  // The head is reported twice, in the record and in the geometry, and both must hold the same
  // box.
  EXPECT_EQ(rec.box, g.head);
  EXPECT_NEAR(rec.box.left, head.x, 2);
  EXPECT_NEAR(rec.box.right, head.x + head.width, 2);
  EXPECT_NEAR(rec.box.top, head.y, 2);
  // The head box ends at the neck row, which has to lie within the neck's 12 rows.
  EXPECT_EQ(rec.box.bottom, g.neckRow);
  EXPECT_GE(g.neckRow, neck.y);
  EXPECT_LT(g.neckRow, neck.y + neck.height);
  EXPECT_EQ(g.neckLeft, neck.x);
  // neckRight is the last neck column itself, hence the - 1 against the rectangle's width.
  EXPECT_EQ(g.neckRight, neck.x + neck.width - 1);
  EXPECT_EQ(g.torsoBottom, p.userBlob.bottom);
  // Near is the largest 16-bit value and far is 0, a range that holds no depth: the search sets
  // the sides of the box and no depth limits.
  EXPECT_EQ(rec.box.near, 32767);
  EXPECT_EQ(rec.box.far, 0);
  // The first start mode succeeded, so the order of the modes stays as it began.
  EXPECT_EQ(d.StartOrder(), (std::array<int, 3>{0, 1, 2}));
}

// On square shoulders the neck test passes only near the head's widest row; the head is still
// measured down to its chin, so that its height, its runs and its share of the torso are those of
// the whole head, and a far or small head is not lost. A neck row with only neck below it stays.
TEST(FeatureDetection, HeadOnSquareShouldersIsMeasuredWhole) {
  struct Case {
    float torsoWidth;
    float headHeight;
  };
  for (const Case& c : {Case{500, 210}, Case{600, 210}, Case{700, 160}}) {
    SCOPED_TRACE("torso " + std::to_string(int(c.torsoWidth)) + " mm, head " + std::to_string(int(c.headHeight)) + " mm");
    // At 4 mm per pixel the head is about 37 px wide, and 210 mm of height are about 52 rows, 160
    // mm 40 rows.
    Person p(240, BodySizes{.headWidth = 150, .headHeight = c.headHeight, .torsoWidth = c.torsoWidth});
    const cv::Rect head = p.Part(kPartFace, kPartHair);
    FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
    FeatureRecord rec;
    BodyGeometry g;
    ASSERT_TRUE(p.Find(d, rec, &g));
    EXPECT_NEAR(rec.box.top, head.y, 2);
    // Down to the chin, where the neck begins, not the head's widest row.
    EXPECT_GE(rec.box.bottom, head.y + head.height * 5 / 6);
    EXPECT_LE(rec.box.bottom, head.y + head.height);
    EXPECT_NEAR(rec.box.right - rec.box.left, head.width, 3);
  }
}

// Two bodies that must be refused for different reasons: one has no narrower row to serve as a
// neck, the other has a neck but a head beyond the height limit. After a refusal the record holds
// no head and an empty box.
TEST(FeatureDetection, RejectsBodiesWithoutHumanProportions) {
  FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
  // A straight-sided rectangle never narrows into a neck.
  cv::Mat labels(240, 320, CV_32SC1, cv::Scalar(0)), depth(240, 320, CV_16SC1, cv::Scalar(2500));
  labels(cv::Rect(115, 20, 90, 200)).setTo(kScenePerson);
  depth(cv::Rect(115, 20, 90, 200)).setTo(1200);
  FeatureRecord rec;
  EXPECT_FALSE(d.FindHead(depth, 0, labels, kScenePerson, LabelBlob(labels, depth, kScenePerson), rec));
  EXPECT_FALSE(rec.found);
  EXPECT_EQ(rec.box, FeatureBox::Empty());

  // A head 700 mm high fails on its height; 500 mm still passes.
  FeatureDetection tall(StageSetup(320, 480, kFx), StageParams());
  for (const auto& [height, found] : {std::pair{500.0f, true}, std::pair{700.0f, false}}) {
    Person big(480, BodySizes{.headHeight = height});
    EXPECT_EQ(big.Find(tall, rec), found) << height;
  }
}

// In frame mode 1 the call returns false and leaves the record and the geometry as they were. This
// differs from a failed search in mode 0, which clears the found flag. The values 1 to 8 and 99
// are markers that any write would change.
TEST(FeatureDetection, OtherFrameModesWriteNothing) {
  Person p;
  FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
  FeatureRecord rec;
  rec.found = true;
  rec.box = {1, 2, 3, 4, 5, 6, 7, 8};
  const FeatureRecord before = rec;
  BodyGeometry g;
  g.neckRow = 99;
  bool found = false;
  EXPECT_FALSE(d.FindHead(p.planes.depth, 1, p.planes.truth, kScenePerson, p.userBlob, rec, &g, &found));
  EXPECT_EQ(rec, before);
  EXPECT_EQ(g.neckRow, 99);
  EXPECT_FALSE(found);
}

TEST(FeatureDetection, StartModeThatSucceededIsTriedFirst) {
  // A stick held beside the body reaches below the torso: from the bottom row the scan follows it
  // and never finds a torso; from the mean row it finds the body.
  Person p;
  // Columns 230 to 239, rows 10 to 191, at the same depth as the body, so the stick belongs to the
  // user by label and by depth.
  const cv::Rect stick(230, 10, 10, 182);
  p.planes.truth(stick).setTo(kScenePerson);
  p.planes.depth(stick).setTo(1200);
  p.userBlob = LabelBlob(p.planes.truth, p.planes.depth, kScenePerson);
  // The test rests on the stick being the lowest part of the blob; if the scene changed so that
  // the torso reached lower, the bottom start would succeed and prove nothing.
  ASSERT_GT(p.userBlob.bottom, p.Part(kPartTorso).br().y);

  FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
  BodyGeometry g;
  // Runs the scan alone from the bottom row to show that this start fails, so that the success of
  // FindHead below must come from another start.
  EXPECT_EQ(d.ScanTorsoAndNeck(p.planes.depth, p.planes.truth, kScenePerson, p.userBlob, p.userBlob.mean0,
                               p.userBlob.bottom, g),
            FeatureDetectionBase::kNoTorso);
  FeatureRecord rec;
  ASSERT_TRUE(p.Find(d, rec));
  // The detector keeps the order between calls. Mode 0 failed and went to the back, and mode 1
  // succeeded and now leads, which gives 1, 2, 0. The second search succeeds at once with mode 1
  // and changes nothing.
  EXPECT_EQ(d.StartOrder(), (std::array<int, 3>{1, 2, 0}));
  ASSERT_TRUE(p.Find(d, rec));
  EXPECT_EQ(d.StartOrder(), (std::array<int, 3>{1, 2, 0}));

  // Every start at or above the blob's top fails, and three failures leave the order as it was.
  blob flat = p.userBlob;
  // A blob without height leaves no row to scan upwards from, whichever start is taken.
  flat.bottom = flat.top;
  EXPECT_FALSE(d.FindHead(p.planes.depth, 0, p.planes.truth, kScenePerson, flat, rec));
  EXPECT_EQ(d.StartOrder(), (std::array<int, 3>{1, 2, 0}));
}

TEST(FeatureDetection, SegmentsOfTheMinimumWidthAreNoCandidates) {
  // The neck is 20 px wide (last - first = 19): with a minimum of 19 its rows are passed over and
  // the neck is taken higher up, in the head.
  Person p;
  const cv::Rect neck = p.Part(kPartNeck);
  // A segment counts when last - first is greater than the minimum: 19 > 18 keeps the neck rows,
  // 19 > 19 does not. The search still returns 0 in both cases, so the place of the neck row is
  // what tells them apart.
  for (const auto& [minimum, inNeck] : {std::pair{18, true}, std::pair{19, false}}) {
    FeatureDetection d(StageSetup(320, 240, kFx),
                       StageParams({{"features_min_segment_width", std::to_string(minimum)}}));
    BodyGeometry g;
    ASSERT_EQ(d.FindTorsoAndNeck(p.planes.depth, p.planes.truth, kScenePerson, p.userBlob, g), 0) << minimum;
    EXPECT_EQ(g.neckRow >= neck.y && g.neckRow < neck.br().y, inNeck) << minimum << " neck row " << g.neckRow;
  }
}

// One row of labels and depths; '.' is no user, digits select a depth (1: 2000 mm, 2: 1500 mm,
// 3: 2400 mm, 0: no depth).
std::vector<RowSegment> SegmentsOf(const std::string& row) {
  const int n = static_cast<int>(row.size());
  cv::Mat labels(1, n, CV_32SC1, cv::Scalar(0)), depth(1, n, CV_16SC1, cv::Scalar(2500));
  for (int x = 0; x < n; ++x) {
    if (row[x] == '.') continue;
    labels.at<int32_t>(0, x) = kScenePerson;
    depth.at<int16_t>(0, x) = static_cast<int16_t>(row[x] == '1'   ? 2000
                                                   : row[x] == '2' ? 1500
                                                   : row[x] == '3' ? 2400
                                                                   : 0);
  }
  blob b;
  // right is one past the last column, while top and bottom both name the single row 0.
  b.left = 0, b.right = n, b.top = 0, b.bottom = 0;
  FeatureDetection d(StageSetup(n, 1, kFx), StageParams());
  std::vector<RowSegment> segments;
  d.GetRowSegments(depth, labels, kScenePerson, b, 0, segments);
  return segments;
}

// First and last are both inside a segment. A nearer stretch is swallowed when the body continues
// behind it, as in columns 20 to 29 of the first case. At a step to something farther the segment
// ends, and column 20, where the step happens, belongs to neither side.
TEST(FeatureDetection, RowSegments) {
  struct Case {
    const char* name;
    std::string row;
    std::vector<std::pair<int, int>> expected;
  };
  const std::string body(20, '1'), arm(10, '2');
  // Gaps of up to 8 missing pixels are bridged. With 9 the first segment closes at column 4 and
  // the next begins at 14; from then on even the single gap at column 15 splits the run. In the
  // last case the nearer pixel at column 12 is left out and starts no segment of its own.
  const std::vector<Case> cases = {
      {"an arm in front of the body joins both sides", body + arm + body, {{0, 49}}},
      {"a farther object is not joined", body + std::string(10, '3'), {{0, 19}, {21, 29}}},
      {"eight missing pixels are bridged", "11111........111111", {{0, 18}}},
      {"nine are not", "11111.........111111", {{0, 4}, {14, 19}}},
      {"after a gap close a run has no allowance", "11111.........1.111", {{0, 4}, {14, 14}, {16, 18}}},
      {"pixels without depth extend a run", "1111000011112", {{0, 11}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const RowSegment& s : SegmentsOf(c.row)) got.emplace_back(s.first, s.last);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The parts of a found person that a test changes before it runs one check.
struct Found {
  BodyGeometry body;
  FeatureBox box;  // the head box by default
  blob userBlob;
};

// Selects which of the detector's checks a case runs.
enum class Check { Torso, Neck, HeadBox, Body };

// Each proportion test has its own number, and 0 means that all passed. The cases start from a
// body that passes and change just enough to fail one test, so the expected number shows which
// test refused it. The cases named as found prove that the starting point passes.
TEST(FeatureDetection, TestCodes) {
  static Person p;
  FeatureDetection base(StageSetup(320, 240, kFx), StageParams());
  Found found;
  FeatureRecord rec;
  ASSERT_TRUE(p.Find(base, rec, &found.body));
  found.box = found.body.head;
  found.userBlob = p.userBlob;
  const BodyGeometry& g = found.body;
  // Taken from the found body, so the case with a head nine tenths as wide as the torso follows
  // the scene if its sizes change.
  const int tw = g.torsoRight - g.torsoLeft;

  struct Case {
    const char* name;
    Check check;
    std::function<void(Found&)> change;
    int expected;
    ParamMap params;
  };
  // The millimetres in the names come from the blob's own depth, slightly under 4 mm per pixel: 10
  // px are 39 mm and 160 px are 638 mm. The body cases ending in 8 and 22 show that CheckBody runs
  // the torso and head tests again and passes their numbers on. A user without pixels gets 31
  // instead of a division by zero.
  const std::vector<Case> cases = {
      {"torso as found", Check::Torso, [](Found&) {}, 0, {}},
      {"torso past the right edge", Check::Torso, [](Found& f) { f.body.torsoBoxRight = 321; }, 7, {}},
      {"torso without rows", Check::Torso, [](Found& f) { f.body.torsoTop = f.body.torsoBottom; }, 7, {}},
      {"torso flat", Check::Torso, [](Found& f) { f.body.torsoTop = f.body.torsoBottom - 5; }, 8, {}},
      {"torso over the wall",
       Check::Torso,
       [](Found& f) { f.body.torsoBoxLeft = 0, f.body.torsoBoxRight = 100; },
       9,
       {}},
      {"neck as found", Check::Neck, [](Found&) {}, 0, {}},
      {"neck row at the torso row", Check::Neck, [](Found& f) { f.body.neckRow = f.body.torsoRow; }, 11, {}},
      {"neck high for the torso width", Check::Neck, [](Found& f) { f.body.neckRow = f.body.torsoRow - 45; }, 12, {}},
      {"neck high for the torso height",
       Check::Neck,
       [](Found& f) { f.body.neckRow = f.body.torsoRow - 10, f.body.torsoBottom = f.body.torsoTop + 8; },
       18,
       {}},
      {"neck as wide as the torso",
       Check::Neck,
       [](Found& f) { f.body.neckLeft = f.body.torsoLeft, f.body.neckRight = f.body.torsoRight; },
       13,
       {}},
      {"neck beyond the torso",
       Check::Neck,
       [](Found& f) { f.body.neckLeft = f.body.torsoLeft - 2, f.body.neckRight = f.body.torsoLeft + 10; },
       14,
       {}},
      {"neck over the wall",
       Check::Neck,
       [](Found& f) { f.body.neckLeft = f.body.torsoLeft, f.body.neckRight = f.body.torsoLeft + 20; },
       15,
       {}},
      {"neck inside the torso",
       Check::Neck,
       [](Found& f) { f.body.torsoRow = f.body.torsoTop = 110, f.body.neckRow = 105; },
       16,
       {}},
      {"neck trapezoid as wide as the torso: no room beside it",
       Check::Neck,
       [](Found& f) {
         // Moves both rows down into the torso, where the places beside the neck are user pixels
         // instead of background. With the neck also as wide as the torso there is nothing beside
         // it to measure, and that counts as a failure too; the width limit of 1.0 lets such a
         // neck get past test 13.
         f.body.torsoRow = f.body.torsoTop = 110, f.body.neckRow = 105;
         f.body.neckLeft = f.body.torsoLeft, f.body.neckRight = f.body.torsoRight;
       },
       16,
       {{"features_neck_width", "1.0"}}},
      {"head as found", Check::HeadBox, [](Found&) {}, 0, {}},
      {"head left of the image", Check::HeadBox, [](Found& f) { f.box.left = -1; }, 21, {}},
      {"head with negative near depth", Check::HeadBox, [](Found& f) { f.box.near = -1; }, 21, {}},
      {"head 39 mm wide", Check::HeadBox, [](Found& f) { f.box.right = f.box.left + 10; }, 22, {}},
      {"head 638 mm wide", Check::HeadBox, [](Found& f) { f.box.left = 80, f.box.right = 240; }, 22, {}},
      {"head 39 mm high", Check::HeadBox, [](Found& f) { f.box.top = f.box.bottom - 10; }, 23, {}},
      {"head 149 x 21 px",
       Check::HeadBox,
       [](Found& f) { f.box.left = 100, f.box.right = 249, f.box.top = 20, f.box.bottom = 41; },
       24,
       {}},
      {"head wide for the torso", Check::HeadBox, [tw](Found& f) { f.box.right = f.box.left + tw * 9 / 10; }, 29, {}},
      {"head over the wall", Check::HeadBox, [](Found& f) { f.box.left = 20, f.box.right = 60; }, 25, {}},
      {"head ring on the head",
       Check::HeadBox,
       [](Found& f) { f.box.left += 6, f.box.right -= 6, f.box.top += 6; },
       26,
       {}},
      {"head ring without area", Check::HeadBox, [](Found&) {}, 26, {{"features_head_box", "0"}}},
      {"body as found", Check::Body, [](Found&) {}, 0, {}},
      {"body with a small head", Check::Body, [](Found&) {}, 30, {{"features_head_size", "0.5"}}},
      {"body that is a small part of the user", Check::Body, [](Found& f) { f.userBlob.pixelCount *= 10; }, 31, {}},
      {"body of a user without pixels", Check::Body, [](Found& f) { f.userBlob.pixelCount = 0; }, 31, {}},
      {"body with its torso gone flat", Check::Body, [](Found& f) { f.body.torsoTop = f.body.torsoBottom - 5; }, 8, {}},
      {"body with the head lower limit",
       Check::Body,
       [](Found& f) { f.body.head.right = f.body.head.left + 10; },
       22,
       {}},
  };
  for (const Case& c : cases) {
    FeatureDetection d(StageSetup(320, 240, kFx), StageParams(c.params));
    // A copy for each case, so that one case's change does not reach the next.
    Found f = found;
    c.change(f);
    const cv::Mat& labels = p.planes.truth;
    // No check is expected to give -1, so a case whose check did not run cannot pass as 0.
    int result = -1;
    switch (c.check) {
      case Check::Torso:
        result = d.CheckTorso(labels, kScenePerson, f.body);
        break;
      case Check::Neck:
        result = d.CheckNeck(labels, kScenePerson, f.body);
        break;
      case Check::HeadBox:
        // The box under test is passed apart from the body, so f.box can be changed while
        // body.head stays as found.
        result = d.CheckHeadBox(labels, kScenePerson, f.userBlob, f.box, f.body);
        break;
      case Check::Body:
        // Here the head is taken from the body, which is why the case for its width changes
        // body.head and not f.box.
        result = d.CheckBody(labels, kScenePerson, f.userBlob, f.body);
        break;
    }
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

// With the test enabled, a head on an even grey image is refused and one on random noise passes. A
// texture image that is absent skips the test, but one of the wrong size is a refusal. With the
// default parameters the test is off and even the flat image is accepted.
TEST(FeatureDetection, TextureTest) {
  Person p;
  FeatureDetection d(StageSetup(320, 240, kFx), StageParams({{"features_head_check_texture_enable", "1"}}));
  cv::Mat flat(240, 320, CV_8UC1, cv::Scalar(90)), textured(240, 320, CV_8UC1);
  // Fills with values from 0 to 255, as the upper bound is not included.
  cv::randu(textured, 0, 256);
  FeatureRecord rec;
  EXPECT_TRUE(p.Find(d, rec)) << "no texture image, no texture test";
  EXPECT_TRUE(p.Find(d, rec, nullptr, textured));
  EXPECT_FALSE(p.Find(d, rec, nullptr, flat));
  EXPECT_FALSE(p.Find(d, rec, nullptr, flat(cv::Rect(0, 0, 100, 100)))) << "a texture of another size";
  FeatureDetection off(StageSetup(320, 240, kFx), StageParams());
  EXPECT_TRUE(p.Find(off, rec, nullptr, flat)) << "texture test disabled";
}

TEST(FeatureDetection, BadInputIsRefusedOrClipped) {
  Person p;
  FeatureDetection d(StageSetup(320, 240, kFx), StageParams());
  FeatureRecord rec;
  // A box reaching past the edges is clipped: the person is still found.
  blob wide = p.userBlob;
  // Reaches past the left, top and right edges and puts the mean row far below the picture, so
  // both the box and the start row taken from the mean need limiting.
  wide.left = -50, wide.top = -40, wide.right = 5000, wide.mean1 = 7000;
  BodyGeometry g;
  EXPECT_TRUE(d.FindHead(p.planes.depth, 0, p.planes.truth, kScenePerson, wide, rec, &g));
  // The head search on its own, with the unclipped box, stays inside the maps.
  EXPECT_EQ(d.FindHeadBox(p.planes.depth, p.planes.truth, kScenePerson, wide, g), 0);
  EXPECT_EQ(g.head, rec.box);
  // An empty box, maps of another size or type.
  blob empty = p.userBlob;
  // With right one less than left, the box has no columns at all.
  empty.right = empty.left - 1;
  EXPECT_FALSE(d.FindHead(p.planes.depth, 0, p.planes.truth, kScenePerson, empty, rec));
  const cv::Rect half(0, 0, 160, 120);
  // Both maps agree with each other at 160 x 120 but not with the 320 x 240 the detector was set
  // up for.
  EXPECT_FALSE(d.FindHead(p.planes.depth(half), 0, p.planes.truth(half), kScenePerson, p.userBlob, rec));
  EXPECT_FALSE(d.FindHead(p.planes.depth, 0, p.planes.infrared, kScenePerson, p.userBlob, rec));
  // The first search of this test succeeded and set the flag; the refused calls after it must
  // clear it, so that an old head is not taken for a new one.
  EXPECT_FALSE(rec.found);
}

// As in the colour detector, an absent parameter must stop construction. The keys cover the torso
// scan, the head proportions, the row segments and the switch of the texture test, which has to be
// present even when the test is off.
TEST(FeatureDetection, MissingKeyFailsConstruction) {
  for (const char* key : {"features_torso_step", "features_head_torso_width", "features_segment_depth_gap",
                          "features_head_check_texture_enable"}) {
    ParamMap params = StageParams();
    params.erase(key);
    EXPECT_THROW(FeatureDetection(StageSetup(320, 240, kFx), params), std::out_of_range) << key;
  }
}

}  // namespace
