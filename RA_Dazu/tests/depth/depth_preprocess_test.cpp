// DepthPreprocess on the synthetic scene and on small hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthPreprocess.h"
#include "depth/DepthProcess.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

namespace {

using depth_test::ScenePlanes;
using depth_test::SyntheticScene;

constexpr int16_t kInvalid = -2500;  // common invalid_depth

// Colour and depth get the same size and a single focal length, so a test that needs them to
// differ changes the field afterwards. Fields not set here keep the defaults of SetupInfo.
vmo::SetupInfo MakeSetup(int width, int height, float fx = 60.0f) {
  vmo::SetupInfo s;
  s.colorWidth = s.depthWidth = width;
  s.colorHeight = s.depthHeight = height;
  s.colorFx = s.colorFy = s.depthFx = s.depthFy = fx;
  return s;
}

// Overrides go on top of the full common defaults, so a test names only the keys it cares about
// while the constructor still finds all the ones it requires.
ParamMap Params(const ParamMap& overrides = {}) {
  ParamMap p = DepthProcess::CreateDepthParams();
  RegionProcess::PatchParams(overrides, p);
  return p;
}

// Size and type are compared first because cv::norm throws on planes that do not match. The short
// circuit turns such a mismatch into a plain false.
bool Equal(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(DepthPreprocess, ConstructionChecksKeysAndSizes) {
  ParamMap p = Params();
  // With a single required key gone, construction itself must throw, so an incomplete map is
  // noticed before any frame is processed.
  p.erase("align_depth");
  EXPECT_THROW(DepthPreprocess(MakeSetup(8, 8), p), std::out_of_range);
  EXPECT_THROW(DepthPreprocess(MakeSetup(8, 8), Params({{"max_depth", "4000.0"}})), boost::bad_lexical_cast);
  vmo::SetupInfo s = MakeSetup(8, 8);
  s.depthWidth = 6;  // depth smaller than the processing size
  EXPECT_THROW(DepthPreprocess(s, Params()), std::invalid_argument);
}

TEST(DepthPreprocess, WarpOnTheScene) {
  SyntheticScene scene(64, 48, 60.0f);
  ScenePlanes in = scene.Render();
  // Depths at the limits of [min_depth, max_depth] are carried, those just outside are not.
  in.depth.at<int16_t>(5, 5) = 200;
  in.depth.at<int16_t>(5, 6) = 2500;
  in.depth.at<int16_t>(5, 7) = 199;
  in.depth.at<int16_t>(5, 8) = 2501;
  // Two pixels onto one target: the nearer wins; their infrared follows.
  float* uv = in.uv.ptr<float>(9);
  // The UV plane interleaves u at 2x and v at 2x + 1. Copying both from column 11 sends source
  // columns 11 and 12 to the same target, where depth 1700 must beat 1900 although it comes later
  // in the row.
  uv[2 * 12] = uv[2 * 11];
  uv[2 * 12 + 1] = uv[2 * 11 + 1];
  in.depth.at<int16_t>(9, 11) = 1900;
  in.depth.at<int16_t>(9, 12) = 1700;
  in.infrared.at<int16_t>(9, 12) = 77;

  DepthPreprocess pre(MakeSetup(64, 48), Params());
  // The fill values tell reset from untouched: no 1 may survive in the aligned depth, because it
  // is set to invalid first, while the -9 in the aligned infrared stays wherever nothing is
  // written.
  cv::Mat aligned(48, 64, CV_16SC1, cv::Scalar(1)), alignedIr(48, 64, CV_16SC1, cv::Scalar(-9));
  pre.WarpDepthAndIR(in.depth, in.uv, in.infrared, aligned, alignedIr);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const int16_t d = in.depth.at<int16_t>(y, x);
      if (y == 0 || x == 0) {
        EXPECT_EQ(aligned.at<int16_t>(y, x), kInvalid);  // never written
        EXPECT_EQ(alignedIr.at<int16_t>(y, x), -9);       // keeps its content
      } else if ((y == 9 && x == 11) || (y == 9 && x == 12)) {
        // The two colliding columns do not follow the one-to-one rule of the other branches and
        // are checked by value after the loop.
        continue;
      } else if (d >= 200 && d <= 2500) {
        ASSERT_EQ(aligned.at<int16_t>(y, x), d) << y << "," << x;
        ASSERT_EQ(alignedIr.at<int16_t>(y, x), in.infrared.at<int16_t>(y, x));
      } else {
        ASSERT_EQ(aligned.at<int16_t>(y, x), kInvalid) << y << "," << x;
      }
    }
  }
  EXPECT_EQ(aligned.at<int16_t>(9, 11), 1700);
  EXPECT_EQ(alignedIr.at<int16_t>(9, 11), 77);
  // Column 12 stays invalid because its only source pixel was redirected to column 11.
  EXPECT_EQ(aligned.at<int16_t>(9, 12), kInvalid);
  EXPECT_EQ(aligned.at<int16_t>(5, 5), 200);
  EXPECT_EQ(aligned.at<int16_t>(5, 7), kInvalid);
  EXPECT_EQ(aligned.at<int16_t>(5, 8), kInvalid);

  // The scaled UV of a smaller colour geometry fills the top-left window of a larger plane.
  DepthPreprocess half(MakeSetup(64, 48), Params());
  // The output is twice the configured 64 x 48 in each direction. UV is scaled by the configured
  // size and not by the output's, so source pixel (20, 30) lands on the same coordinates and
  // everything past column 63 or row 47 stays invalid.
  cv::Mat big(96, 128, CV_16SC1);
  half.WarpDepth(in.depth, in.uv, big);
  EXPECT_EQ(cv::countNonZero(big(cv::Rect(64, 0, 64, 96)) != kInvalid), 0);
  EXPECT_EQ(cv::countNonZero(big(cv::Rect(0, 48, 128, 48)) != kInvalid), 0);
  EXPECT_EQ(big.at<int16_t>(20, 30), in.depth.at<int16_t>(20, 30));
}

TEST(DepthPreprocess, NonFiniteOrFarUvWritesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // NaN, the infinities, 1e30 and 2147483648 (one past the largest 32-bit int) have no defined
  // conversion to int. The others are ordinary but out of range: 5.0 times 16 gives column 80, and
  // -0.5 gives -8.
  const float bad[] = {nan, inf, -inf, 1e30f, -1e30f, 5.0f, -0.5f, 2147483648.0f};
  DepthPreprocess pre(MakeSetup(16, 16), Params());
  for (float u : bad) {
    // The bad value goes into one coordinate at a time while the other stays at a valid 0.5, so a
    // missing check on either axis would show.
    for (bool inV : {false, true}) {
      cv::Mat depth(16, 16, CV_16SC1, cv::Scalar(1000)), uv(16, 32, CV_32FC1, cv::Scalar(0.5f));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) uv.at<float>(y, 2 * x + (inV ? 1 : 0)) = u;
      cv::Mat out(16, 16, CV_16SC1);
      pre.WarpDepth(depth, uv, out);
      EXPECT_EQ(cv::countNonZero(out != kInvalid), 0) << u << (inV ? " as v" : " as u");
    }
  }
}

TEST(DepthPreprocess, LabelsAndSmallIslands) {
  DepthPreprocess pre(MakeSetup(8, 1), Params());  // min 200, far 1500
  const cv::Mat depth = (cv::Mat_<int16_t>(1, 8) << 1500, 2000, 200, kInvalid, 0, 201, 1499, 199);
  // The labels plane starts with the wrong size and type on purpose: LabelDepth has to reallocate
  // it to match the depth, as 32-bit integers.
  cv::Mat labels(3, 3, CV_8UC1);
  pre.LabelDepth(depth, labels);
  // Label 3 needs a depth strictly between the limits: 201 and 1499 get it, 200 and 199 get -1,
  // and 1500 already counts as background with 0. The lower limit is exclusive here, whereas the
  // warp still carries a depth of exactly 200.
  const cv::Mat expected = (cv::Mat_<int32_t>(1, 8) << 0, 0, -1, -1, -1, 3, 3, -1);
  EXPECT_TRUE(Equal(labels, expected)) << labels;

  // Islands under small_cc_depth_size_threshold: a near one becomes invalid, a far one stays.
  DepthPreprocess filter(MakeSetup(40, 30), Params({{"small_cc_depth_size_threshold", "10"}}));
  // The zero background keeps the four blocks apart as separate islands. With the threshold at 10,
  // the 3 x 3 blocks have 9 pixels and fall under it, while the 4 x 3 block has 12 and survives.
  cv::Mat d(30, 40, CV_16SC1, cv::Scalar(0));
  d(cv::Rect(0, 0, 20, 30)).setTo(1200);  // large
  d(cv::Rect(25, 5, 3, 3)).setTo(1000);   // 9 px, near
  d(cv::Rect(25, 15, 3, 3)).setTo(1600);  // 9 px, beyond far
  d(cv::Rect(25, 25, 4, 3)).setTo(1000);  // 12 px, near
  filter.FilterDepth(d);
  EXPECT_EQ(d.at<int16_t>(10, 10), 1200);
  EXPECT_EQ(d.at<int16_t>(6, 26), kInvalid);
  EXPECT_EQ(d.at<int16_t>(16, 26), 1600);
  EXPECT_EQ(d.at<int16_t>(26, 26), 1000);
  EXPECT_EQ(d.at<int16_t>(0, 35), kInvalid);  // depth 0 below far
}

// One row: 4 columns of `left`, `hole` invalid pixels, then `right` to the end.
cv::Mat ShadowRow(int left, int right, int hole, int width = 24) {
  // The row starts out entirely as the right side and the other parts are painted over it. Column
  // ranges exclude their end, so a hole of 3 covers columns 4 to 6 and the right side starts at 7.
  cv::Mat row(1, width, CV_16SC1, cv::Scalar(right));
  row.colRange(0, 4).setTo(left);
  row.colRange(4, 4 + hole).setTo(kInvalid);
  return row;
}

TEST(DepthPreprocess, FillShadow) {
  struct Case {
    const char* name;
    ParamMap overrides;
    cv::Mat row;
    std::vector<int> expected;  // the row after filling
  };
  // This builds the wanted row from the input by overwriting `count` pixels starting at `from`.
  // For example, (r10, 4, 4, 1000) changes columns 4 to 7 and leaves the other six hole pixels
  // invalid.
  auto expect = [](const cv::Mat& row, int from, int count, int value) {
    std::vector<int> v(row.begin<int16_t>(), row.end<int16_t>());
    std::fill(v.begin() + from, v.begin() + from + count, value);
    return v;
  };
  auto same = [](const cv::Mat& row) { return std::vector<int>(row.begin<int16_t>(), row.end<int16_t>()); };
  const cv::Mat r10 = ShadowRow(1000, 800, 10);
  const cv::Mat r3 = ShadowRow(1000, 800, 3);
  const cv::Mat right3 = ShadowRow(800, 1000, 3);
  const cv::Mat right10 = ShadowRow(800, 1000, 10);
  // The clone matters because copying a cv::Mat only shares its pixels. Writing into r3 directly
  // would change every other case that uses it.
  cv::Mat besideInvalid = r3.clone();
  besideInvalid.at<int16_t>(0, 2) = kInvalid;  // s - 2 is invalid
  cv::Mat atEnd(1, 12, CV_16SC1, cv::Scalar(800));
  atEnd.colRange(0, 8).setTo(1000);
  atEnd.colRange(8, 10).setTo(kInvalid);  // hole ending in the last two columns
  // Both sides are too far for a fill under the defaults. With the left-right check and a limit of
  // 1700, the right side at 1600 is near enough, and the hole takes 2000 from the farther left
  // side.
  const cv::Mat farSides = ShadowRow(2000, 1600, 2);
  const cv::Mat narrow = (cv::Mat_<int16_t>(1, 4) << 1000, kInvalid, kInvalid, 800);
  // Filled pixels take the depth of the farther side, because a shadow falls on what lies behind.
  // Filling also starts at that side: the first four hole columns when the left is farther, the
  // last six (8 to 13) when the right is. In the millimetre cases, 1000 is the farther depth, 3
  // the hole's width and 60 the default focal length of MakeSetup.
  const Case cases[] = {
      {"E = 4 < 10: unfilled", {}, r10, same(r10)},
      {"E = 4, exceed predicted: first 4", {{"fill_shadow_exceed_predicted", "1"}}, r10, expect(r10, 4, 4, 1000)},
      {"hole 3 <= E: filled from the left", {}, r3, expect(r3, 4, 3, 1000)},
      {"right farther: filled from the right", {}, right3, expect(right3, 4, 3, 1000)},
      {"right farther, exceed: last E", {{"fill_shadow_exceed_predicted", "1"}}, right10, expect(right10, 8, 6, 1000)},
      {"beside another invalid pixel", {}, besideInvalid, same(besideInvalid)},
      {"last two columns", {}, atEnd, same(atEnd)},
      {"sides beyond min_shadow_depth", {}, farSides, same(farSides)},
      {"one side near enough with the lr check", {{"min_shadow_depth_check_lr", "1"}, {"min_shadow_depth", "1700"}},
       farSides, expect(farSides, 4, 2, 2000)},
      {"millimetre limit: 1000 x 3 / 60 = 50 < 51", {{"max_shadow_length_in_mm", "51"}}, r3, expect(r3, 4, 3, 1000)},
      {"millimetre limit: 50 is not below 50", {{"max_shadow_length_in_mm", "50"}}, r3, same(r3)},
      {"millimetre limit 0 uses the pixel limit", {{"max_shadow_length_in_mm", "0"}, {"max_shadow_length", "2"}}, r3,
       same(r3)},
      {"rows under 5 columns", {}, narrow, same(narrow)},
  };
  // Parameters are given at construction, so each case needs its own object. The setup stays 24
  // wide even for rows of 12 and 4 columns.
  for (const Case& c : cases) {
    DepthPreprocess pre(MakeSetup(24, 1), Params(c.overrides));
    // FillShadow works in place and several cases share the pixels of one row, so each case must
    // run on its own copy.
    cv::Mat row = c.row.clone();
    pre.FillShadow(row);
    EXPECT_EQ(std::vector<int>(row.begin<int16_t>(), row.end<int16_t>()), c.expected) << c.name;
  }
}

TEST(DepthPreprocess, ZeroFocalLengthLeavesMillimetreLimitedHoles) {
  // At a focal length of 60 this hole would measure 50 mm, well under the limit of 400. With zero
  // no usable length can be derived, and the hole must stay as it is.
  DepthPreprocess pre(MakeSetup(24, 1, 0.0f), Params({{"max_shadow_length_in_mm", "400"}}));
  cv::Mat row = ShadowRow(1000, 800, 3);
  const cv::Mat before = row.clone();
  pre.FillShadow(row);
  EXPECT_TRUE(Equal(row, before));
}

// Exposes the processed depth before labelling, to compare the median with a brute force one.
TEST(DepthPreprocess, MedianIsTheBruteForce3x3MedianBordersIncluded) {
  cv::Mat depth(13, 17, CV_16SC1);
  // The fixed seed gives the same plane on each run, so a failure can be reproduced. The values
  // include negative ones, which the median has to order as signed numbers.
  cv::RNG rng(3);
  rng.fill(depth, cv::RNG::UNIFORM, -3000, 3000);
  // Alignment and shadow filling are off and the depth limits sit at the ends of the int16_t
  // range, so the median is the only step left that can change the depth.
  const ParamMap p = Params({{"align_depth", "0"}, {"use_fill_shadow", "0"}, {"min_depth", "-32768"},
                             {"far_depth", "32767"}});
  DepthPreprocess pre(MakeSetup(17, 13), p);
  cv::Mat aligned(13, 17, CV_16SC1), alignedIr(13, 17, CV_16SC1), processed, labels, none;
  // The empty infrared and UV planes are accepted because alignment is off and the infrared flag
  // is false.
  pre.Process(depth, cv::Mat(), cv::Mat(), none, none, none, aligned, alignedIr, processed, labels, false, false);
  ASSERT_EQ(processed.type(), CV_16SC1);
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      std::vector<int16_t> v;
      // Clamping repeats the edge pixel, so the window holds nine samples even in a corner and the
      // median is a single element, never a mean of two.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          v.push_back(depth.at<int16_t>(std::clamp(y + dy, 0, depth.rows - 1), std::clamp(x + dx, 0, depth.cols - 1)));
      // After the partial sort, index 4 holds the fifth smallest of the nine values, which is the
      // median.
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      ASSERT_EQ(processed.at<int16_t>(y, x), v[4]) << y << "," << x;
    }
  }
  // The median goes to the processed plane only; the aligned plane keeps the unfiltered depth.
  EXPECT_TRUE(Equal(aligned, depth));
}

TEST(DepthPreprocess, ProcessOnTheScene) {
  SyntheticScene scene(80, 60, 70.0f);
  const ScenePlanes in = scene.Render();
  DepthPreprocess pre(MakeSetup(80, 60, 70.0f), Params());
  cv::Mat aligned(60, 80, CV_16SC1), alignedIr(60, 80, CV_16SC1), processed(60, 80, CV_16SC1), labels, none;
  EXPECT_EQ(pre.Process(in.depth, in.infrared, in.uv, in.bgr, none, none, aligned, alignedIr, processed, labels,
                        true, false),
            0);
  ASSERT_EQ(labels.type(), CV_32SC1);
  ASSERT_EQ(labels.size(), in.depth.size());
  int wrong = 0;
  // Row 0 and column 0 are left out because the warp never writes them, so they are unlabelled
  // whatever the scene holds there.
  for (int y = 1; y < 60; ++y) {
    for (int x = 1; x < 80; ++x) {
      const int truth = in.truth.at<int32_t>(y, x);
      // A person should be labelled 3 and the background 0, and anything else in the scene has no
      // usable depth and gets -1.
      const int expected = truth == depth_test::kScenePerson ? 3 : truth == depth_test::kSceneBackground ? 0 : -1;
      wrong += labels.at<int32_t>(y, x) != expected;
    }
  }
  // The loop compares 59 x 79 = 4661 pixels, so the bound lets fewer than 2 percent of them
  // differ.
  EXPECT_LT(wrong, 80) << "outline pixels may differ through the median";
  EXPECT_EQ(labels.at<int32_t>(0, 40), -1);  // row 0 is never warped

  // Without alignment and with another target size, nearest-neighbour resizes.
  DepthPreprocess plain(MakeSetup(40, 30), Params({{"align_depth", "0"}}));
  // The target size comes from these preallocated planes. Nearest-neighbour scaling only picks
  // depths that exist in the input; interpolating would blend valid depths with missing ones into
  // surfaces that are not there.
  cv::Mat small(30, 40, CV_16SC1), smallIr(30, 40, CV_16SC1);
  plain.Process(in.depth, in.infrared, cv::Mat(), in.bgr, none, none, small, smallIr, processed, labels, true, false);
  cv::Mat reference;
  cv::resize(in.infrared, reference, small.size(), 0, 0, cv::INTER_NEAREST);
  EXPECT_TRUE(Equal(smallIr, reference));
  cv::resize(in.depth, reference, small.size(), 0, 0, cv::INTER_NEAREST);
  EXPECT_TRUE(Equal(small, reference));
}

TEST(DepthPreprocess, MismatchedPlanesAreRefusedBeforeAnyWrite) {
  SyntheticScene scene(32, 24, 30.0f);
  const ScenePlanes in = scene.Render();
  DepthPreprocess pre(MakeSetup(32, 24, 30.0f), Params());
  cv::Mat none;
  struct Case {
    const char* name;
    cv::Mat depth, infrared, uv;
    bool hasInfrared;
    cv::Mat aligned, alignedIr;
  };
  // The recognisable fill values, 5 here and 6 and 7 for the processed and label planes below,
  // make any write before the exception visible.
  const cv::Mat okAligned(24, 32, CV_16SC1, cv::Scalar(5));
  // The first case halves the UV plane: it needs two floats per depth pixel, so 64 columns for a
  // width of 32. The cases about depth and unallocated output pass no infrared, which shows that
  // those checks do not depend on it.
  const Case cases[] = {
      {"uv too narrow", in.depth, in.infrared, in.uv.colRange(0, 32), true, okAligned, okAligned},
      {"uv of doubles", in.depth, in.infrared, cv::Mat(24, 64, CV_64FC1, cv::Scalar(0.5)), true, okAligned, okAligned},
      {"infrared smaller", in.depth, in.infrared(cv::Rect(0, 0, 16, 24)), in.uv, true, okAligned, okAligned},
      {"infrared 8-bit", in.depth, cv::Mat(24, 32, CV_8UC1, cv::Scalar(1)), in.uv, true, okAligned, okAligned},
      {"infrared missing", in.depth, cv::Mat(), in.uv, true, okAligned, okAligned},
      {"depth 16-bit unsigned", cv::Mat(24, 32, CV_16UC1, cv::Scalar(1)), in.infrared, in.uv, false, okAligned,
       okAligned},
      {"aligned infrared of another size", in.depth, in.infrared, in.uv, true, okAligned,
       cv::Mat(12, 16, CV_16SC1, cv::Scalar(5))},
      {"aligned depth unallocated", in.depth, in.infrared, in.uv, false, cv::Mat(), okAligned},
  };
  for (const Case& c : cases) {
    // The cases share the pixels of okAligned, so without a clone a stray write in one case would
    // also change the reference it is compared with.
    cv::Mat aligned = c.aligned.clone(), alignedIr = c.alignedIr.clone();
    cv::Mat processed(24, 32, CV_16SC1, cv::Scalar(6)), labels(24, 32, CV_32SC1, cv::Scalar(7));
    const cv::Mat p0 = processed.clone(), l0 = labels.clone();
    EXPECT_THROW(pre.Process(c.depth, c.infrared, c.uv, in.bgr, none, none, aligned, alignedIr, processed, labels,
                             c.hasInfrared, false),
                 std::invalid_argument)
        << c.name;
    // The unallocated plane must still be empty after the refusal. An empty result is accepted
    // only if the case started that way, so a plane that was released would fail.
    EXPECT_TRUE(aligned.empty() ? c.aligned.empty() : Equal(aligned, c.aligned)) << c.name;
    EXPECT_TRUE(Equal(alignedIr, c.alignedIr)) << c.name;
    EXPECT_TRUE(Equal(processed, p0)) << c.name;
    EXPECT_TRUE(Equal(labels, l0)) << c.name;
  }
}

}  // namespace

namespace {

// The filter's parallel row pass on a full scene: near specks go, the people and far specks stay.
TEST(DepthPreprocessConcurrent, FilterDepthOnTheScene) {
  ScenePlanes in = SyntheticScene(320, 240, 285.0f).Render();
  cv::Mat depth = in.depth.clone();
  // Each island is a 3 x 3 block inside a one-pixel ring of zero depth, which cuts it off from the
  // wall. Odd ones at 1000 are near; even ones at 1600 lie beyond the far depth of 1500. The
  // spacing of 12 keeps the 5-pixel squares apart, and the last ends at column 239, inside the
  // image.
  for (int i = 0; i < 20; ++i) {  // islands of positive depth ringed by no depth, on the wall
    depth(cv::Rect(7 + 12 * i, 3, 5, 5)).setTo(0);
    depth(cv::Rect(8 + 12 * i, 4, 3, 3)).setTo(i % 2 ? 1000 : 1600);
  }
  DepthPreprocess pre(MakeSetup(320, 240, 285.0f), Params());
  pre.FilterDepth(depth);
  for (int i = 0; i < 20; ++i) {
    // Row 5, column 9 + 12i is the centre of each block, since the block starts at row 4, column 8
    // + 12i.
    EXPECT_EQ(depth.at<int16_t>(5, 9 + 12 * i), i % 2 ? kInvalid : 1600) << i;
  }
  const cv::Mat person = in.truth == depth_test::kScenePerson;
  // Comparing two planes gives a mask, and the bitwise and limits it to person pixels, so the
  // count is the number of person depths the filter changed.
  EXPECT_EQ(cv::countNonZero((depth != in.depth) & person), 0);
  EXPECT_EQ(cv::countNonZero((depth != kInvalid) & (in.depth == 0)), 0);  // the shadow band
  // This is a corner of the first ring. It was set to zero by the test, so like the shadow band it
  // must come out as invalid.
  EXPECT_EQ(depth.at<int16_t>(3, 7), kInvalid);
}

}  // namespace
