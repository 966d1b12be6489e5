// Long-range hair analysis: statuses and thresholds, the analysis region at the image edges,
// refused inputs, the result record, the log texts and the trigger test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthFamilyParams.h"
#include "head/LongRangeAnalysis.h"
#include "StageSetup.h"
#include "vmolog.h"

namespace {

// Runs the long-range hair analysis on small synthetic label maps and checks the status, result
// record, log records and trigger decisions it produces. LabelPair paints the user's body into a
// short-range and a long-range map, with extra long-only pieces standing for hair and extra
// short-only pieces for motion. The Analyze helper passes such a pair and a User record to a newly
// built LongRangeAnalysis, so no state carries over between its runs. Piece sizes are picked to
// land exactly on either side of a threshold, so changing a rectangle moves the case to another
// status.
constexpr int kRangeW = 160;
constexpr int kRangeH = 120;
// Serves both as the user's id and as the label value painted into the maps; the two have to match
// for the body pixels to count as this user's.
constexpr int kRangeUser = 5;
// Head box rows 40..79, columns 60..99: the region is columns 20..139, rows 0..59.
const cv::Rect kHead(60, 40, 40, 40);
// From the head box: 60 - 40 = 20 on the left, 100 + 40 = 140 on the right, and the box's middle
// row 40 + 40 / 2 = 60 as the exclusive bottom.
const cv::Rect kRegion(20, 0, 120, 60);

// Bottom and right are exclusive, so kHead gives 80 and 100. The depth sum is area * 900, which
// makes the mean depth 900 for a box with a non-zero area.
vmo::userInfo User(const cv::Rect& head = kHead, bool valid = true) {
  vmo::userInfo u;
  u.id = kRangeUser;
  u.head.valid = valid;
  u.head.box.top = head.y;
  u.head.box.bottom = head.y + head.height;
  u.head.box.left = head.x;
  u.head.box.right = head.x + head.width;
  u.head.box.area = head.area();
  u.head.count = head.area() * 900;
  return u;
}

// Both label maps hold the user's body below the head row 40; the long-range map adds `hair`
// pieces (each at least 3 x 3, apart from the region's edges, so the opening keeps them) and the
// short-range map adds `motion`.
struct LabelPair {
  cv::Mat shortLabels = cv::Mat(kRangeH, kRangeW, CV_32SC1, cv::Scalar(0));
  cv::Mat longLabels = cv::Mat(kRangeH, kRangeW, CV_32SC1, cv::Scalar(0));

  // The body covers columns 50..109 and rows 40..119 in both maps, so it cancels out when the maps
  // are compared and leaves only `hair` and `motion` as differences. A motion piece must stay off
  // the body, or it adds fewer short-only pixels than its area.
  LabelPair(const std::vector<cv::Rect>& hair, const std::vector<cv::Rect>& motion = {}) {
    const cv::Rect body(50, 40, 60, 80);
    shortLabels(body).setTo(kRangeUser);
    longLabels(body).setTo(kRangeUser);
    for (const cv::Rect& r : hair) longLabels(r).setTo(kRangeUser);
    for (const cv::Rect& r : motion) shortLabels(r).setTo(kRangeUser);
  }
};

// Pieces of exactly n hair pixels: 10 x 15 blocks, then one 10-high block and 3 x 3 squares.
std::vector<cv::Rect> HairPieces(int n) {
  // 149 is prime and 34 is 2 x 17, so neither can be one rectangle at least 3 pixels wide and
  // high; they are built as 140 + 9 and 25 + 9. The pieces lie far apart, so their areas simply
  // add up.
  switch (n) {
    case 150: return {cv::Rect(40, 10, 10, 15)};
    case 149: return {cv::Rect(40, 10, 10, 14), cv::Rect(110, 10, 3, 3)};
    case 35: return {cv::Rect(40, 10, 5, 7)};
    case 34: return {cv::Rect(40, 10, 5, 5), cv::Rect(110, 10, 3, 3)};
    default: return {};
  }
}

struct Outcome {
  int ret;
  LongRangeResult result{kRangeW, kRangeH};
};

Outcome Analyze(const LabelPair& labels, const vmo::userInfo& user, const ParamMap& overrides = {}) {
  LongRangeAnalysis analysis(depth_test::StageSetup(kRangeW, kRangeH, 200.f), depth_test::StageParams(overrides));
  // One uniform colour lets a test check the copied image at any pixel.
  const cv::Mat colour(kRangeH, kRangeW, CV_8UC3, cv::Scalar(10, 20, 30));
  Outcome run;
  run.ret = analysis.Analyze(labels.shortLabels, labels.longLabels, colour, user, run.result);
  return run;
}

TEST(LongRangeAnalysis, HairCountDecidesTheStatus) {
  struct Case {
    int q;
    int ret;
    int status;
  };
  // Steps on both sides of each limit: 150 or more hair pixels succeed, 35 to 149 give status 3,
  // and fewer than 35 give status 4. Only success returns 0, yet the mask holds the counted pixels
  // in the refused cases too.
  for (const Case& c : {Case{150, 0, 5}, Case{149, 1, 3}, Case{35, 1, 3}, Case{34, 1, 4}}) {
    SCOPED_TRACE(c.q);
    const Outcome run = Analyze(LabelPair(HairPieces(c.q)), User());
    EXPECT_EQ(run.ret, c.ret);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(run.result.valid, c.status == 5);
    EXPECT_EQ(cv::countNonZero(run.result.hair_mask), c.q);
  }
}

TEST(LongRangeAnalysis, SuccessFillsTheResultAndKeepsHairInsideTheRegion) {
  // A long-only piece below the region is no hair, yet it widens the long-range mask and the band.
  std::vector<cv::Rect> hair = HairPieces(150);
  // Columns 0..9 and rows 100..109, well under the region's last row 59.
  hair.push_back(cv::Rect(0, 100, 10, 10));
  const vmo::userInfo user = User();
  const Outcome run = Analyze(LabelPair(hair), user);
  ASSERT_EQ(run.ret, 0);
  const LongRangeResult& r = run.result;
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(cv::countNonZero(r.hair_mask(kRegion)), 150);
  EXPECT_EQ(cv::countNonZero(r.hair_mask), 150);
  EXPECT_EQ(r.hair_mask.at<uint8_t>(15, 45), 255);

  EXPECT_EQ(r.region.box.top, kRegion.y);
  EXPECT_EQ(r.region.box.bottom, kRegion.y + kRegion.height);
  EXPECT_EQ(r.region.box.left, kRegion.x);
  EXPECT_EQ(r.region.box.right, kRegion.x + kRegion.width);
  // The region takes over the head's area and depth sum, not its own 120 x 60 pixels. The mean
  // therefore stays 1440000 / 1600 = 900; dividing by 7200 would give 200.
  EXPECT_EQ(r.region.box.area, user.head.box.area);
  EXPECT_EQ(r.region.depthSum, user.head.count);
  EXPECT_EQ(r.region.MeanDepth(), 900);
  EXPECT_EQ(r.user.id, kRangeUser);
  EXPECT_EQ(r.colour.at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(cv::countNonZero(r.short_mask_copy), 60 * 80);
  // 4800 body pixels, 150 of hair and the 100 outside the region, 5050 in all: this mask is not
  // cut to the region.
  EXPECT_EQ(cv::countNonZero(r.long_mask_copy), 60 * 80 + 150 + 100);

  // Band between the 15 x 15 and 25 x 25 dilations: 8 to 12 pixels from the body's left edge (50).
  EXPECT_EQ(r.non_hair_band.at<uint8_t>(90, 40), 255);
  // The inner dilation reaches 7 pixels and the outer 12, so on this row the band is columns
  // 38..42. Column 44 falls within the inner one, 37 lies beyond the outer one, and 60 is the body
  // itself.
  EXPECT_EQ(r.non_hair_band.at<uint8_t>(90, 44), 0);
  EXPECT_EQ(r.non_hair_band.at<uint8_t>(90, 37), 0);
  EXPECT_EQ(r.non_hair_band.at<uint8_t>(90, 60), 0);
  // ... and around the piece outside the region too: the band uses the whole image.
  EXPECT_EQ(r.non_hair_band.at<uint8_t>(105, 20), 255);
}

TEST(LongRangeAnalysis, MotionCountsShortOnlyPixelsOfTheWholeImage) {
  // 1000 short-only pixels far from the head, then one more.
  const std::vector<cv::Rect> thousand = {cv::Rect(115, 90, 40, 25)};
  const Outcome still = Analyze(LabelPair(HairPieces(150), thousand), User());
  EXPECT_EQ(still.result.status, 5);

  std::vector<cv::Rect> more = thousand;
  // A lone corner pixel outside the region brings the count to 1001. A 3 x 3 opening would remove
  // it, so motion is counted on the raw difference.
  more.push_back(cv::Rect(0, 0, 1, 1));
  const Outcome moving = Analyze(LabelPair(HairPieces(150), more), User());
  EXPECT_EQ(moving.ret, 1);
  EXPECT_EQ(moving.result.status, 1);
  EXPECT_FALSE(moving.result.valid);
  // Motion ends the analysis with an empty mask although the 150 hair pixels are there.
  EXPECT_EQ(cv::countNonZero(moving.result.hair_mask), 0);
}

TEST(LongRangeAnalysis, UnusableHeadBoxOrLabelsGiveStatusTwo) {
  const LabelPair labels(HairPieces(150));
  LongRangeAnalysis analysis(depth_test::StageSetup(kRangeW, kRangeH, 200.f), depth_test::StageParams());
  const cv::Mat colour(kRangeH, kRangeW, CV_8UC3, cv::Scalar(0));
  // Both cut maps are views on the full data, and the column view keeps the wider row stride, so
  // only the reported size tells them apart from full maps.
  const cv::Mat oneRowShort = labels.shortLabels.rowRange(0, kRangeH - 1);
  const cv::Mat oneColumnShort = labels.longLabels.colRange(0, kRangeW - 1);
  struct Case {
    const char* what;
    vmo::userInfo user;
    cv::Mat shortLabels;
    cv::Mat longLabels;
  };
  // Each row spoils one input and leaves the others usable. The box right of the image starts at
  // column 201, so even a 40-pixel margin only reaches back to 161, past the last column 159. The
  // far-off box sits so close to INT32_MAX that adding such a margin in plain int would overflow.
  const Case cases[] = {
      {"not marked valid", User(kHead, false), labels.shortLabels, labels.longLabels},
      {"inverted box", User(cv::Rect(60, 40, 0, 40)), labels.shortLabels, labels.longLabels},
      {"right of the image", User(cv::Rect(kRangeW + 41, 40, 20, 20)), labels.shortLabels, labels.longLabels},
      {"above the image", User(cv::Rect(60, -100, 20, 30)), labels.shortLabels, labels.longLabels},
      {"far-off box", User(cv::Rect(INT32_MAX - 10, INT32_MAX - 10, 5, 5)), labels.shortLabels, labels.longLabels},
      {"short map one row short", User(), oneRowShort, labels.longLabels},
      {"long map one column short", User(), labels.shortLabels, oneColumnShort},
      {"no long map", User(), labels.shortLabels, cv::Mat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongRangeResult result(kRangeW, kRangeH);
    // Fills the result with leftovers from an imagined earlier run, to show which fields a refusal
    // touches.
    result.hair_mask.setTo(255);
    result.non_hair_band.setTo(7);
    result.valid = true;
    EXPECT_EQ(analysis.Analyze(c.shortLabels, c.longLabels, colour, c.user, result), 1);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(cv::countNonZero(result.hair_mask), 0);
    // Status 2 clears the hair mask but leaves `valid` and the band as they were, so a caller that
    // reuses a result must look at the status or the return value, not at `valid` alone.
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.non_hair_band.at<uint8_t>(0, 0), 7);
  }
}

TEST(LongRangeAnalysis, RegionIsClippedAtTheImageEdges) {
  // Head box touching the top and right edges: y0 = 0 and x1 = W; the hair sits left of it.
  const cv::Rect head(kRangeW - 30, 0, 30, 40);
  const Outcome run = Analyze(LabelPair({cv::Rect(kRangeW - 60, 5, 15, 10)}), User(head));
  EXPECT_EQ(run.result.status, 5);
  EXPECT_EQ(run.result.region.box.top, 0);
  EXPECT_EQ(run.result.region.box.right, kRangeW);
  // 130 - 40 = 90: the side margin is 40 although this box is only 30 wide. On the right 160 + 40
  // is cut to 160.
  EXPECT_EQ(run.result.region.box.left, kRangeW - 70);
  EXPECT_EQ(run.result.region.box.bottom, 20);  // the head box's middle row
}

TEST(LongRangeAnalysis, LogsItsOutcomesOnItsChannel) {
  // Lets the level 0 records through to the sink.
  vmo::logapi::SetSeverityComponent("LongRangeAnalysis", vmo::logapi::trace);
  std::vector<std::string> texts;
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int level, std::string_view text) {
    if (channel == "LongRangeAnalysis") texts.push_back(std::to_string(level) + " " + std::string(text));
  });
  Analyze(LabelPair(HairPieces(150)), User());
  Analyze(LabelPair(HairPieces(149)), User());
  // 40 x 30 = 1200 short-only pixels, over the motion limit. Its single expected record shows that
  // motion is decided before the hair is counted.
  Analyze(LabelPair(HairPieces(150), {cv::Rect(115, 80, 40, 30)}), User());
  // The sink writes to the local `texts` by reference, so it must be gone before this test
  // returns.
  vmo::logapi::RemoveRecordSink(sink);
  const std::vector<std::string> expected = {
      "0 Hair_mask_count = 150",
      "0 Long Range Analysis is done successfully.",
      "0 Hair_mask_count = 149",
      "0 Too few valid hair pixels! Quit long range analysis!",
      "2 Motion exists between long range vs short range. No long range info is available.",
  };
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << texts[i];
}

TEST(LongRangeAnalysis, TriggerByPeriodOrFirstUsersFlags) {
  const vmo::SetupInfo setup = depth_test::StageSetup(kRangeW, kRangeH, 200.f);
  LongRangeAnalysis periodic(setup, depth_test::StageParams({{"lr_period_frequency", "3"}}));
  std::vector<bool> calls;
  // Every call advances the period, even with no users, so calls 3 and 6 fire. Asking twice per
  // frame would double the rate.
  for (int i = 0; i < 6; ++i) calls.push_back(periodic.ShouldTrigger({}));
  EXPECT_EQ(calls, (std::vector<bool>{false, false, true, false, false, true}));

  LongRangeAnalysis byFlags(setup, depth_test::StageParams({{"lr_trigger_mode", "0"}}));
  vmo::userInfo flagged;
  flagged.flagB = 1;
  EXPECT_FALSE(byFlags.ShouldTrigger({}));
  // The flagged user stands second here, and only the first one is looked at.
  EXPECT_FALSE(byFlags.ShouldTrigger({vmo::userInfo(), flagged}));
  EXPECT_TRUE(byFlags.ShouldTrigger({flagged}));

  LongRangeAnalysis other(setup, depth_test::StageParams({{"lr_trigger_mode", "2"}}));
  EXPECT_FALSE(other.ShouldTrigger({flagged}));
}

TEST(LongRangeAnalysis, ParametersComeFromEveryFamilyTable) {
  const vmo::SetupInfo setup = depth_test::StageSetup(kRangeW, kRangeH, 200.f);
  // The constructor reads its keys at once, so a family table lacking one fails here and not at
  // the first analysis.
  for (DepthFamily family : kDepthFamilies) EXPECT_NO_THROW(LongRangeAnalysis(setup, CreateFamilyParams(family)));
  ParamMap params = depth_test::StageParams();
  params.erase("lr_head_height_expand");
  EXPECT_THROW(LongRangeAnalysis(setup, params), std::out_of_range);
  params = depth_test::StageParams({{"lr_period_frequency", "often"}});
  EXPECT_THROW(LongRangeAnalysis(setup, params), boost::bad_lexical_cast);
}

}  // namespace
