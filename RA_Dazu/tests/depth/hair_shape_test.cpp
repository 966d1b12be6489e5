// Hair detector: the head shape and the Lab reference colours of a ray-scan cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/HairDetection.h"
#include "StageSetup.h"
#include "SyntheticScene.h"

namespace {

using depth_test::HeadBox;

// Tests how a ray-scan cycle of HairDetection finds the convex head shape and collects its Lab
// reference colours. ShapeDetector gives each test a detector for a 200 x 200 image with its
// parameters already read. Some tests call FindHeadShape and SampleReferenceColours directly, with
// LabMean recomputing the expected colours from the patches. Others call PrepareRayScan, which
// leaves its results in the detector's own fields. Those fields outlast a call, so these tests
// call it repeatedly on one detector to see what is cleared and what carries over.
struct ShapeDetector {
  HairDetection hair;
  explicit ShapeDetector(const ParamMap& overrides = {}) : hair(depth_test::StageSetup(200, 200, 600.f), 0.9f) {
    hair.ReadParams(depth_test::StageParams(overrides));
  }
};

// Gives one mean over all patches together, not a mean of their means, so `pixels` must be their
// summed area. The cast cuts the fraction off instead of rounding: a sum of 959 over 96 pixels
// gives 9. `extraL` goes into the first channel's sum before the division.
cv::Vec3b LabMean(const cv::Mat& lab, const std::vector<cv::Rect>& patches, double extraL, double pixels) {
  cv::Scalar sum = cv::Scalar(extraL, 0, 0);
  for (const cv::Rect& r : patches) sum += cv::sum(lab(r));
  return cv::Vec3b(static_cast<uint8_t>(sum[0] / pixels), static_cast<uint8_t>(sum[1] / pixels),
                   static_cast<uint8_t>(sum[2] / pixels));
}

TEST(HairShape, ExtremePointsAreTheFirstOfEquals) {
  // Each extreme has two candidates, such as (0, 5) and (0, 3) on the left, and the one earlier in
  // the list must win. Width and height are plain differences of coordinates, 10 - 0 and 9 - 0,
  // with no pixel added.
  const HeadShape s({{0, 5}, {0, 3}, {5, 0}, {7, 0}, {10, 4}, {10, 6}, {4, 9}, {6, 9}});
  EXPECT_EQ(s.leftmost, cv::Point(0, 5));
  EXPECT_EQ(s.rightmost, cv::Point(10, 4));
  EXPECT_EQ(s.topmost, cv::Point(5, 0));
  EXPECT_EQ(s.bottommost, cv::Point(4, 9));
  EXPECT_EQ(s.width, 10);
  EXPECT_EQ(s.height, 9);
  EXPECT_EQ(s.outline.size(), 8u);

  // Two points enclose nothing: the centroid stays at the origin rather than dividing by zero.
  const HeadShape line({{3, 4}, {9, 4}});
  EXPECT_EQ(line.area, 0.0);
  EXPECT_EQ(line.centroid, cv::Point(0, 0));
  EXPECT_EQ(line.width, 6);
}

TEST(HairShape, ConvexShapeOfAnEllipticalHead) {
  ShapeDetector d;
  cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::ellipse(mask, cv::Point(100, 100), cv::Size(30, 40), 0, 0, 360, cv::Scalar(255), cv::FILLED);
  const cv::Mat user = cv::Mat::zeros(200, 200, CV_8UC1);
  // The head mask stands in for the user mask; the region ends at the centre row.
  std::optional<HeadShape> shape = d.hair.FindHeadShape(HeadBox(40, 160, 60, 140), nullptr, {100, 145}, user, &mask);
  ASSERT_TRUE(shape);
  // The drawn area is 3770 pixels, so 3 % lets the polygon through the edge pixels differ by about
  // 113.
  EXPECT_NEAR(shape->area, CV_PI * 30 * 40, 0.03 * CV_PI * 30 * 40);
  EXPECT_EQ(shape->leftmost.x, 70);
  EXPECT_EQ(shape->rightmost.x, 130);
  EXPECT_EQ(shape->topmost.y, 60);
  EXPECT_EQ(shape->bottommost.y, 140);
  EXPECT_NEAR(shape->centroid.x, 100, 1);
  EXPECT_NEAR(shape->centroid.y, 100, 1);
  EXPECT_TRUE(cv::isContourConvex(shape->outline));
  // Every hull point lies on the ellipse's edge.
  for (const cv::Point& p : shape->outline) {
    const double r = std::pow((p.x - 100) / 30.0, 2) + std::pow((p.y - 100) / 40.0, 2);
    // The tolerance allows about one pixel of rasterising: one pixel out on the short axis gives
    // (31 / 30)^2 = 1.068, which still passes.
    EXPECT_NEAR(r, 1.0, 0.08) << p;
  }
  // With the centre row at the ellipse's middle only its upper half counts.
  std::optional<HeadShape> upper = d.hair.FindHeadShape(HeadBox(40, 160, 60, 140), nullptr, {100, 100}, user, &mask);
  ASSERT_TRUE(upper);
  // The centre row itself is excluded, so a centre at row 100 makes row 99 the last. The first
  // call used row 145, below the ellipse's last row 140, and so kept all of it.
  EXPECT_EQ(upper->bottommost.y, 99);

  // A single-pixel head has a one-point outline and no shape.
  ShapeDetector single(ParamMap{{"head_contour_min_cc_size", "1"}});
  cv::Mat dot = cv::Mat::zeros(200, 200, CV_8UC1);
  dot.at<uint8_t>(80, 100) = 255;
  EXPECT_FALSE(single.hair.FindHeadShape(HeadBox(40, 160, 60, 140), nullptr, {100, 145}, dot, nullptr));
}

TEST(HairShape, OutlinePointsSpreadOverTenRuns) {
  // A regular 25-gon above the centre row, and a body below for the cheek test: the convex outline
  // keeps the 25 corners.
  ShapeDetector d;
  std::vector<cv::Point> corners;
  for (int i = 0; i < 25; ++i) {
    const double a = 2 * CV_PI * i / 25;
    // Rounding to whole pixels puts the corners in rows 10 to 140 and columns 36 to 165, inside
    // the box used below.
    corners.emplace_back(100 + static_cast<int>(std::lround(65 * std::cos(a))),
                         75 + static_cast<int>(std::lround(65 * std::sin(a))));
  }
  cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::fillConvexPoly(mask, corners, cv::Scalar(255));
  mask(cv::Rect(50, 150, 100, 50)).setTo(255);
  const cv::Mat colour(200, 200, CV_8UC3, cv::Scalar(90, 120, 160));
  const HeadBoxRecord box = HeadBox(5, 180, 20, 180);
  // Row 142 lies between the polygon's last row 140 and the body's first row 150. The body is
  // therefore in the mask but adds no point to the outline.
  const cv::Point centre(100, 142);

  d.hair.frame_count = 3;
  d.hair.segment_counters = {4, 7};
  d.hair.PrepareRayScan(colour, mask, nullptr, box, nullptr, centre);
  ASSERT_FALSE(d.hair.shape_failed);
  EXPECT_EQ(d.hair.head_shape.outline.size(), 25u);
  // 25 points over ten runs give 25 / 10 = 2 with remainder 5. Five runs of 2 and five of 3 make
  // up the 25 again, hence the pair {2, 3}.
  EXPECT_EQ(d.hair.rays_per_frame, (std::array<int32_t, 2>{2, 3}));
  EXPECT_EQ(d.hair.rays_remainder, 5);
  EXPECT_EQ(d.hair.segment_counters, (std::array<int32_t, 2>{4, 7}));  // accumulating in the start-up

  // The counters still hold {4, 7} from the call at frame 3, so the zeros below can only come from
  // this call. The two frame counts show both behaviours but do not pin the frame at which they
  // change.
  d.hair.frame_count = 40;
  d.hair.PrepareRayScan(colour, mask, nullptr, box, nullptr, centre);
  ASSERT_FALSE(d.hair.shape_failed);
  EXPECT_EQ(d.hair.segment_counters, (std::array<int32_t, 2>{0, 0}));  // each cycle afresh after it
}

// A random colour image; only the patches' positions decide the reference colours.
struct Patches {
  cv::Mat colour;
  cv::Mat lab;
  Patches() : colour(200, 200, CV_8UC3) {
    cv::RNG rng(59);
    // The fixed seed gives the same noise in every run. On noise a patch that is off by a pixel is
    // very likely to have another mean, which a flat image would hide.
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::cvtColor(colour, lab, cv::COLOR_BGR2Lab);
  }
};

TEST(HairShape, CheeksMoveInUntilTheUserMaskHoldsThem) {
  const Patches p;
  const HeadShape shape({{100, 30}, {130, 60}, {70, 60}});
  struct Case {
    const char* what;
    cv::Point centre;
    std::vector<cv::Point> maskPixels;  // (x, y)
    bool found;
    int v;
    int down;
  };
  // A try needs one mask pixel per cheek, both in the patch's middle row: the pixel just left of
  // the left patch and the last column of the right one. For v 17 and down 29 around (100, 60) the
  // patches cover columns 76-89 and 110-123, so the pixels are (75, 89) and (123, 89). The "one
  // side only" case confirms the left cheek in all three tries and the right one in none, which
  // must fail.
  const Case cases[] = {
      {"first try", {100, 60}, {{75, 89}, {123, 89}}, true, 17, 29},
      {"second try", {100, 60}, {{76, 87}, {122, 87}}, true, 16, 27},
      {"third try", {100, 60}, {{78, 84}, {120, 84}}, true, 14, 24},
      {"one side only", {100, 60}, {{75, 89}, {78, 84}, {76, 87}}, false, 0, 0},
      // The left cheek starts at column 0: the pixel before it would be the previous row's last,
      // which must not confirm it.
      {"cheek at column 0", {24, 60}, {{199, 88}, {47, 89}, {0, 87}, {46, 87}}, true, 16, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShapeDetector d;
    cv::Mat user = cv::Mat::zeros(200, 200, CV_8UC1);
    for (const cv::Point& m : c.maskPixels) user.at<uint8_t>(m) = 255;
    std::array<std::vector<cv::Vec3b>, 2> samples;
    // The conditional yields a temporary, and binding it to the reference keeps it alive for the
    // rest of the loop body. The second shape is only 30 wide instead of 60, yet its second try
    // has the same offsets; both tops lie 30 rows above the centre.
    const HeadShape& s = c.centre.x == 100 ? shape : HeadShape({{24, 30}, {40, 60}, {10, 60}});
    const bool found = d.hair.SampleReferenceColours(c.centre, s, user, p.lab, samples);
    ASSERT_EQ(found, c.found);
    if (!found) {
      EXPECT_TRUE(samples[0].empty());
      continue;
    }
    const int cx = c.centre.x, cy = c.centre.y, r = cy + c.down;
    const cv::Rect forehead(cx - 8, cy - 5, 16, 10);
    const cv::Rect left(cx - c.v - 7, r - 4, 14, 8), right(cx + c.v - 7, r - 4, 14, 8);
    // The forehead has 16 x 10 = 160 pixels and each cheek 14 x 8 = 112, 384 in all. The 3 added
    // to the L sum moves the mean by less than 0.01, so it matters only where it carries a
    // fraction over the next whole number.
    const cv::Vec3b face = LabMean(p.lab, {forehead, left, right}, 3, 160 + 2 * 112);
    const int tx = s.topmost.x, ty = s.topmost.y;
    ASSERT_EQ(samples[0].size(), 2u);
    ASSERT_EQ(samples[1].size(), 2u);
    EXPECT_EQ(samples[0][0], face);
    EXPECT_EQ(samples[1][0], face);
    // With the top at row 30, set 0 takes rows 24-29 just above it. Set 1 takes rows 33-38,
    // leaving a gap of three rows below the top.
    EXPECT_EQ(samples[0][1], LabMean(p.lab, {cv::Rect(tx - 8, ty - 6, 16, 6)}, 0, 96));
    EXPECT_EQ(samples[1][1], LabMean(p.lab, {cv::Rect(tx - 8, ty + 3, 16, 6)}, 0, 96));
  }
}

TEST(HairShape, PatchesOutsideTheImageFail) {
  const Patches p;
  cv::Mat user(200, 200, CV_8UC1, cv::Scalar(255));
  struct Case {
    const char* what;
    cv::Point centre;
    cv::Point top;
    size_t set0, set1;  // colours appended before the failure
  };
  // The counts show the order of work: set 0 receives the face and the above-top colour, then set
  // 1 the face and the below-top colour. With the top at row 4 the upper patch would start at row
  // -2, so only set 0's face is there. With the top at row 196 the lower patch would start at row
  // 199 and end past the image, after three colours are stored.
  const Case cases[] = {
      {"forehead past the top", {100, 3}, {100, 40}, 0, 0},
      {"cheeks past the bottom", {100, 180}, {100, 40}, 0, 0},
      {"cheeks past the left edge", {12, 60}, {100, 40}, 0, 0},
      {"above-top patch past the top", {100, 60}, {100, 4}, 1, 0},
      {"below-top patch past the bottom", {100, 60}, {100, 196}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShapeDetector d;
    std::array<std::vector<cv::Vec3b>, 2> samples;
    // The mask is fully set, so a refusal comes from the patch positions alone. Colours stored
    // before a failure are not taken back, and a caller must go by the return value rather than by
    // the lists.
    EXPECT_FALSE(d.hair.SampleReferenceColours(c.centre, HeadShape({c.top}), user, p.lab, samples));
    EXPECT_EQ(samples[0].size(), c.set0);
    EXPECT_EQ(samples[1].size(), c.set1);
  }
}

TEST(HairShape, PrepareRayScanOnTheSyntheticHead) {
  // The person at 600 px focal length: skin face, dark hair cap, grey wall above.
  const depth_test::ScenePlanes planes = depth_test::SyntheticScene(200, 200, 600.f).Render();
  const cv::Mat user = planes.truth == depth_test::kScenePerson;
  cv::Rect head = cv::boundingRect((planes.parts == depth_test::kPartHair) | (planes.parts == depth_test::kPartFace));
  const cv::Point centre(head.x + head.width / 2, head.y + head.height / 2);
  const HeadBoxRecord box = HeadBox(head.y - 6, head.y + head.height, head.x - 10, head.x + head.width + 10);

  ShapeDetector d;
  HairDetection& h = d.hair;
  // Leftovers of an earlier cycle are planted in the stores, so the checks after the call prove
  // that it clears them.
  h.hair_runs[1].push_back(HairRun{3, 9, 6});
  h.ray_positions[0].push_back(cv::Mat(4, 1, CV_16UC2));
  h.ray_labels[1].push_back(cv::Mat(4, 1, CV_8UC1));
  h.colour_samples[0].push_back(cv::Vec3b(1, 2, 3));
  h.ray_cursor = 12;
  h.PrepareRayScan(planes.bgr, user, nullptr, box, nullptr, centre);
  ASSERT_FALSE(h.shape_failed);
  EXPECT_EQ(h.ray_cursor, 0);
  EXPECT_TRUE(h.hair_runs[1].empty() && h.ray_positions[0].empty() && h.ray_labels[1].empty());
  EXPECT_EQ(h.ray_label_image.size(), planes.bgr.size());
  EXPECT_EQ(cv::countNonZero(h.ray_label_image), 0);
  EXPECT_EQ(h.head_centre, centre);
  EXPECT_EQ(h.scan_box.box.top, box.box.top);
  EXPECT_EQ(cv::norm(h.colour_copy, planes.bgr, cv::NORM_INF), 0.0);
  cv::Mat lab;
  cv::cvtColor(planes.bgr, lab, cv::COLOR_BGR2Lab);
  EXPECT_EQ(cv::norm(h.lab_image, lab, cv::NORM_INF), 0.0);
  EXPECT_EQ(h.head_shape.topmost.y, head.y);

  // Set 0: face and the wall above the head; set 1: face and the hair just below its top.
  auto labOf = [&lab](const cv::Mat& mask) {
    cv::Point at;
    // The mask's maximum is 255, so this finds one pixel of the part. One pixel is enough because
    // the comparisons below expect each sampled area to have a single flat colour.
    cv::minMaxLoc(mask, nullptr, nullptr, nullptr, &at);
    return lab.at<cv::Vec3b>(at);
  };
  const cv::Vec3b skin = labOf(planes.parts == depth_test::kPartFace);
  const cv::Vec3b hair = labOf(planes.parts == depth_test::kPartHair);
  const cv::Vec3b wall = lab.at<cv::Vec3b>(0, 0);
  ASSERT_EQ(h.colour_samples[0].size(), 2u);
  ASSERT_EQ(h.colour_samples[1].size(), 2u);
  EXPECT_EQ(h.colour_samples[0][0], skin);
  EXPECT_EQ(h.colour_samples[0][1], wall);
  EXPECT_EQ(h.colour_samples[1][0], skin);
  EXPECT_EQ(h.colour_samples[1][1], hair);

  // Boxes that fail the preparation, and the stores cleared all the same.
  struct Case {
    const char* what;
    HeadBoxRecord box;
  };
  // Both copies keep the good box's edges and change one depth, so only the depth can make them
  // fail.
  HeadBoxRecord nearNegative = box, farNegative = box;
  nearNegative.box.minDepth = -1;
  farNegative.box.maxDepth = -5;
  const Case cases[] = {{"negative top", HeadBox(-1, 100, 60, 140)},
                        {"negative left", HeadBox(10, 100, -2, 140)},
                        {"past the bottom", HeadBox(10, 201, 60, 140)},
                        {"past the right", HeadBox(10, 100, 60, 201)},
                        {"empty", HeadBox(10, 10, 60, 140)},
                        {"negative nearest depth", nearNegative},
                        {"negative farthest depth", farNegative}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.PrepareRayScan(planes.bgr, user, nullptr, c.box, nullptr, centre);
    EXPECT_TRUE(h.shape_failed);
    // The successful call above left two colours here. An empty list after the first failing box
    // shows that clearing happens even when the box is refused.
    EXPECT_TRUE(h.colour_samples[0].empty());
  }
  // The failure flag belongs to one call: a good box after seven refused ones succeeds again on
  // the same detector.
  h.PrepareRayScan(planes.bgr, user, nullptr, box, nullptr, centre);
  EXPECT_FALSE(h.shape_failed);
  // A user mask of another size fails instead of being read.
  h.PrepareRayScan(planes.bgr, user(cv::Rect(0, 0, 199, 200)), nullptr, box, nullptr, centre);
  EXPECT_TRUE(h.shape_failed);
}

}  // namespace
