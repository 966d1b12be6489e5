// Hair detector: the fill tables, the head outline and the cost-bounded colour flood fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/HairDetection.h"
#include "StageSetup.h"
#include "SyntheticScene.h"

namespace {

using depth_test::HeadBox;

struct Detector {
  HairDetection hair;
  // The limits can still be changed through the public fields after this, as long as that happens
  // before the fill tables are first built.
  Detector(int width, int height, const ParamMap& overrides = {})
      : hair(depth_test::StageSetup(width, height, 600.f), 0.9f) {
    hair.ReadParams(depth_test::StageParams(overrides));
  }
  // Both models get the same number of samples, so neither colour gains from sheer count. A colour
  // passed to neither argument, such as skin, stays unlearned unless it falls next to a trained
  // bin.
  void Train(const cv::Vec3b& hairColour, const cv::Vec3b& other) {
    for (int i = 0; i < 50; ++i) {
      hair.hair_model.AddSample(BgrHistogram::Pack(hairColour[0], hairColour[1], hairColour[2]));
      hair.non_hair_model.AddSample(BgrHistogram::Pack(other[0], other[1], other[2]));
    }
  }
};

TEST(HairFill, TablesWithTheCommonValues) {
  Detector d(64, 48);
  HairDetection& h = d.hair;
  h.PrepareFillTables(64, 48);
  EXPECT_FALSE(h.fill_tables_stale);
  EXPECT_EQ(h.fill_queue.size(), 64u * 48u);
  EXPECT_EQ(h.fill_flags.size(), cv::Size(64, 48));

  constexpr int N = 35, F = 45, Cn = 50, Cf = 100;
  // Two sections lie end to end: N + 2 entries for noise-blob fills, then F + 2 for fills from the
  // head outline, so the second starts at index N + 2. The spare last entry of each repeats the
  // limit, so looking up one past it does not leave the section.
  ASSERT_EQ(h.fill_steps.size(), size_t(N + F + 4));
  for (int i = 0; i <= N + 1; ++i) {
    // Noise-blob distances jump from 10 straight to 15: entries 11 to 14 all hold 15, and from 15
    // on they count normally up to 35.
    const int expected = i <= 10 ? i : i <= 14 ? 15 : std::min(i, N);
    EXPECT_EQ(h.fill_steps[i], expected) << i;
  }
  for (int j = 0; j <= F + 1; ++j) EXPECT_EQ(h.fill_steps[N + 2 + j], std::min(j, F)) << j;

  ASSERT_EQ(h.fill_distance_cost.size(), size_t(N + F + 4));
  for (int d : {0, 1, 10, 15, 35}) EXPECT_FLOAT_EQ(h.fill_distance_cost[d], 0.25f * d / N) << d;
  for (int d : {0, 1, 44, 45}) EXPECT_FLOAT_EQ(h.fill_distance_cost[N + 2 + d], 0.25f * d / F) << d;

  ASSERT_EQ(h.fill_colour_cost.size(), size_t(Cn + Cf + 2));
  // The colour cost grows with the square of the difference and reaches 0.5 at the limit, so half
  // the limit costs a quarter of that: 25 of 50 gives 0.125. These sections have one entry more
  // than their limit, so the second starts at Cn + 1.
  for (int c = 0; c <= Cn; ++c) EXPECT_FLOAT_EQ(h.fill_colour_cost[c], 0.5f * c * c / (Cn * Cn)) << c;
  for (int c = 0; c <= Cf; ++c) EXPECT_FLOAT_EQ(h.fill_colour_cost[Cn + 1 + c], 0.5f * c * c / (Cf * Cf)) << c;

  // Kept until something they depend on changes: a size change rebuilds them.
  h.fill_max_distance = 20;
  // Writing the field directly does not mark the tables stale, so at an unchanged size the old 35
  // + 45 + 4 = 84 entries stay. Code that changes a limit after the tables exist must also set
  // fill_tables_stale.
  h.PrepareFillTables(64, 48);
  EXPECT_EQ(h.fill_steps.size(), size_t(N + F + 4));
  h.PrepareFillTables(32, 48);
  EXPECT_EQ(h.fill_steps.size(), size_t(N + 20 + 4));
  EXPECT_EQ(h.fill_queue.size(), 32u * 48u);
}

TEST(HairFill, DistancesAreHeldToEightBits) {
  struct Case {
    int n, f, tableN, tableF;
  };
  // Both limits are held between 1 and 254, so limit + 1 still fits into eight bits. For 35 and
  // 300 the table has 35 + 254 + 4 = 293 entries.
  for (const Case& c : {Case{35, 300, 35, 254}, Case{35, 0, 35, 1}, Case{300, 45, 254, 45}, Case{-4, 45, 1, 45}}) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.f));
    Detector d(16, 16);
    HairDetection& h = d.hair;
    h.noise_blob_fill_max_distance = c.n;
    h.fill_max_distance = c.f;
    h.PrepareFillTables(16, 16);
    ASSERT_EQ(h.fill_steps.size(), size_t(c.tableN + c.tableF + 4));
    EXPECT_EQ(*std::max_element(h.fill_steps.begin(), h.fill_steps.end()), std::max(c.tableN, c.tableF));
    // This is the last entry of the table, the spare one past the limit, and it must repeat the
    // limit.
    EXPECT_EQ(h.fill_steps[c.tableN + 2 + c.tableF + 1], c.tableF);
    EXPECT_FLOAT_EQ(h.fill_distance_cost[c.tableN + 2 + c.tableF], 0.25f);
  }
}

// A limit of zero or below is refused when it comes from the table, whereas PrepareFillTables
// quietly raises one written into the field to 1.
TEST(HairFill, ReadParamsRefusesLimitsOfZeroOrBelow) {
  for (const char* key : {"flood_max_color_difference", "noise_blob_flood_max_color_difference", "fill_max_distance",
                          "noise_blob_fill_max_distance"}) {
    for (const char* value : {"0", "-3"}) {
      SCOPED_TRACE(std::string(key) + " " + value);
      Detector d(16, 16);
      try {
        d.hair.ReadParams(depth_test::StageParams({{key, value}, {"roi_step", "0.75"}}));
        FAIL() << "no exception";
      } catch (const std::invalid_argument& e) {
        // The quotes matter: "fill_max_distance" is also the tail of
        // "noise_blob_fill_max_distance", so a search for the bare key would accept a message
        // about the wrong one.
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + key + "\""), std::string::npos) << e.what();
      }
      EXPECT_FLOAT_EQ(d.hair.roi_step, 0.75f);  // read before the refused key
      EXPECT_GT(d.hair.fill_max_distance, 0);
      EXPECT_GT(d.hair.flood_max_color_difference, 0);
    }
  }
}

// The synthetic person at 200 x 200: the depth misses the hair (dark cap of the head) and a hair
// band drawn above the head across the top of the search box; the fill must find both.
struct HairScene {
  cv::Mat colour;
  cv::Mat userMask;
  cv::Mat blocked;
  cv::Mat hair;  // where the colour is the hair's
  cv::Vec3b hairColour;
  cv::Vec3b wallColour;
  HeadBoxRecord box = HeadBox(0, 125, 40, 160);
  cv::Point centre{100, 85};
};

HairScene MakeScene() {
  HairScene s;
  const depth_test::ScenePlanes p = depth_test::SyntheticScene(200, 200, 600.f).Render();
  s.colour = p.bgr.clone();
  cv::Point hairPixel;
  // The comparison yields 255 on hair pixels, so the location of the maximum is one of them. The
  // scene must contain hair, or this would return a pixel of another part.
  cv::minMaxLoc(p.parts == depth_test::kPartHair, nullptr, nullptr, nullptr, &hairPixel);
  s.hairColour = p.bgr.at<cv::Vec3b>(hairPixel);
  s.wallColour = p.bgr.at<cv::Vec3b>(0, 0);
  s.colour(cv::Rect(40, 0, 120, 17)).setTo(cv::Scalar(s.hairColour));
  // Hair is taken out of the user mask, which leaves the head outline running along the skin below
  // the cap; the fill has to grow from there.
  s.userMask = (p.truth == depth_test::kScenePerson) & (p.parts != depth_test::kPartHair);
  s.blocked = cv::Mat::zeros(200, 200, CV_8UC1);
  // Matched by exact colour after the band is drawn, so the mask holds the cap and the band
  // together.
  cv::inRange(s.colour, cv::Scalar(s.hairColour), cv::Scalar(s.hairColour), s.hair);
  return s;
}

TEST(HairFill, GrowsOverHairFromTheHeadOutline) {
  HairScene s = MakeScene();
  Detector d(200, 200);
  d.Train(s.hairColour, s.wallColour);
  HairDetection& h = d.hair;
  cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(0));
  // The distance image is 0 where nothing was filled, 1 at the seeds and grows with the steps away
  // from them.
  ASSERT_TRUE(h.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, distance, cv::Mat()));

  const cv::Mat inBox = cv::Mat::zeros(200, 200, CV_8UC1);
  inBox(cv::Rect(40, 0, 120, 125)).setTo(255);
  const cv::Mat filled = distance > 0;
  EXPECT_EQ(cv::countNonZero(filled & ~s.hair), 0);  // hair only
  EXPECT_EQ(cv::countNonZero(filled & ~inBox), 0);   // never outside the box
  // Full coverage includes the band, although nothing in the user mask touches the top rows: the
  // fill reaches it over connected hair.
  EXPECT_EQ(cv::countNonZero(s.hair & inBox & ~filled), 0);
  EXPECT_GT(cv::countNonZero(distance == 1), 0);
  double longest = 0;
  cv::minMaxLoc(distance, nullptr, &longest);
  EXPECT_EQ(longest, 45.0);  // the distance stops growing, the fill does not
  EXPECT_GT(cv::countNonZero(distance == 45), 100);

  // A tracked head box reaching far outside the head region counts inside it only.
  cv::Mat again(200, 200, CV_8UC1, cv::Scalar(0));
  // Clipped to the head region this box covers all of it, so the result must equal the one without
  // a tracked box.
  const HeadBoxRecord wide = HeadBox(-1000, 5000, -70, 3000);
  ASSERT_TRUE(h.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, &wide, s.centre, again, cv::Mat()));
  EXPECT_EQ(cv::norm(again, distance, cv::NORM_INF), 0.0);

  // A view of a larger image fills the same.
  cv::Mat big(220, 230, CV_8UC1, cv::Scalar(0));
  // The view's rows are 230 bytes apart instead of 200, so code that assumed rows without gaps
  // would write to the wrong pixels.
  cv::Mat view = big(cv::Rect(10, 5, 200, 200));
  ASSERT_TRUE(h.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, view, cv::Mat()));
  EXPECT_EQ(cv::norm(view, distance, cv::NORM_INF), 0.0);
}

TEST(HairFill, BlockedLineStopsHeadSeedsAndFillButNotNoiseSeeds) {
  HairScene s = MakeScene();
  // A strand hanging right of the face, reached only through the band above the head.
  s.colour(cv::Rect(150, 0, 7, 120)).setTo(cv::Scalar(s.hairColour));
  cv::inRange(s.colour, cv::Scalar(s.hairColour), cv::Scalar(s.hairColour), s.hair);
  const cv::Rect strand(150, 17, 7, 103);
  // The line lies between the head and the strand and runs the full height of the box, rows 0 to
  // 124, so a fill from the head has no way round it.
  const cv::Rect line(148, 0, 1, 125);

  struct Case {
    const char* what;
    bool block;
    bool noise;
    bool strandFilled;
  };
  for (const Case& c : {Case{"open", false, false, true}, Case{"blocked", true, false, false},
                        Case{"blocked with noise blobs", true, true, true}}) {
    SCOPED_TRACE(c.what);
    Detector d(200, 200);
    d.Train(s.hairColour, s.wallColour);
    HairDetection& h = d.hair;
    cv::Mat blocked = s.blocked.clone();
    if (c.block) blocked(line).setTo(255);
    cv::Mat noise = cv::Mat::zeros(200, 200, CV_8UC1);
    noise(strand).setTo(255);
    noise(line).setTo(255);
    // The detector holds a pointer to the image, not a copy, so the image has to live until
    // FillHair returns.
    h.noise_blob_region = c.noise ? &noise : nullptr;
    cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(0));
    ASSERT_TRUE(h.FillHair(s.colour, s.userMask, blocked, nullptr, s.box, nullptr, s.centre, distance, cv::Mat()));
    // Equality with the area demands a complete fill. The check below then requires an empty
    // strand in the other case, so a partial fill passes neither.
    EXPECT_EQ(cv::countNonZero(distance(strand)) == strand.area(), c.strandFilled);
    if (!c.strandFilled) {
      EXPECT_EQ(cv::countNonZero(distance(strand)), 0);
    }
    const cv::Mat lineHair = s.hair(line);
    const cv::Mat lineDistance = distance(line);
    if (!c.block) {
      EXPECT_EQ(cv::countNonZero(lineDistance), cv::countNonZero(lineHair));
    } else if (!c.noise) {
      EXPECT_EQ(cv::countNonZero(lineDistance), 0);
    } else {
      // Noise-blob seeds ignore the blocked mask and the head-outline pass leaves them alone.
      EXPECT_EQ(cv::countNonZero(lineDistance == 1), cv::countNonZero(lineHair));
    }
    EXPECT_EQ(cv::countNonZero((distance > 0) & ~s.hair), 0);
  }
}

TEST(HairFill, NoOutlineReturnsFalseAndWritesNothing) {
  HairScene s = MakeScene();
  struct Case {
    const char* what;
    HeadBoxRecord box;
    ParamMap params;
  };
  // A box that leaves no usable region above the centre row gives no outline. With the least sizes
  // at 1, a region one pixel wide or high passes the size limits and must still fail.
  const Case cases[] = {
      {"top at the centre row", HeadBox(85, 125, 40, 160), {}},
      {"two columns", HeadBox(0, 125, 99, 101), {}},
      {"one column, least sizes 1", HeadBox(0, 125, 100, 101),
       {{"min_head_width_find_countour", "1"}, {"min_head_height_find_countour", "1"}}},
      {"one row, least sizes 1", HeadBox(84, 85, 40, 160),
       {{"min_head_width_find_countour", "1"}, {"min_head_height_find_countour", "1"}}},
      {"outside the image", HeadBox(-50, -10, 40, 160), {}},
      {"outline filter keeps too few points",
       s.box,
       {{"enable_filter_flood_fill_head_contour", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d(200, 200, c.params);
    d.Train(s.hairColour, s.wallColour);
    HairDetection& h = d.hair;
    cv::Mat noise(200, 200, CV_8UC1, cv::Scalar(255));
    // A failed outline has to end the call before the noise blobs are seeded; otherwise this
    // all-white image would change the 7s in the distance image.
    h.noise_blob_region = &noise;  // would seed the whole band
    cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(7));
    EXPECT_FALSE(h.FillHair(s.colour, s.userMask, s.blocked, nullptr, c.box, nullptr, s.centre, distance, cv::Mat()));
    EXPECT_EQ(cv::countNonZero(distance != 7), 0);
  }

  // The filter passes once skin, the outline's colour, counts as hair.
  Detector d(200, 200, {{"enable_filter_flood_fill_head_contour", "1"}});
  d.Train(s.hairColour, s.wallColour);
  const cv::Vec3b skin = s.colour.at<cv::Vec3b>(s.centre);
  // Training covered hair and wall only, so the filter drops the skin-coloured outline points.
  // Four skin samples put weight 12 into that bin of the hair model, enough for the outline to
  // pass.
  for (int i = 0; i < 4; ++i) d.hair.hair_model.AddSample(BgrHistogram::Pack(skin[0], skin[1], skin[2]));
  cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(0));
  EXPECT_TRUE(
      d.hair.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, distance, cv::Mat()));
}

TEST(HairFill, ExtraMaskLimitsTheFillToItsNeighbourhood) {
  HairScene s = MakeScene();
  Detector d(200, 200);
  d.Train(s.hairColour, s.wallColour);
  cv::Mat extra = cv::Mat::zeros(200, 200, CV_8UC1);
  extra(cv::Rect(90, 30, 20, 20)).setTo(255);  // part of the hair cap
  cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(d.hair.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, distance, extra));
  cv::Mat allowed;
  // The 7 x 7 kernel allows 3 pixels around the user and the extra mask. The extra mask starts at
  // row 30, so it opens rows from 27 on and stays clear of the band, which ends at row 16.
  cv::dilate(s.userMask | extra, allowed, cv::Mat::ones(7, 7, CV_8UC1));
  // Seeds may lie anywhere next to the outline; everything beyond them needs leave.
  EXPECT_EQ(cv::countNonZero((distance > 1) & ~allowed), 0);
  EXPECT_GT(cv::countNonZero(distance(cv::Rect(90, 30, 20, 20))), 300);
  EXPECT_EQ(cv::countNonZero(distance(cv::Rect(40, 0, 120, 17))), 0);  // the band lies beyond

  // An extra mask with no elements leaves every pixel open.
  cv::Mat open(200, 200, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(d.hair.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, open, cv::Mat()));
  EXPECT_GT(cv::countNonZero(open(cv::Rect(40, 0, 120, 17))), 0);
}

// Shortest 4-connected distances inside the image from a seed set (1 at the seeds).
cv::Mat SeedDistances(const cv::Mat& seeds) {
  cv::Mat out(seeds.size(), CV_8UC1, cv::Scalar(0));
  std::deque<cv::Point> queue;
  for (int y = 0; y < seeds.rows; ++y)
    for (int x = 0; x < seeds.cols; ++x)
      if (seeds.at<uint8_t>(y, x)) out.at<uint8_t>(y, x) = 1, queue.emplace_back(x, y);
  while (!queue.empty()) {
    const cv::Point p = queue.front();
    queue.pop_front();
    for (const cv::Point o : {cv::Point(-1, 0), cv::Point(1, 0), cv::Point(0, -1), cv::Point(0, 1)}) {
      const cv::Point n = p + o;
      if (n.x < 0 || n.y < 0 || n.x >= seeds.cols || n.y >= seeds.rows || out.at<uint8_t>(n)) continue;
      // A non-zero value doubles as the visited mark. It is set when a pixel is queued, not when
      // it is taken out, so no pixel enters the queue twice.
      out.at<uint8_t>(n) = static_cast<uint8_t>(out.at<uint8_t>(p) + 1);
      queue.push_back(n);
    }
  }
  return out;
}

TEST(HairFill, SeedsNextToManyOutlinePointsAreQueuedOnce) {
  // A staircase of three-pixel steps on a small image of one hair colour: every outline point is
  // a corner, so each seed lies next to several of them, many more seedings than the ring has slots.
  constexpr int kRows = 10, kCols = 22;
  Detector d(kCols, kRows, {{"head_contour_min_cc_size", "1"}});
  const cv::Vec3b hairColour(40, 60, 90);
  d.Train(hairColour, cv::Vec3b(200, 200, 200));
  HairDetection& h = d.hair;
  const cv::Mat colour(kRows, kCols, CV_8UC3, cv::Scalar(hairColour));
  cv::Mat user = cv::Mat::zeros(kRows, kCols, CV_8UC1);
  // Row y covers columns 2y to 2y + 2, so neighbouring rows share one column and the shape stays
  // connected. The last row ends at column 20, inside the 22.
  for (int y = 0; y < kRows; ++y) user(cv::Rect(2 * y, y, 3, 1)).setTo(255);
  const cv::Mat blocked = cv::Mat::zeros(kRows, kCols, CV_8UC1);
  const HeadBoxRecord box = HeadBox(0, kRows, 0, kCols);
  const cv::Point centre(kCols / 2, kRows);

  const std::vector<cv::Point> outline = h.FindHeadOutline(box, nullptr, centre, user, nullptr);
  // The queue has one slot per pixel, 220 here, so at least 25 outline points are needed for their
  // 3 x 3 neighbourhoods to exceed it.
  ASSERT_GT(9 * outline.size(), size_t(kRows * kCols));
  cv::Mat seeds = cv::Mat::zeros(kRows, kCols, CV_8UC1);
  for (const cv::Point& p : outline) seeds(cv::Rect(p.x - 1, p.y - 1, 3, 3) & cv::Rect(0, 0, kCols, kRows)).setTo(255);

  cv::Mat distance(kRows, kCols, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(h.FillHair(colour, user, blocked, nullptr, box, nullptr, centre, distance, cv::Mat()));
  EXPECT_EQ(cv::norm(distance, SeedDistances(seeds), cv::NORM_INF), 0.0);
}

TEST(HairFill, LongFillsStayWithinTheTable) {
  // 300 columns of hair right of a small user: with F = 300 the distances stop at 254, with F = 0
  // every step has distance 1; neither wraps.
  for (const int f : {300, 0}) {
    SCOPED_TRACE(f);
    Detector d(300, 12, {{"head_contour_min_cc_size", "4"}});
    const cv::Vec3b hairColour(40, 60, 90);
    d.Train(hairColour, cv::Vec3b(200, 200, 200));
    HairDetection& h = d.hair;
    // Written into the field because ReadParams would refuse 0. It must come before FillHair,
    // which works from the tables built with it.
    h.fill_max_distance = f;
    h.max_region = 400.0f;
    const cv::Mat colour(12, 300, CV_8UC3, cv::Scalar(hairColour));
    cv::Mat user = cv::Mat::zeros(12, 300, CV_8UC1);
    user(cv::Rect(0, 4, 4, 8)).setTo(255);
    const cv::Mat blocked = cv::Mat::zeros(12, 300, CV_8UC1);
    cv::Mat distance(12, 300, CV_8UC1, cv::Scalar(0));
    ASSERT_TRUE(h.FillHair(colour, user, blocked, nullptr, HeadBox(0, 12, 0, 300), nullptr, cv::Point(2, 12), distance,
                           cv::Mat()));
    EXPECT_EQ(cv::countNonZero(distance), 300 * 12);
    double lo = 0, hi = 0;
    cv::minMaxLoc(distance, &lo, &hi);
    EXPECT_EQ(hi, f == 0 ? 1.0 : 254.0);
    if (f != 0) {
      // The far corner lies more than 290 steps from the user, so the count has long stopped at
      // 254; an eight-bit value that kept counting would have wrapped to a small number.
      EXPECT_EQ(distance.at<uint8_t>(0, 299), 254);
    }
  }
}

TEST(HairFill, RefusesImagesOfAnotherSize) {
  HairScene s = MakeScene();
  Detector d(200, 200);
  d.Train(s.hairColour, s.wallColour);
  // A view one column narrower that shares the mask's memory and row spacing, so only a comparison
  // of the sizes can tell it apart. An empty extra mask, by contrast, is accepted elsewhere.
  const cv::Mat narrow = s.userMask(cv::Rect(0, 0, 199, 200));
  cv::Mat distance(200, 200, CV_8UC1, cv::Scalar(7));
  EXPECT_FALSE(d.hair.FillHair(s.colour, narrow, s.blocked, nullptr, s.box, nullptr, s.centre, distance, cv::Mat()));
  EXPECT_FALSE(d.hair.FillHair(s.colour, s.userMask, s.blocked, &narrow, s.box, nullptr, s.centre, distance, cv::Mat()));
  EXPECT_FALSE(
      d.hair.FillHair(s.colour, s.userMask, s.blocked, nullptr, s.box, nullptr, s.centre, distance, narrow));
  EXPECT_EQ(cv::countNonZero(distance != 7), 0);
}

}  // namespace
