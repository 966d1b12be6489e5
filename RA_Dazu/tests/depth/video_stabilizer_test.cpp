// Feature-point search and the video stabiliser on rendered block textures.
#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <tbb/task_arena.h>

#include "ModuleScene.h"
#include "modules/FeaturePointAnalyzer.h"
#include "modules/VideoStabilizer.h"

namespace {

using KeyPoint = TrackingKeyPoint<CorrelationPattern<11, 11>>;
using Analyzer = FeaturePointAnalyzer<KeyPoint>;

// Random colour blocks of `block` pixels.
cv::Mat BlockTexture(int width, int height, int block, uint64_t seed) {
  // The same seed gives the same texture, so results such as the number of points found can be
  // compared exactly.
  cv::RNG rng(seed);
  // Rounds up so that whole blocks cover the picture: 400 pixels at block size 9 need 45 blocks,
  // 405 pixels, and the surplus is cut off at the end.
  cv::Mat small((height + block - 1) / block, (width + block - 1) / block, CV_8UC3);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big;
  // Nearest neighbour keeps the block edges sharp; interpolation would blur the corners the
  // detector looks for.
  cv::resize(small, big, cv::Size(small.cols * block, small.rows * block), 0, 0, cv::INTER_NEAREST);
  // The clone makes the crop a picture of its own, so it doesn't share rows with the larger one.
  return big(cv::Rect(0, 0, width, height)).clone();
}

// A 320 x 180 view of a larger texture, its left edge at column `left`.
cv::Mat Frame(int left, int top = 20) {
  // One texture for all frames, so two views differ by a pure shift. The view must fit into 400 x
  // 240: left may be 0 to 80 and top 0 to 60.
  static const cv::Mat texture = BlockTexture(400, 240, 9, 7);
  return texture(cv::Rect(left, top, 320, 180)).clone();
}

// A pattern correlates with itself at 1. Flat blocks have no variance to divide by, so they need
// an answer of their own: 1 for the same colour, 0 for black against white.
TEST(CorrelationPattern, SelfFlatAndOpposite) {
  const cv::Mat tex = BlockTexture(11, 11, 3, 1);
  CorrelationPattern<11, 11> p;
  p.Set(tex, 0, 0);
  EXPECT_NEAR(p.Correlate(tex), 1.0, 1e-12);

  const cv::Mat flat(11, 11, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat bright(11, 11, CV_8UC3, cv::Scalar::all(255));
  p.Set(flat, 0, 0);
  EXPECT_DOUBLE_EQ(p.Correlate(flat), 1.0);
  EXPECT_DOUBLE_EQ(p.Correlate(bright), 0.0);
}

// The pattern is 11 x 11, so a key point needs 5 pixels on every side. One too near the edge is
// moved inwards, while one with a masked pixel in its block is refused.
TEST(FeaturePointAnalyzer, KeyPointNearEdgeMovesInwardsAndMaskRejects) {
  Analyzer analyzer;
  const cv::Mat image = BlockTexture(60, 40, 3, 2);
  std::vector<KeyPoint> points;
  ASSERT_TRUE(analyzer.AddKeyPoint(image, cv::Point(2, 20), points, cv::Mat()));
  ASSERT_EQ(points.size(), 1u);
  // Column 2 is closer to the edge than 5, so it becomes 5; row 20 stays.
  EXPECT_EQ(points[0].position, cv::Point(5, 20));
  EXPECT_EQ(points[0].score, 15 / 3);
  CorrelationPattern<11, 11> expected;
  // Set takes the top left corner of the block, here (5 - 5, 20 - 5).
  expected.Set(image, 0, 15);
  EXPECT_EQ(points[0].pattern.block, expected.block);
  EXPECT_EQ(points[0].pattern.sum, expected.sum);
  EXPECT_EQ(points[0].pattern.sumOfSquares, expected.sumOfSquares);

  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(255));
  // Indexed by row, then column. The block of (30, 30) covers rows 25 to 35, so this single pixel
  // in its top row is enough to refuse it.
  mask.at<uint8_t>(25, 30) = 0;  // inside the block of (30, 30)
  EXPECT_FALSE(analyzer.AddKeyPoint(image, cv::Point(30, 30), points, mask));
  // This block starts at row 31 and misses the masked pixel.
  EXPECT_TRUE(analyzer.AddKeyPoint(image, cv::Point(30, 36), points, mask));
  EXPECT_EQ(points.size(), 2u);
}

// A count of 0 asks for the default limit, which gives 50 points on this picture. The mask
// confines where points may be found.
TEST(FeaturePointAnalyzer, DetectionHonoursMaskAndCount) {
  Analyzer analyzer;
  const cv::Mat image = Frame(0);
  const auto all = analyzer.DetectFeaturePoints(image, cv::Mat(), 0);
  EXPECT_EQ(all.size(), 50u);
  EXPECT_EQ(analyzer.DetectFeaturePoints(image, cv::Mat(), 7).size(), 7u);
  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(200, 50, 80, 80)).setTo(255);
  const auto masked = analyzer.DetectFeaturePoints(image, mask, 0);
  // An empty result would make the loop below pass without checking a single point.
  ASSERT_FALSE(masked.empty());
  for (const cv::Point& p : masked) EXPECT_NE(mask.at<uint8_t>(p), 0) << p;
}

// Covers ties, a window off the picture, and the cases in which a search with angle and scale
// falls back to the direct one.
TEST(FeaturePointAnalyzer, SearchRules) {
  Analyzer analyzer;
  // A texture of period 6: exact matches every 6 pixels, several of them on the coarse grid.
  const cv::Mat tile = BlockTexture(6, 6, 1, 3);
  cv::Mat image;
  // 15 copies of a 6-pixel tile each way make a picture of 90 x 90.
  cv::repeat(tile, 15, 15, image);
  std::vector<KeyPoint> points;
  ASSERT_TRUE(analyzer.AddKeyPoint(image, cv::Point(40, 40), points, cv::Mat()));
  KeyPoint& kp = points[0];
  const double c = analyzer.FindKeyPoint(image, kp, kp.matchPosition, 12, cv::Point(), 0.0, 1.0);
  EXPECT_NEAR(c, 1.0, 1e-9);
  // Radius 12 around 40 spans 28 to 52, with equal matches at 28, 34, 40, 46 and 52 on each axis.
  // Later ones of the same value must not replace the first.
  EXPECT_EQ(kp.matchPosition, cv::Point(28, 28));  // first of the equal ones, row by row

  // A window wholly outside: -1, the old match stays.
  kp.matchPosition = cv::Point(7, 7);
  EXPECT_EQ(analyzer.FindKeyPoint(image, kp, kp.matchPosition, 5, cv::Point(1000, 1000), 0, 1),
            -1.0);
  EXPECT_EQ(kp.matchPosition, cv::Point(7, 7));

  // Angle and scale within 0.001 of none, and a warped region outside the picture: the direct
  // search answers.
  const cv::Mat texture = Frame(0);
  std::vector<KeyPoint> tp;
  ASSERT_TRUE(analyzer.AddKeyPoint(texture, cv::Point(100, 90), tp, cv::Mat()));
  // So near the left edge that, with offset 3, radius 9 and half a pattern, the region starts at 8
  // + 3 - 9 - 5 = -3.
  ASSERT_TRUE(analyzer.AddKeyPoint(texture, cv::Point(8, 90), tp, cv::Mat()));
  for (const auto& [index, angle, scale] :
       {std::tuple{0, 0.0009, 1.0009}, std::tuple{0, -0.0009, 0.9991}, std::tuple{1, 10.0, 1.0}}) {
    cv::Point direct, found;
    const cv::Point offset(3, -2);
    const double d = analyzer.DirectSearch(texture, tp[index], direct, 9, offset);
    // Exact equality of the doubles is intended: both calls have to run the same search, not just
    // reach a similar value.
    EXPECT_EQ(analyzer.FindKeyPoint(texture, tp[index], found, 9, offset, angle, scale), d);
    EXPECT_EQ(found, direct);
  }
}

// Thin mortar lines: a block one pixel off its place correlates poorly, so the coarse grid must
// visit the predicted block itself.
TEST(FeaturePointAnalyzer, DirectSearchFindsUnmovedPointOnBrickWall) {
  Analyzer analyzer;
  const cv::Mat wall = module_test::ScenePicture(cv::Size(320, 240), 1);
  std::vector<KeyPoint> points;
  analyzer.AddKeyPoints(wall, analyzer.DetectFeaturePoints(wall, cv::Mat(), 0), points);
  ASSERT_GE(points.size(), 20u);
  // Even and odd radii are tried because a grid laid out from the window's edge could step over
  // the centre for some of them.
  for (const int radius : {7, 8, 15}) {  // 15 still cuts the window at the edges
    for (const KeyPoint& kp : points) {
      cv::Point match;
      const double c = analyzer.FindKeyPoint(wall, kp, match, radius, cv::Point(), 0.0, 1.0);
      EXPECT_NEAR(c, 1.0, 1e-9) << kp.position << " radius " << radius;
      EXPECT_EQ(match, kp.position) << "radius " << radius;
    }
  }
}

// The picture turns about the key point itself, so the point stays at (100, 100) while its
// surroundings turn by 20 degrees.
TEST(FeaturePointAnalyzer, WarpedSearchFindsRotatedPoint) {
  Analyzer analyzer;
  const cv::Mat image = BlockTexture(200, 200, 7, 4);
  std::vector<KeyPoint> points;
  ASSERT_TRUE(analyzer.AddKeyPoint(image, cv::Point(100, 100), points, cv::Mat()));
  cv::Mat rotated;
  cv::warpAffine(image, rotated, cv::getRotationMatrix2D(cv::Point2f(100, 100), 20, 1.0),
                 image.size());
  cv::Point match;
  const double c = analyzer.FindKeyPoint(rotated, points[0], match, 8, cv::Point(), 20.0, 1.0);
  // Interpolation in warpAffine changes the pixels, so the match can't be held to a perfect 1.
  EXPECT_GT(c, 0.95);
  EXPECT_LE(std::abs(match.x - 100) + std::abs(match.y - 100), 2) << match;
}

// Tracks the same frames once serially and once in parallel from equal copies. Positions,
// confidences and scores must agree exactly, so the result can't depend on the order in which
// threads finish.
TEST(FeaturePointAnalyzerConcurrent, SerialAndParallelTrackingAgree) {
  Analyzer analyzer;
  const cv::Mat first = Frame(10);
  FeaturePointsSet base;
  base.minMatchedPoints = 4;
  base.minMatchedConfidence = 0.9;
  base.filterNoisyMatches = true;
  base.maxNoisyMatchingError = 3;
  base.searchRadius = 12;
  analyzer.AddKeyPoints(first, analyzer.DetectFeaturePoints(first, cv::Mat(), 0), base.keyPoints);
  ASSERT_GE(base.keyPoints.size(), 20u);
  FeaturePointsSet serial = base, parallel = base;
  // The shift is measured from the first view at column 10, so ending at 3 gives 10 - 3 = 7. The
  // repeated 3 checks that an unmoved frame leaves it there.
  for (const int left : {6, 3, 3}) {
    analyzer.TrackFeaturePoints(Frame(left), serial, false);
    analyzer.TrackFeaturePoints(Frame(left), parallel, true);
  }
  EXPECT_EQ(serial.shift, cv::Point(7, 0));
  EXPECT_EQ(parallel.shift, serial.shift);
  EXPECT_EQ(parallel.matched, serial.matched);
  // The last frame matched well enough to set the shift, which puts this counter back to 0.
  EXPECT_EQ(serial.framesSinceShiftUpdate, 0);
  EXPECT_EQ(serial.frameCount, 3);
  for (size_t i = 0; i < serial.keyPoints.size(); ++i) {
    EXPECT_EQ(parallel.keyPoints[i].matchPosition, serial.keyPoints[i].matchPosition);
    EXPECT_EQ(parallel.keyPoints[i].confidence, serial.keyPoints[i].confidence);
    EXPECT_EQ(parallel.keyPoints[i].score, serial.keyPoints[i].score);
  }

  // Too few matches: the shift stays and the frames since the update keep counting.
  const cv::Mat flat(first.size(), CV_8UC3, cv::Scalar::all(128));
  // A flat picture can't supply the 4 matches asked for in minMatchedPoints.
  analyzer.TrackFeaturePoints(flat, serial, true);
  EXPECT_EQ(serial.shift, cv::Point(7, 0));
  EXPECT_EQ(serial.framesSinceShiftUpdate, 1);
}

// Shape and type are tested first, so an empty transform returns false before the norm is taken of
// matrices that don't fit together.
bool IsIdentity(const cv::Mat& t, double tolerance) {
  return t.rows == 2 && t.cols == 3 && t.type() == CV_32F &&
         cv::norm(t, cv::Mat::eye(2, 3, CV_32F), cv::NORM_INF) <= tolerance;
}

// The first usable frame becomes the reference and returns 1; later ones are aligned to it and
// return 4.
TEST(VideoStabilizer, ReferenceSameAndShiftedPicture) {
  VideoStabilizer stab({}, "VideoStabilizer");
  EXPECT_TRUE(stab.Transform().empty());
  const cv::Mat frame = Frame(10);
  EXPECT_EQ(stab.Process(frame, cv::Mat()), 1);
  EXPECT_TRUE(IsIdentity(stab.Transform(), 0.0));
  EXPECT_TRUE(stab.IsTracking());
  EXPECT_EQ(stab.Reference().size(), 50u);

  EXPECT_EQ(stab.Process(frame, cv::Mat()), 4);
  EXPECT_TRUE(IsIdentity(stab.Transform(), 1e-4));
  // Even for the same picture the fitted scale is 1 / 1.0001 and not 1, which is why the transform
  // above is compared with a tolerance of 1e-4.
  EXPECT_DOUBLE_EQ(stab.Scale(), 1.0 / 1.0001);
  EXPECT_NEAR(stab.Angle(), 0.0, 1e-9);
  EXPECT_EQ(stab.Instability(), 0);
  EXPECT_EQ(stab.SearchRadius(), 7);

  EXPECT_EQ(stab.Process(Frame(5), cv::Mat()), 4);  // content 5 pixels to the right
  // The transform leads from the current frame back to the reference, so content that moved 5
  // pixels right gives -5. Offset has the opposite sign because it says where the content went.
  EXPECT_NEAR(stab.Transform().at<float>(0, 2), -5.0, 0.05);
  EXPECT_NEAR(stab.Transform().at<float>(1, 2), 0.0, 0.05);
  EXPECT_NEAR(stab.Offset().x, 5, 1);
  EXPECT_EQ(stab.Offset().y, 0);

  // The transform maps the current frame back onto the reference with a plain warpAffine.
  cv::Mat back;
  cv::warpAffine(Frame(5), back, stab.Transform(), frame.size());
  // Leaves out a 20-pixel margin, since the shifted frame has no source pixels for part of the
  // border.
  const cv::Rect inner(20, 20, 280, 140);
  // Summed difference divided by pixels and by 3 channels: the mean error per channel must stay
  // below 2 gray levels.
  EXPECT_LT(cv::norm(back(inner), frame(inner), cv::NORM_L1) / inner.area() / 3, 2.0);
}

// Feeds one picture again and again, on two kinds of wall and at two sizes. Small errors must not
// add up to a drift, a wider search or a rising instability.
TEST(VideoStabilizer, SteadyPictureStaysAligned) {
  for (const bool blockWall : {false, true}) {
    for (const cv::Size size : {cv::Size(96, 72), cv::Size(320, 240)}) {
      SCOPED_TRACE(testing::Message() << "blocks " << blockWall << " size " << size);
      const cv::Mat picture = module_test::ScenePicture(size, 1, blockWall);
      VideoStabilizer stab({}, "VideoStabilizer");
      ASSERT_EQ(stab.Process(picture, cv::Mat()), 1);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(stab.Process(picture, cv::Mat()), 4) << i;
        EXPECT_TRUE(IsIdentity(stab.Transform(), 1e-4)) << i << " " << stab.Transform();
        EXPECT_EQ(stab.Offset(), cv::Point(0, 0)) << i;
        EXPECT_EQ(stab.SearchRadius(), 7) << i;
        EXPECT_EQ(stab.Instability(), 0) << i;
      }
    }
  }
}

// A flat picture is refused with 2 while there is no reference and counts as a failed alignment,
// 8, once there is one.
TEST(VideoStabilizer, FlatPictureFailuresAndNewReference) {
  VideoStabilizer stab({}, "VideoStabilizer");
  const cv::Mat flat(180, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  EXPECT_EQ(stab.Process(flat, cv::Mat()), 2);
  EXPECT_FALSE(stab.IsTracking());
  EXPECT_TRUE(stab.Transform().empty());

  ASSERT_EQ(stab.Process(Frame(10), cv::Mat()), 1);
  // Each failure adds 2 to the instability and widens the search from 7 to 15. Tracking ends with
  // the sixth, so the next good frame returns 1 as a new reference instead of being aligned to the
  // old one.
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(stab.Process(flat, cv::Mat()), 8) << i;
    EXPECT_EQ(stab.AlignmentFailures(), i);
    EXPECT_EQ(stab.Instability(), 2 * i);
    EXPECT_EQ(stab.SearchRadius(), 15);
  }
  EXPECT_FALSE(stab.IsTracking());
  EXPECT_EQ(stab.Process(Frame(10), cv::Mat()), 1);
  EXPECT_EQ(stab.Instability(), 0);
  EXPECT_EQ(stab.AlignmentFailures(), 0);

  // A failed Reset changes nothing.
  EXPECT_EQ(stab.Reset(flat, cv::Mat()), 2);
  EXPECT_EQ(stab.Reference().size(), 50u);
  EXPECT_TRUE(stab.IsTracking());
}

TEST(VideoStabilizer, SpreadCheck) {
  cv::Mat picture(180, 320, CV_8UC3, cv::Scalar::all(128));
  // Texture fills just the left 80 of 320 columns, so all matches lie close together on one side.
  Frame(0)(cv::Rect(0, 0, 80, 180)).copyTo(picture(cv::Rect(0, 0, 80, 180)));
  // The frame and its matches are the same in both runs. With the check on, the poor spread fails
  // the alignment (8); with it off, the alignment stands (4).
  for (const auto& [flag, status] : {std::pair{"1", 8}, std::pair{"0", 4}}) {
    VideoStabilizer stab({{"enable_verify_spread_of_matched_points", flag}}, "VideoStabilizer");
    ASSERT_EQ(stab.Process(picture, cv::Mat()), 1);
    EXPECT_EQ(stab.Process(picture, cv::Mat()), status) << flag;
  }
}

TEST(VideoStabilizer, RotationBeyondLimitKeepsFittedAngle) {
  // Small enough for the noise filter, which allows 3 pixels of spread in the displacements.
  VideoStabilizer stab({{"max_rotation_angle", "0.5"}}, "VideoStabilizer");
  const cv::Mat frame = Frame(10);
  ASSERT_EQ(stab.Process(frame, cv::Mat()), 1);
  cv::Mat rotated;
  // Reflection fills the corners uncovered by the rotation, so no black wedges add false edges.
  cv::warpAffine(frame, rotated, cv::getRotationMatrix2D(cv::Point2f(160, 90), 1.5, 1.0),
                 frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  EXPECT_EQ(stab.Process(rotated, cv::Mat()), 8);
  // Angle() is in radians. Using 3.14 for pi shifts the result by about 0.05 percent, far below
  // the tolerance of 0.3.
  const double degrees = stab.Angle() * 180 / 3.14;
  EXPECT_NEAR(std::abs(degrees), 1.5, 0.3);
  // Status 8 doesn't mean an untouched transform: the fitted rotation is stored although it
  // exceeds the limit, so callers have to look at the status.
  EXPECT_FALSE(IsIdentity(stab.Transform(), 0.01));
  // The next search undoes the fitted rotation and matches again; the limit fails it again.
  EXPECT_EQ(stab.Process(rotated, cv::Mat()), 8);
  EXPECT_NEAR(std::abs(stab.Angle() * 180 / 3.14), 1.5, 0.3);
  size_t matched = 0;
  for (const auto& kp : stab.Reference()) matched += kp.confidence > 0.9;
  EXPECT_GE(matched, 10u);
}

TEST(VideoStabilizer, MatchWindowNeedsMostOfItsPixelsInMask) {
  VideoStabilizer stab({}, "VideoStabilizer");
  const cv::Mat frame = Frame(10);
  cv::Mat full(frame.size(), CV_8UC1, cv::Scalar(255));
  ASSERT_EQ(stab.Process(frame, full), 1);
  // Two reference points far apart from each other and from the picture's edge.
  const auto& ref = stab.Reference();
  // The size of the list means "not found yet", which the ASSERT after the loop checks before
  // either index is used.
  size_t a = ref.size(), b = ref.size();
  for (size_t i = 0; i < ref.size() && b == ref.size(); ++i) {
    const cv::Point p = ref[i].position;
    // A margin of 20 holds half a pattern plus the steady search radius, 5 + 7 = 12, so the
    // picture's edge has no part in the result.
    if (p.x < 20 || p.y < 20 || p.x > 300 || p.y > 160) continue;
    if (a == ref.size()) {
      a = i;
    } else if (cv::norm(p - ref[a].position) > 40) {
      b = i;
    }
  }
  ASSERT_LT(b, ref.size());
  cv::Mat mask = full.clone();
  const cv::Point pa = ref[a].position, pb = ref[b].position;
  // Takes away 3 columns of 11, 33 pixels. 88 of 121 is about 73 percent, too few for a match.
  mask(cv::Rect(pa.x - 5, pa.y - 5, 3, 11)).setTo(0);  // 88 of 121 left
  // Two columns take away 22 pixels, and the 99 left, about 82 percent, are enough.
  mask(cv::Rect(pb.x - 5, pb.y - 5, 2, 11)).setTo(0);  // 99 of 121 left
  EXPECT_EQ(stab.Process(frame, mask), 4);
  // The point with too little of its window in the mask gets confidence 0 although its pixels
  // haven't changed. The frame still aligns by the other points.
  EXPECT_EQ(stab.Reference()[a].confidence, 0.0);
  EXPECT_GT(stab.Reference()[b].confidence, 0.99);
}

// Unusable input is refused with 2 or false and must leave the reference, transform and failure
// count alone.
TEST(VideoStabilizer, RefusesBadInputAndChangesNothing) {
  VideoStabilizer stab({}, "VideoStabilizer");
  Analyzer analyzer;
  std::vector<KeyPoint> points;
  // One pixel smaller each way than the 11 x 11 pattern, so no key point can fit.
  const cv::Mat tiny = BlockTexture(10, 10, 2, 5);
  EXPECT_FALSE(analyzer.AddKeyPoint(tiny, cv::Point(5, 5), points, cv::Mat()));
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(analyzer.DetectFeaturePoints(tiny, cv::Mat(), 0).empty());
  EXPECT_EQ(stab.Process(tiny, cv::Mat()), 2);
  EXPECT_EQ(stab.Reset(tiny, cv::Mat()), 2);

  const cv::Mat frame = Frame(10);
  ASSERT_EQ(stab.Process(frame, cv::Mat()), 1);
  // Cloned because a cv::Mat copy shares its pixels: a plain copy would change along with the
  // original and the comparison would prove nothing.
  const cv::Mat before = stab.Transform().clone();
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat smallMask(90, 160, CV_8UC1, cv::Scalar(255));
  const cv::Mat wideMask(frame.size(), CV_16UC1, cv::Scalar(255));
  // In turn: a picture too small, one with a single channel, a mask of half the size, and a mask
  // of the right size but 16 bits deep.
  for (const auto& [image, mask] : {std::pair{tiny, cv::Mat()}, std::pair{grey, cv::Mat()},
                                    std::pair{frame, smallMask}, std::pair{frame, wideMask}}) {
    EXPECT_EQ(stab.Process(image, mask), 2);
    EXPECT_EQ(stab.Reset(image, mask), 2);
    EXPECT_FALSE(stab.Align(image, mask));
  }
  EXPECT_EQ(cv::norm(stab.Transform(), before, cv::NORM_INF), 0.0);
  // Refused input isn't counted as an alignment failure, unlike the flat picture, which is valid
  // input without matches.
  EXPECT_EQ(stab.AlignmentFailures(), 0);
  EXPECT_EQ(stab.Reference().size(), 50u);
  EXPECT_EQ(stab.Process(frame, cv::Mat()), 4);
}

// Parameters are converted strictly in the constructor: trailing text such as "15px" throws, and
// so does "true", because a flag has to be 0 or 1.
TEST(VideoStabilizer, MalformedParameterThrows) {
  EXPECT_THROW(VideoStabilizer({{"max_key_point_search_radius", "15px"}}, "v"),
               boost::bad_lexical_cast);
  EXPECT_THROW(VideoStabilizer({{"enable_verify_spread_of_matched_points", "true"}}, "v"),
               boost::bad_lexical_cast);
  const VideoStabilizer stab({{"max_feature_points_count", "12"}}, "face");
  EXPECT_EQ(stab.GetParameters().maxFeaturePoints, 12);
  // A key that isn't given keeps its default, whatever else is set.
  EXPECT_EQ(stab.GetParameters().maxKeyPointScore, 30);
  EXPECT_EQ(stab.Name(), "face");
}

TEST(VideoStabilizerConcurrent, SerialAndParallelAlignmentAgree) {
  VideoStabilizer parallel({}, "VideoStabilizer"), serial({}, "VideoStabilizer");
  // An arena of one thread makes the same TBB code run serially, so the two stabilisers differ
  // just in the number of threads.
  tbb::task_arena one(1);
  for (const int left : {10, 7, 5, 5, 12}) {
    const cv::Mat frame = Frame(left);
    const int p = parallel.Process(frame, cv::Mat());
    int s = 0;
    // execute returns when the lambda has finished, so s is set before it is compared.
    one.execute([&] { s = serial.Process(frame, cv::Mat()); });
    ASSERT_EQ(p, s);
    // Asserted before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(parallel.Reference().size(), serial.Reference().size());
    for (size_t i = 0; i < serial.Reference().size(); ++i) {
      EXPECT_EQ(parallel.Reference()[i].matchPosition, serial.Reference()[i].matchPosition);
      EXPECT_EQ(parallel.Reference()[i].confidence, serial.Reference()[i].confidence);
      EXPECT_EQ(parallel.Reference()[i].score, serial.Reference()[i].score);
    }
    // Compared exactly, so the fit must not depend on the order in which parallel partial results
    // are combined.
    EXPECT_EQ(cv::norm(parallel.Transform(), serial.Transform(), cv::NORM_INF), 0.0);
  }
}

}  // namespace
