// Block-matching stereo on the textured pair of the synthetic scene and on small hand-made pairs.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "StereoPair.h"
#include "depth/FindStereoCorrespInvoker.h"
#include "depth/StereoSAD.h"

namespace {

using depth_test::StereoPair;

// Keys given in overrides replace the shared stage settings, so a test names just what it changes
// and depends on the defaults for the rest.
ParamMap SadParams(const ParamMap& overrides = {}) { return depth_test::StageParams(overrides); }

StereoPair Pair(int width, int height, int shift) { return depth_test::RenderPersonPair(width, height, shift); }

// The map is allocated by the caller and starts at 99, which is neither -1 nor a disparity of
// these 16-step searches. A pixel left unwritten therefore fails the border checks as not -1, and
// counts in Compare as an error of more than 80.
cv::Mat Disparity(StereoSAD& sad, const StereoPair& pair) {
  cv::Mat out(pair.first.size(), CV_16SC1, cv::Scalar(99));
  sad.ComputeDisparity(pair.first, pair.second, out);
  return out;
}

// Share of pixels with a disparity where the truth is flat over the window, and the largest error
// there.
struct Score {
  double coverage = 0;
  int maxError = 0;
};
// Erosion gives the smallest truth value under the window and dilation the largest, so the two
// agree just where one disparity fills the whole window. At a depth edge the block mixes two
// surfaces and has no single right answer, so those pixels are left out.
Score Compare(const cv::Mat& disp, const cv::Mat& truth, int window) {
  cv::Mat lo, hi;
  const cv::Mat k = cv::Mat::ones(window, window, CV_8U);
  cv::erode(truth, lo, k);
  cv::dilate(truth, hi, k);
  int flat = 0, found = 0, maxError = 0;
  for (int r = 0; r < truth.rows; ++r)
    for (int c = 0; c < truth.cols; ++c) {
      const int t = truth.at<int16_t>(r, c);
      if (t < 0 || lo.at<int16_t>(r, c) != hi.at<int16_t>(r, c)) continue;
      // The margin covers the columns and rows where the search gives no disparity; counting them
      // would lower the coverage for no fault of the matching. With window 11 it keeps columns
      // from 16 + 5 = 21 and drops the last five columns and the first and last five rows.
      if (c < 16 + window / 2 || c >= truth.cols - window / 2 || r < window / 2 || r >= truth.rows - window / 2) continue;
      ++flat;
      const int d = disp.at<int16_t>(r, c);
      // A missing disparity lowers the coverage but is not an error; taken as a value, -1 against
      // a truth of 6 would report an error of 7.
      if (d < 0) continue;
      ++found;
      maxError = std::max(maxError, std::abs(d - t));
    }
  // With no flat pixel the coverage is 0 instead of a division by zero, so a scene that leaves
  // nothing to compare fails the coverage tests.
  return {flat ? static_cast<double>(found) / flat : 0.0, maxError};
}

TEST(StereoSAD, ChecksThrowFromCompute) {
  struct Case {
    ParamMap overrides;
    cv::Size second;
    int secondType;
    // An OpenCV error code: -209 for unmatched sizes, -210 for an unsupported format, -211 for a
    // value out of range.
    int code;
    std::string text;
  };
  // The texts are compared with the exception's err as whole strings, so any change of wording or
  // spelling has to be made on both sides. Among the window cases, 12 is even, 3 is below 5, and
  // 49 is odd and in range but larger than the 48 rows.
  const std::string window = "SADWindowSize must be odd, be within 5..255 and be not larger than image width or height";
  const std::string disparities = "numDisparities must be positive and divisble by 16";
  const Case cases[] = {
      {{{"sad_num_disparities", "24"}}, {64, 48}, CV_8UC1, -211, disparities},
      {{{"sad_num_disparities", "0"}}, {64, 48}, CV_8UC1, -211, disparities},
      {{{"sad_window_size", "12"}}, {64, 48}, CV_8UC1, -211, window},
      {{{"sad_window_size", "3"}}, {64, 48}, CV_8UC1, -211, window},
      {{{"sad_window_size", "49"}}, {64, 48}, CV_8UC1, -211, window},
      {{}, {64, 40}, CV_8UC1, -209, "All the images must have the same size"},
      {{}, {64, 48}, CV_16SC1, -210, "Both input images must have CV_8UC1"},
      {{{"sad_prefilter_size", "4"}}, {64, 48}, CV_8UC1, -211, "preFilterSize must be odd and be within 5..255"},
      {{{"sad_prefilter_size", "257"}}, {64, 48}, CV_8UC1, -211, "preFilterSize must be odd and be within 5..255"},
      {{{"sad_prefilter_cap", "0"}}, {64, 48}, CV_8UC1, -211, "preFilterCap must be within 1..63"},
      {{{"sad_prefilter_cap", "64"}}, {64, 48}, CV_8UC1, -211, "preFilterCap must be within 1..63"},
      {{{"sad_texture_threshold", "-1"}}, {64, 48}, CV_8UC1, -211, "texture threshold must be non-negative"},
      {{{"sad_uniqueness_ratio", "-1"}}, {64, 48}, CV_8UC1, -211, "uniqueness ratio must be non-negative"},
  };
  const cv::Mat first(48, 64, CV_8UC1, cv::Scalar(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Construction stays outside the try block: these bad values must be accepted here and refused
    // when the disparity is computed.
    StereoSAD sad(SadParams(c.overrides));
    const cv::Mat second(c.second, c.secondType, cv::Scalar(10));
    cv::Mat out(48, 64, CV_16SC1, cv::Scalar(5));
    try {
      sad.ComputeDisparity(first, second, out);
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "Compute");
    }
    EXPECT_EQ(cv::countNonZero(out != 5), 0) << "the caller's map is untouched";
  }
  // Unlike the values above, a negative factor is refused by the constructor, and just when
  // downsampling is on.
  EXPECT_THROW(StereoSAD(SadParams({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "-1"}})),
               std::invalid_argument);
  EXPECT_NO_THROW(StereoSAD(SadParams({{"sad_downsamp_factor", "-1"}}))) << "unused without downsampling";
  ParamMap missing = SadParams();
  missing.erase("sad_pre_filter_type");
  // The braces matter: StereoSAD(missing) as a statement would declare a new variable called
  // missing instead of building a matcher from the map.
  EXPECT_THROW(StereoSAD{missing}, std::out_of_range);
}

TEST(StereoSAD, RecoversTheTexturedPair) {
  for (const int shift : {6, 2}) {
    SCOPED_TRACE(shift);
    const StereoPair pair = Pair(320, 240, shift);
    StereoSAD sad(SadParams());
    ASSERT_TRUE(sad.UsesShorts());
    const Score s = Compare(Disparity(sad, pair), pair.truth, 11);
    EXPECT_GT(s.coverage, 0.9);
    EXPECT_LE(s.maxError, 1);
  }
}

TEST(StereoSAD, BordersAreInvalid) {
  // 100 columns, 16 disparities, window 11: columns 0-19 and 95-99, rows 0-4 and the last five.
  const StereoPair pair = Pair(100, 60, 4);
  StereoSAD sad(SadParams({{"sad_speckle_window_size", "0"}}));
  const cv::Mat d = Disparity(sad, pair);
  for (int r = 0; r < d.rows; ++r)
    for (int c = 0; c < d.cols; ++c) {
      // Column 20 is the first that can hold a full window at the largest shift: 15 disparities
      // plus half a window of 5. On the right, 100 - 5 = 95 is the first column whose window
      // leaves the image.
      if (c < 20 || c >= 95 || r < 5 || r >= d.rows - 5) {
        ASSERT_EQ(d.at<int16_t>(r, c), -1) << r << "," << c;
      }
    }
  EXPECT_GT(cv::countNonZero(d(cv::Rect(20, 5, 75, d.rows - 10)) >= 0), 0);

  // Narrower than the disparity range: nothing to match.
  const StereoPair narrow = Pair(15, 40, 2);
  // Window 5 fits into 15 columns, so the size check passes and the result is a map of -1, not an
  // exception.
  StereoSAD sad15(SadParams({{"sad_window_size", "5"}}));
  EXPECT_EQ(cv::countNonZero(Disparity(sad15, narrow) != -1), 0);
}

TEST(StereoSAD, DownsamplingMatchesAtHalfSizeAndDoubles) {
  const StereoPair big = Pair(640, 480, 8);
  StereoSAD down(SadParams({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "1"},
                         {"sad_noise_rection_type", "gaussian_blur"}}));
  const cv::Mat d = Disparity(down, big);
  ASSERT_EQ(d.size(), cv::Size(640, 480));
  cv::Mat half1, half2;
  cv::resize(big.first, half1, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  cv::resize(big.second, half2, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  StereoSAD plain(SadParams());
  cv::Mat d16;
  // Compute leaves sixteenths of a pixel in d16, while ComputeDisparity delivers whole pixels.
  plain.Compute(half1, half2, d16);
  // A pixel inside a flat region of the half-size result arrives doubled.
  int checked = 0;
  for (int r = 40; r < 200; r += 7)
    for (int c = 60; c < 300; c += 7) {
      // One value over the 3 x 3 block means that scaling the map back up cannot mix in a
      // different disparity at this pixel.
      const cv::Rect around(c - 1, r - 1, 3, 3);
      double lo, hi;
      cv::minMaxLoc(d16(around), &lo, &hi);
      if (lo != hi || lo < 0) continue;
      // Doubling comes before rounding: 72 sixteenths are 4.5 pixels and give 9, whereas rounding
      // first would give 4 and then 8.
      const int expect = cv::saturate_cast<int>(2 * lo * 0.0625);
      EXPECT_EQ(d.at<int16_t>(2 * r, 2 * c), expect) << r << "," << c;
      ++checked;
    }
  EXPECT_GT(checked, 50);

  // A factor that empties the image fails in the resize, map untouched.
  StereoSAD empty(SadParams({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "10"}}));
  cv::Mat out(big.first.size(), CV_16SC1, cv::Scalar(5));
  EXPECT_THROW(empty.ComputeDisparity(big.first, big.second, out), cv::Exception);
  EXPECT_EQ(cv::countNonZero(out != 5), 0);
}

TEST(StereoSAD, ThirtyTwoBitSearchAndRefinement) {
  const StereoPair pair = Pair(320, 240, 6);
  // The search runs one pass more than sad_refine_iters, so -1 means no pass at all and each pixel
  // stays -1.
  StereoSAD none(SadParams({{"sad_window_size", "23"}, {"sad_refine_iters", "-1"}}));
  ASSERT_FALSE(none.UsesShorts());
  EXPECT_EQ(cv::countNonZero(Disparity(none, pair) != -1), 0);

  StereoSAD refined(SadParams({{"sad_window_size", "23"}, {"sad_refine_iters", "2"}}));
  EXPECT_EQ(refined.WindowStep(), 4) << "passes with windows 23, 27 and 31";
  // Flatness is judged over 31, the window of the last pass (23 + 2 * 4), because a smaller one
  // would admit pixels whose final block crosses a depth edge.
  const Score s = Compare(Disparity(refined, pair), pair.truth, 31);
  EXPECT_GT(s.coverage, 0.9);
  EXPECT_LE(s.maxError, 1);

  // A cap of 31 is the last that allows the 16-bit search; 32 leaves it even with the default
  // window.
  StereoSAD cap(SadParams({{"sad_prefilter_cap", "32"}}));
  EXPECT_FALSE(cap.UsesShorts());
  const Score c = Compare(Disparity(cap, pair), pair.truth, 11);
  EXPECT_GT(c.coverage, 0.9);
  EXPECT_LE(c.maxError, 1);
}

TEST(StereoSAD, VectorAndScalarPathsGiveTheSameBytes) {
  const StereoPair pair = Pair(160, 120, 5);
  // Without the processor's vector unit the 16-bit rules give way to the 32-bit search, as the
  // search selection asks; the shared sums are compared on the 32-bit search.
  for (const ParamMap& overrides : {ParamMap{{"sad_prefilter_cap", "32"}},
                                    ParamMap{{"sad_window_size", "23"}, {"sad_refine_iters", "1"}},
                                    ParamMap{{"sad_prefilter_cap", "40"}, {"sad_pre_filter_type", "none"}}}) {
    StereoSAD sad(SadParams(overrides));
    cv::Mat vector, scalar;
    sad.Compute(pair.first, pair.second, vector);
    cv::setUseOptimized(false);
    sad.Compute(pair.first, pair.second, scalar);
    // The switch is global to the process, so it has to be turned on again or the following tests
    // would run without the vector code.
    cv::setUseOptimized(true);
    EXPECT_EQ(cv::countNonZero(vector != scalar), 0);
    // Two maps without any match would also be equal, so a real share of disparities is required.
    EXPECT_GT(cv::countNonZero(vector >= 0), 1000);
  }
}

TEST(StereoSAD, NormalizedResponseIsNoPreFilter) {
  const StereoPair pair = Pair(160, 120, 4);
  StereoSAD none(SadParams({{"sad_pre_filter_type", "none"}}));
  StereoSAD normalized(SadParams({{"sad_pre_filter_type", "normalized_response"}}));
  StereoSAD sobel(SadParams());
  const cv::Mat a = Disparity(none, pair), b = Disparity(normalized, pair), c = Disparity(sobel, pair);
  EXPECT_EQ(cv::countNonZero(a != b), 0);
  // The Sobel result must differ on this pair; otherwise the equality above would hold even if the
  // filter setting had no effect.
  EXPECT_GT(cv::countNonZero(a != c), 0);
}

TEST(StereoSAD, WholePixelConversion) {
  const cv::Mat fixed = (cv::Mat_<int16_t>(1, 6) << 8, 24, 130 * 16, -16, 40, -8);
  cv::Mat whole;
  // At a sixteenth per unit the inputs are 0.5, 1.5, 130, -1, 2.5 and -0.5 pixels. The no-match
  // value -16 becomes -1.
  StereoSAD::ToWholePixels(fixed, 0.0625, false, whole);
  EXPECT_EQ(whole.type(), CV_8SC1);
  const int8_t expect[] = {0, 2, 127, -1, 2, 0};  // ties to even; saturation at 127
  for (int i = 0; i < 6; ++i) EXPECT_EQ(whole.at<int8_t>(0, i), expect[i]) << i;
  // The downsampling path scales by the factor and makes every negative value -1.
  StereoSAD::ToWholePixels((cv::Mat_<int16_t>(1, 3) << -16, 24, 8), 2 * 0.0625, true, whole);
  // Scaled by 2/16, -16 would become -2; the flag brings it back to -1, the one value that marks a
  // missing disparity.
  EXPECT_EQ(whole.at<int8_t>(0, 0), -1);
  EXPECT_EQ(whole.at<int8_t>(0, 1), 3);
  EXPECT_EQ(whole.at<int8_t>(0, 2), 1);
}

TEST(StereoSAD, ConsistencyCheck) {
  // Column 40 holds disparity 2 px (32); column 39 claims the same second-image column 38 with
  // disparity 1 px (16) at a lower cost.
  for (const int maxDiff : {1, 0}) {
    // Every column starts at -16, one pixel below the smallest disparity 0, so just the two
    // columns set below make a claim.
    cv::Mat disp(1, 64, CV_16SC1, cv::Scalar(-16)), cost(1, 64, CV_16SC1, cv::Scalar(32767));
    disp.at<int16_t>(0, 40) = 32;
    cost.at<int16_t>(0, 40) = 500;
    disp.at<int16_t>(0, 39) = 16;
    cost.at<int16_t>(0, 39) = 100;
    vmo::validateDisparity(disp, cost, 0, 16, maxDiff);
    // Column 39 wins second-image column 38 with the lower cost, 100 against 500. Column 40 then
    // differs from the winner by 32 - 16 = 16, one pixel, which a limit of 1 accepts and a limit
    // of 0 turns into -16.
    EXPECT_EQ(disp.at<int16_t>(0, 40), maxDiff == 1 ? 32 : -16) << maxDiff;
  }
  // The 8-bit cost type alone breaks the precondition. The expected err is the text of the
  // asserted condition, so rewriting that condition changes this test too.
  cv::Mat disp(1, 8, CV_16SC1), cost(1, 8, CV_8UC1);
  try {
    vmo::validateDisparity(disp, cost, 0, 16, 1);
    ADD_FAILURE();
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
    EXPECT_EQ(e.func, "validateDisparity");
    EXPECT_EQ(e.err,
              "numberOfDisparities > 0 && disp.type() == CV_16S && (costType == CV_16S || costType == CV_32S) && "
              "disp.size() == cost.size()");
  }
}

TEST(StereoSAD, AgreesWithOpenCvBlockMatcher) {
  const StereoPair pair = Pair(320, 240, 6);
  StereoSAD sad(SadParams());
  cv::Mat ours;
  sad.Compute(pair.first, pair.second, ours);
  // These settings are written out here, not read from SadParams, so a changed default needs the
  // same change here to keep the comparison like for like.
  auto bm = cv::StereoBM::create(16, 11);
  bm->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
  bm->setPreFilterCap(31);
  bm->setTextureThreshold(76);
  bm->setUniquenessRatio(20);
  bm->setSpeckleRange(10);
  bm->setSpeckleWindowSize(200);
  bm->setDisp12MaxDiff(1);
  cv::Mat theirs;
  bm->compute(pair.first, pair.second, theirs);
  const depth_test::MapAgreement m = depth_test::CompareDisparityMaps(ours, theirs);
  // Without this check a pair of maps with no valid pixel would leave the share below without
  // meaning.
  ASSERT_GT(m.valid, 0);
  EXPECT_GE(m.Share(), 0.95) << m.same << " of " << m.valid;
}

}  // namespace
