// Person-shape classifier: the person test from each start row, plain shapes, row runs, the hand
// search and bad input.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Silhouette.h"
#include "legacy/UserShapeClassifier.h"
#include "ue/UE_Config.h"

using shape_test::PersonShape;
using shape_test::Silhouette;

namespace {

// The classifier is initialised for this size and throws on a label plane with a different pixel
// count, so each silhouette in these tests is built from the same two constants.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Draws a chosen start row every time.
class FixedDraw : public LegacyRandom {
public:
  // Returning the same value on each call makes the start row a test parameter instead of a random
  // choice, so a failure can be repeated.
  explicit FixedDraw(uint32_t draw) : draw_(draw) {}
  uint32_t Next() override { return draw_; }

private:
  uint32_t draw_;
};

// GoogleTest builds a new fixture object for each test, so changes to cfg or to the classifier's
// random source do not carry over into the next test.
class UserShapeClassifierTest : public ::testing::Test {
protected:
  // Init receives the address of cfg, not a copy of its values. A test can therefore edit cfg
  // after this call and the next classification follows the edit, without a second Init.
  void SetUp() override { classifier.Init(kWidth, kHeight, &cfg, 285.0f, 285.0f); }

  bool IsPerson(const Silhouette& s, uint32_t draw, ShapeSearch* search = nullptr) {
    FixedDraw fixed(draw);
    // The classifier holds a pointer to this local object, so the draw has to outlive the Classify
    // call. The pointer is reset below before the object goes out of scope.
    classifier.SetRandom(&fixed);
    const bool found = classifier.Classify(s.Labels(), s.Value(), s.Stats(), search).headFound;
    classifier.SetRandom(nullptr);
    return found;
  }

  UE_Config cfg;
  UserShapeClassifier classifier;
};

constexpr uint32_t kDraws[] = {UserShapeClassifier::kMeanY, UserShapeClassifier::kMaxY,
                               UserShapeClassifier::kUpperQuarter};

// A person 1500 mm away: head 40 x 50 px (210 x 263 mm), neck 26 px, torso 100 px (526 mm).
Silhouette PersonSilhouette(PersonShape shape = {}) {
  Silhouette s(kWidth, kHeight);
  s.Person(shape);
  return s;
}

}  // namespace

TEST_F(UserShapeClassifierTest, PersonPassesFromEachStartRow) {
  const Silhouette person = PersonSilhouette();
  for (uint32_t draw : kDraws) {
    SCOPED_TRACE(draw);
    ShapeSearch search;
    FixedDraw fixed(draw);
    classifier.SetRandom(&fixed);
    const ShapeResult r = classifier.Classify(person.Labels(), person.Value(), person.Stats(), &search);
    ASSERT_TRUE(r.headFound);
    EXPECT_TRUE(search.valid);
    // Classify runs the person test alone and leaves both hand flags false, even for a passing
    // person. Hands are looked for only through ClassifyWithHands or FindHands.
    EXPECT_FALSE(r.firstHandFound || r.secondHandFound);
    // Head from its top (the ellipse's row 40 is a single pixel) down to where the neck was seen.
    EXPECT_NEAR(r.head.top, 40, 1);
    EXPECT_EQ(r.head.width, 40);
    EXPECT_NEAR(r.head.centerX, 160, 1);
    // The boxes share their borders: the head ends at the row where the neck starts, and the neck
    // ends at the row where the torso starts.
    EXPECT_EQ(r.head.bottom, search.neck.top);
    EXPECT_EQ(search.head.top, r.head.top);
    // The shoulders slope over rows 105..118; the neck below the head is 26 wide.
    EXPECT_GE(search.torso.top, 105);
    EXPECT_LE(search.torso.top, 118);
    EXPECT_EQ(search.torso.bottom, 219);
    EXPECT_GT(search.neck.top, 90);
    EXPECT_LT(search.neck.top, 105);
    EXPECT_EQ(search.neck.bottom, search.torso.top);
    // The neck is drawn 26 pixels wide but measures 25, because a run's width is its last column
    // minus its first. The 10-pixel runs of the row test measure 9 for the same reason.
    EXPECT_EQ(search.neck.width, 25);
    EXPECT_EQ(search.neck.torsoWidth, search.torso.width);
  }
}

TEST_F(UserShapeClassifierTest, PersonPassesEveryRatioWithMargin) {
  const Silhouette person = PersonSilhouette();
  // Each check, tightened by a tenth (the person still passes) and made impossible (it fails,
  // unless the ratio test is off).
  struct Check {
    const char* name;
    std::function<void(UE_Config&, float)> tighten;  // factor 1.1: a tenth stricter; 100: impossible
  };
  // For upper limits, where dividing makes the check stricter. A factor of 100 leaves a hundredth
  // of the default, which the person's proportions exceed.
  auto limit = [](float UE_Config::*field) {
    return [field](UE_Config& c, float k) { c.*field /= k; };
  };
  // For lower limits on ratios. The strict case multiplies by 1.1, while the impossible case sets
  // 2.0 outright, more than a fill share can reach, since a completely filled box gives 1.0.
  auto floor = [](float UE_Config::*field) {
    return [field](UE_Config& c, float k) { c.*field = k > 10 ? 2.0f : c.*field * k; };
  };
  // For whole-number minimums. The product is truncated, so a default below 10 would not move at
  // factor 1.1: 9 becomes 9.9 and then 9 again. Such a default would make the strict case test
  // nothing new.
  auto minimum = [](int32_t UE_Config::*field) {
    return [field](UE_Config& c, float k) { c.*field = int32_t(float(c.*field) * k); };
  };
  const std::vector<Check> checks = {
      {"head_min_width", minimum(&UE_Config::head_min_width)},
      {"head_min_height", minimum(&UE_Config::head_min_height)},
      {"torso_max_aspect_difference", limit(&UE_Config::torso_max_aspect_difference)},
      {"neck_max_height_ratio", limit(&UE_Config::neck_max_height_ratio)},
      {"head_max_aspect_difference", limit(&UE_Config::head_max_aspect_difference)},
      {"neck_to_torso_max_height", limit(&UE_Config::neck_to_torso_max_height)},
      {"head_to_torso_max_width", limit(&UE_Config::head_to_torso_max_width)},
      {"neck_to_torso_max_width", limit(&UE_Config::neck_to_torso_max_width)},
      {"torso_min_fill", floor(&UE_Config::torso_min_fill)},
      {"neck_min_fill", floor(&UE_Config::neck_min_fill)},
      {"neck_min_clear", floor(&UE_Config::neck_min_clear)},
      {"head_min_fill", floor(&UE_Config::head_min_fill)},
      {"head_margin_min_clear", floor(&UE_Config::head_margin_min_clear)},
      {"head_to_torso_min_pixels", floor(&UE_Config::head_to_torso_min_pixels)},
      {"person_min_coverage", floor(&UE_Config::person_min_coverage)},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    const UE_Config defaults;
    // Starting from the defaults for each half keeps the tightened field as the only difference,
    // so a failing half points to the check named in the trace.
    cfg = defaults;
    check.tighten(cfg, 1.1f);
    EXPECT_TRUE(IsPerson(person, UserShapeClassifier::kMeanY));
    cfg = defaults;
    check.tighten(cfg, 100.0f);
    EXPECT_FALSE(IsPerson(person, UserShapeClassifier::kMeanY));
    // The impossible limit is still in place here. Passing now shows that the ratio test caused
    // the rejection above, and that the switch turns off each check in the table.
    cfg.shape_ratio_test = false;
    EXPECT_TRUE(IsPerson(person, UserShapeClassifier::kMeanY));
  }
}

TEST_F(UserShapeClassifierTest, ShapesThatAreNoPerson) {
  Silhouette rectangle(kWidth, kHeight);
  rectangle.Fill({110, 40, 100, 180});  // 526 x 947 mm, the person's size without a narrowing
  PersonShape narrow;
  narrow.torsoWidth = 40;  // 210 mm: below the 250 mm minimum
  for (uint32_t draw : kDraws) {
    SCOPED_TRACE(draw);
    ShapeSearch search;
    EXPECT_FALSE(IsPerson(rectangle, draw, &search));
    EXPECT_FALSE(search.valid);
    EXPECT_EQ(search.torso.top, 0);  // the width never narrowed
    EXPECT_EQ(search.neck.top, 0);
    EXPECT_FALSE(IsPerson(PersonSilhouette(narrow), draw));
  }

  // Depth extent: 900 mm is the limit; a range wider than 16 bits must not wrap into it.
  const Silhouette person = PersonSilhouette();
  // Only the copied statistics change, not the labels, so the extent check is the only thing that
  // can tell the cases apart. 1900 - 1000 = 900 passes and 901 fails. 32000 - (-32000) = 64000
  // would wrap to -1536 in 16 bits, fall below the limit and pass as a person.
  struct Extent {
    int16_t minDepth, maxDepth;
    bool person;
  };
  for (const Extent e : {Extent{1000, 1900, true}, Extent{1000, 1901, false}, Extent{-32000, 32000, false}}) {
    SCOPED_TRACE(e.maxDepth);
    blob stats = person.Stats();
    stats.minDepth = e.minDepth;
    stats.maxDepth = e.maxDepth;
    FixedDraw fixed(UserShapeClassifier::kMeanY);
    classifier.SetRandom(&fixed);
    EXPECT_EQ(classifier.Classify(person.Labels(), person.Value(), stats, nullptr).headFound, e.person);
  }
}

TEST_F(UserShapeClassifierTest, RowRunsListAtMostTheLimitAndBridgeGapsUpToTheBudget) {
  Silhouette nine(kWidth, kHeight);
  for (int k = 0; k < 9; ++k) nine.Run(10, 20 + 20 * k, 30 + 20 * k);  // 10 wide, 10 apart
  nine.Run(20, 0, kWidth);  // the box spans the whole row
  // The buffer has room for 16 runs, so the count of 8 comes from the classifier's own limit and
  // not from the space offered. The ninth run, columns 180 to 189, is dropped.
  std::vector<RowRun> runs(16);
  ASSERT_EQ(classifier.RowRuns(nine.Labels(), nine.Value(), nine.Stats(), 10, runs), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(runs[k].startX, 20 + 20 * k);
    EXPECT_EQ(runs[k].endX, 29 + 20 * k);
    EXPECT_EQ(runs[k].width, 9);
    // The centre is rounded down: the first run covers columns 20 to 29, and (20 + 29) / 2 gives
    // 24.
    EXPECT_EQ(runs[k].centerX, 24 + 20 * k);
    EXPECT_EQ(runs[k].row, 10);
  }

  struct GapCase {
    int gap;
    int runs;
  };
  // Eight background pixels are bridged and nine are not. With gap 8 the runs 10..29 and 38..57
  // merge into one run 10..57. The last run ends at 49 + gap whether or not they merge, so one
  // expectation serves both outcomes.
  for (const GapCase c : {GapCase{8, 1}, GapCase{9, 2}, GapCase{1, 1}, GapCase{20, 2}}) {
    SCOPED_TRACE(c.gap);
    Silhouette row(kWidth, kHeight);
    row.Run(10, 10, 30).Run(10, 30 + c.gap, 50 + c.gap).Run(20, 0, kWidth);
    ASSERT_EQ(classifier.RowRuns(row.Labels(), row.Value(), row.Stats(), 10, runs), c.runs);
    EXPECT_EQ(runs[0].startX, 10);
    EXPECT_EQ(runs[c.runs - 1].endX, 49 + c.gap);
  }
}

TEST_F(UserShapeClassifierTest, HandsAreFoundOnTheirOwnSides) {
  // Raised arms beside the head, apart from the body: columns 58..69 and 250..261, rows 30..100.
  struct Case {
    const char* name;
    bool left, right;
    HandsFound expected;
  };
  for (const Case c : {Case{"both", true, true, HandsFound::kBoth}, Case{"first", true, false, HandsFound::kFirst},
                       Case{"second", false, true, HandsFound::kSecond}, Case{"none", false, false, HandsFound::kNone}}) {
    SCOPED_TRACE(c.name);
    Silhouette s(kWidth, kHeight);
    s.Person(PersonShape{});
    if (c.left) s.Fill({58, 30, 12, 71});
    if (c.right) s.Fill({250, 30, 12, 71});
    ShapeSearch search;
    FixedDraw fixed(UserShapeClassifier::kMaxY);
    classifier.SetRandom(&fixed);
    const DepthPlanes planes = s.Planes();
    const ShapeResult r = classifier.ClassifyWithHands(planes, s.Labels(), s.Value(), s.Stats(), &search);
    ASSERT_TRUE(r.headFound);
    EXPECT_EQ(r.firstHandFound, c.left);
    EXPECT_EQ(r.secondHandFound, c.right);
    if (c.left) {  // the tip of the raised arm, within its columns and the search window
      EXPECT_GE(r.firstHand.left, 58);
      EXPECT_LE(r.firstHand.right, 69);
      EXPECT_EQ(r.firstHand.top, 30);
      // The arm reaches down to row 100, so a bottom above row 60 shows that the box holds the tip
      // and not the whole arm.
      EXPECT_LT(r.firstHand.bottom, 60);
      EXPECT_LT(r.firstHand.centerX, search.torso.centerX);
    }
    if (c.right) {
      EXPECT_GE(r.secondHand.left, 250);
      EXPECT_LE(r.secondHand.right, 261);
      EXPECT_EQ(r.secondHand.top, 30);
      EXPECT_GT(r.secondHand.centerX, search.torso.centerX);
    }
    // The search filled by ClassifyWithHands is enough to run the hand search again by itself. A
    // fresh result is passed so that flags from the first call cannot influence the returned
    // value.
    ShapeResult again;
    EXPECT_EQ(classifier.FindHands(planes, s.Labels(), s.Value(), s.Stats(), search, again), c.expected);
  }
}

TEST_F(UserShapeClassifierTest, DistancePlaneIsTheChessboardDistanceOfThePeelingPasses) {
  Silhouette s(kWidth, kHeight);
  s.Person(PersonShape{});
  cv::Mat noise(kHeight, kWidth, CV_8UC1);
  // The fixed seed picks the same pixels on each run. Values are uniform over 0 to 99, so the test
  // below 2 selects about two pixels in a hundred.
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
  for (int y = 0; y < kHeight; ++y)  // holes, so the distances vary
    for (int x = 0; x < kWidth; ++x)
      if (noise.at<uint8_t>(y, x) < 2) s.Fill({x, y, 1, 1});
  for (int y = 120; y < 200; y += 7) s.Run(y, 120, 200).Run(y + 1, 130, 131);
  // Taken after the last drawing call, so that the box covers the added pixels too. FindHands and
  // the reference below must work on the same box.
  const blob stats = s.Stats();
  ShapeSearch search;
  // The search is filled by hand instead of by Classify, so the comparison does not depend on the
  // noisy shape passing the person test.
  search.valid = true;
  search.torso.centerX = stats.centerX;
  ShapeResult result;
  classifier.FindHands(s.Planes(), s.Labels(), s.Value(), stats, search, result);

  // The passes as described: raise k to k + 1 where every neighbour is at least k.
  const std::span<const int32_t> labels = s.Labels();
  std::vector<int32_t> expected(size_t(kWidth) * kHeight, 0);
  auto at = [&](int x, int y) -> int32_t& { return expected[size_t(y) * kWidth + x]; };
  // Pixels with the person's label start at 1 and the rest stay 0. The right and bottom edges of
  // the box are exclusive here.
  for (int y = stats.top; y < stats.bottom; ++y)
    for (int x = stats.left; x < stats.right; ++x) at(x, y) = labels[size_t(y) * kWidth + x] == s.Value();
  // A solid 5 x 5 block shows the result: its outer ring stays 1, the ring inside becomes 2 in the
  // first pass and the centre becomes 3 in the second. Raising in place does not depend on scan
  // order, because a neighbour already raised to k + 1 still counts as at least k.
  for (int k = 1;; ++k) {
    bool raised = false;
    // The outermost ring of the box is left out, so it never rises above 1 and the 3 x 3
    // neighbourhood stays inside the box.
    for (int y = stats.top + 1; y <= stats.bottom - 2; ++y)
      for (int x = stats.left + 1; x <= stats.right - 2; ++x) {
        if (at(x, y) != k) continue;
        bool all = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) all = all && at(x + dx, y + dy) >= k;
        if (all) at(x, y) = k + 1, raised = true;
      }
    if (!raised) break;
  }
  const std::span<const int32_t> distance = classifier.DistancePlane();
  int mismatches = 0, deepest = 0;
  for (int y = stats.top; y < stats.bottom; ++y)
    for (int x = stats.left; x < stats.right; ++x) {
      // Differences are counted and checked once after the loop, so a broken plane gives one
      // failure instead of thousands.
      mismatches += distance[size_t(y) * kWidth + x] != at(x, y);
      deepest = std::max(deepest, at(x, y));
    }
  EXPECT_EQ(mismatches, 0);
  // Guards against a trivial match: two planes holding only zeros and ones would also agree. A
  // value above 5 needs a solid area at least 11 pixels across.
  EXPECT_GT(deepest, 5);
}

TEST_F(UserShapeClassifierTest, BadInputIsRefusedOrClipped) {
  Silhouette person = PersonSilhouette();
  const DepthPlanes planes = person.Planes();

  blob noDepth = person.Stats();
  // Without a depth, pixels cannot be converted to millimetres. This counts as finding nobody, not
  // as an error, and it also holds when no search object is passed.
  noDepth.meanDepth = 0;
  ShapeSearch search;
  EXPECT_FALSE(classifier.Classify(person.Labels(), person.Value(), noDepth, &search).headFound);
  EXPECT_FALSE(search.valid);
  const ShapeResult r = classifier.ClassifyWithHands(planes, person.Labels(), person.Value(), noDepth, nullptr);
  EXPECT_FALSE(r.headFound || r.firstHandFound || r.secondHandFound);

  // A box reaching past every edge reads only the plane.
  blob outside = person.Stats();
  outside.left = -40;
  outside.top = -40;
  outside.right = kWidth + 40;
  outside.bottom = kHeight + 40;
  // No result is compared, because a box this far out has no defined person. The calls only have
  // to return without throwing, from each start row.
  for (uint32_t draw : kDraws) {
    FixedDraw fixed(draw);
    classifier.SetRandom(&fixed);
    classifier.ClassifyWithHands(planes, person.Labels(), person.Value(), outside, &search);
  }
  blob inverted = person.Stats();
  std::swap(inverted.left, inverted.right);
  EXPECT_FALSE(classifier.Classify(person.Labels(), person.Value(), inverted, nullptr).headFound);

  const std::span<const int32_t> labels = person.Labels();
  EXPECT_THROW(classifier.Classify(labels.first(labels.size() - 1), person.Value(), person.Stats(), nullptr),
               std::invalid_argument);
  DepthPlanes shortDepth = planes;
  // Only the depth plane is cut, to a single row, while the labels keep their full size. The depth
  // plane's length must therefore be checked separately from the labels.
  shortDepth.depth = planes.depth.first(kWidth);
  EXPECT_THROW(classifier.ClassifyWithHands(shortDepth, labels, person.Value(), person.Stats(), nullptr),
               std::invalid_argument);
  UserShapeClassifier uninitialised;
  EXPECT_THROW(uninitialised.Classify({}, 7, person.Stats(), nullptr), std::logic_error);
  // The focal length divides when pixels are converted to millimetres (40 px x 1500 mm / 285 = 210
  // mm), so Init refuses zero.
  EXPECT_THROW(uninitialised.Init(kWidth, kHeight, &cfg, 0.0f, 285.0f), std::invalid_argument);
}
