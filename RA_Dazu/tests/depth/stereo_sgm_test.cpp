// Semi-global stereo: penalty tables, construction checks, the textured pair of the synthetic
// scene, the selection rules on hand-made cost rows, and the vector path against the scalar one.
#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "StereoPair.h"
#include "depth/StereoSAD.h"
#include "depth/StereoSGM.h"

namespace {

using depth_test::StereoPair;

ParamMap Params(const ParamMap& overrides = {}) { return depth_test::StageParams(overrides); }

StereoPair SgmPersonPair(int width, int height, int shift) { return depth_test::RenderPersonPair(width, height, shift); }

// Random texture and the same texture seen `shift` columns to the left in the second image.
void ShiftedNoise(int width, int height, int shift, cv::Mat& first, cv::Mat& second, uint64_t seed = 3) {
  // Both images start as independent noise, so after the copy the rightmost `shift` columns of the
  // second image match nothing in the first. Column x of the first image appears at x - shift in
  // the second, which makes the true disparity `shift` wherever x >= shift.
  cv::RNG rng(seed);
  first.create(height, width, CV_8UC1);
  rng.fill(first, cv::RNG::UNIFORM, 0, 256);
  second.create(height, width, CV_8UC1);
  rng.fill(second, cv::RNG::UNIFORM, 0, 256);
  first(cv::Rect(shift, 0, width - shift, height)).copyTo(second(cv::Rect(0, 0, width - shift, height)));
}

cv::Mat Disparity(StereoSGM& sgm, const cv::Mat& first, const cv::Mat& second) {
  // The fill value 99 lets a pixel that ComputeDisparity leaves unwritten show up in the callers'
  // comparisons. A function that returns a value cannot use ASSERT, so a failed call is recorded
  // and the map still handed back.
  cv::Mat out(first.size(), CV_16SC1, cv::Scalar(99));
  EXPECT_EQ(sgm.ComputeDisparity(first, second, out), 0);
  return out;
}

TEST(StereoSGM, PenaltyTables) {
  const StereoSGM sgm(Params());
  EXPECT_EQ(sgm.P1(), 392);
  EXPECT_EQ(sgm.P2(), 1568);
  // The table is centred on index 255, so t runs from -255 to 255. Entries follow 3136 / |t|,
  // truncated: 3136 / 3 gives 1045. t = 0 shares the value of |t| = 1, and from |t| = 8 the
  // quotient (392 or less) is lifted to P1 + 1 = 393.
  const int expected[] = {3136, 3136, 1568, 1045, 784, 627, 522, 448, 393, 393};  // |t| = 0..9
  for (int t = 0; t <= 9; ++t) {
    EXPECT_EQ(sgm.P2Table()[255 + t], expected[t]) << t;
    EXPECT_EQ(sgm.P2Table()[255 - t], expected[t]) << -t;
  }
  EXPECT_EQ(sgm.P2Table()[510], 393);
  // Adaptive P1 too: P1 / |t| and P2 / (0.25 |t|), never below P1 + 1.
  const StereoSGM both(Params({{"sgbm_adaptive_p1", "1"}, {"sgbm_adaptive_p1_beta", "1"},
                               {"sgbm_adaptive_p2_beta", "0.25"}}));
  for (int i = 0; i < 511; ++i) {
    EXPECT_EQ(sgm.P1Table()[i], 392);
    EXPECT_GE(sgm.P2Table()[i], sgm.P1Table()[i] + 1);
    EXPECT_GE(both.P2Table()[i], both.P1Table()[i] + 1);
  }
  EXPECT_EQ(both.P1Table()[255 + 4], 98);
  EXPECT_EQ(both.P2Table()[255 + 4], 1568);
  // 392 / 200 truncates to 1, and 1568 / (0.25 x 200) = 31.36 truncates to 31. That is already
  // above P1 + 1 = 2, so the lower bound does not act here.
  EXPECT_EQ(both.P1Table()[255 + 200], 1);
  EXPECT_EQ(both.P2Table()[255 + 200], 31);
  // Entries are held to 16 bits.
  const StereoSGM steep(Params({{"sgbm_adaptive_p2_beta", "0.01"}}));
  // 1568 / 0.01 = 156800 does not fit a 16-bit cost, so the entry stops at 32767.
  EXPECT_EQ(steep.P2Table()[255], 32767);
}

TEST(StereoSGM, ConstructionChecks) {
  // 24 is a multiple of 8 and still refused: of the counts tried in these tests, only 8 itself and
  // positive multiples of 16 are accepted.
  for (const char* d : {"24", "0", "-16", "4", "17"})
    EXPECT_THROW(StereoSGM(Params({{"sgbm_number_of_disparities", d}})), std::invalid_argument) << d;
  for (const char* d : {"8", "16", "64"})
    EXPECT_NO_THROW(StereoSGM(Params({{"sgbm_number_of_disparities", d}}))) << d;
  // Zero denominators: the P1 table only when adaptive, the P2 table always.
  EXPECT_THROW(StereoSGM(Params({{"sgbm_adaptive_p1", "1"}})), std::invalid_argument);
  EXPECT_NO_THROW(StereoSGM(Params({{"sgbm_adaptive_p1", "0"}})));
  EXPECT_THROW(StereoSGM(Params({{"sgbm_adaptive_p2", "0"}, {"sgbm_adaptive_p2_beta", "0"}})), std::invalid_argument);
  // The denominator is beta x m + gamma, so it can reach zero in the middle of the table with both
  // parameters non-zero: -1 x 2 + 2 = 0.
  EXPECT_THROW(StereoSGM(Params({{"sgbm_adaptive_p2_beta", "-1"}, {"sgbm_adaptive_p2_gamma", "2"}})),
               std::invalid_argument)
      << "m = 2 divides by zero";
  EXPECT_THROW(StereoSGM(Params({{"sgbm_downsample", "1"}, {"sgbm_downsample_factor", "-1"}})),
               std::invalid_argument);
  EXPECT_NO_THROW(StereoSGM(Params({{"sgbm_downsample_factor", "-1"}}))) << "unused without downsampling";
  EXPECT_THROW(StereoSGM(Params({{"sgbm_prefilter_cap", "128"}})), std::invalid_argument);
  ParamMap missing = Params();
  missing.erase("sgbm_gauss_sigma");
  // The braces matter: as a statement, StereoSGM(missing) would declare a new variable called
  // `missing` instead of constructing from the map.
  EXPECT_THROW(StereoSGM{missing}, std::out_of_range);
  EXPECT_THROW(StereoSGM(Params({{"sgbm_full_dp", "yes"}})), boost::bad_lexical_cast);
}

TEST(StereoSGM, InputChecksLeaveTheOutputAlone) {
  StereoSGM sgm(Params());
  const cv::Mat first(48, 64, CV_8UC1, cv::Scalar(10));
  struct Case {
    cv::Mat second;
    int code;
  };
  const Case cases[] = {{cv::Mat(40, 64, CV_8UC1, cv::Scalar(10)), cv::Error::StsUnmatchedSizes},
                        {cv::Mat(48, 64, CV_16SC1, cv::Scalar(10)), cv::Error::StsUnsupportedFormat}};
  for (const Case& c : cases) {
    cv::Mat out(48, 64, CV_16SC1, cv::Scalar(5));
    try {
      sgm.ComputeDisparity(first, c.second, out);
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      // Comparing the code shows which check refused the pair, so a size error cannot pass for a
      // type error. An exception of another type is not caught here and fails the test by itself.
      EXPECT_EQ(e.code, c.code);
    }
    EXPECT_EQ(cv::countNonZero(out != 5), 0);
  }
  // A factor that leaves no pixel fails at the call.
  StereoSGM down(Params({{"sgbm_downsample", "1"}, {"sgbm_downsample_factor", "7"}}));
  cv::Mat out(48, 64, CV_16SC1, cv::Scalar(5));
  // Factor 1 halves each side in the downsampling test, so factor 7 divides by 128 and both 48 and
  // 64 shrink to 0. The constructor accepts the factor because it does not know the image size.
  EXPECT_THROW(down.ComputeDisparity(first, first, out), cv::Exception);
  EXPECT_EQ(cv::countNonZero(out != 5), 0);
  // An empty output becomes 16-bit, where -1 survives.
  cv::Mat fresh;
  sgm.ComputeDisparity(first, first, fresh);
  EXPECT_EQ(fresh.type(), CV_16SC1);
  // Column 0 is among the leading 8 columns, which lack a full search range in the second image,
  // so it is invalid even for two identical images.
  EXPECT_EQ(fresh.at<int16_t>(10, 0), -1);
}

TEST(StereoSGM, RecoversTheTexturedPair) {
  const StereoPair pair = SgmPersonPair(320, 240, 5);
  for (const char* fullDp : {"1", "0"}) {
    SCOPED_TRACE(fullDp);
    StereoSGM sgm(Params({{"sgbm_full_dp", fullDp}}));
    const cv::Mat d = Disparity(sgm, pair.first, pair.second);
    // The person (truth 5) is found within one pixel, nearly everywhere.
    int person = 0, found = 0, wrong = 0;
    // The left margin of 12 skips the 8 columns that are invalid by rule and 4 more; the other
    // sides give up 4 pixels to keep border effects out of the counts.
    for (int r = 4; r < d.rows - 4; ++r)
      for (int c = 12; c < d.cols - 4; ++c) {
        if (pair.truth.at<int16_t>(r, c) != 5) continue;
        ++person;
        const int v = d.at<int16_t>(r, c);
        // An invalid pixel is missing, not wrong. The 90 percent bound below therefore limits
        // gaps, while the 1 percent bound limits bad matches among the pixels that did get a
        // value.
        if (v < 0) continue;
        ++found;
        wrong += std::abs(v - 5) > 1;
      }
    ASSERT_GT(person, 1000);
    EXPECT_GT(found, person * 9 / 10);
    EXPECT_LT(wrong, found / 100);
  }
}

TEST(StereoSGM, Borders) {
  const StereoPair pair = SgmPersonPair(96, 64, 4);
  StereoSGM sgm(Params());
  const cv::Mat d = Disparity(sgm, pair.first, pair.second);
  EXPECT_EQ(cv::countNonZero(d.colRange(0, 8) != -1), 0);
  EXPECT_GT(cv::countNonZero(d.colRange(8, 96) >= 0), 0);
  // With 8 disparities, a width of 8 leaves no column to match and 5 is narrower than the search
  // range. Both must give an all-invalid map, not an error.
  for (const int width : {8, 5}) {
    const cv::Mat narrow = pair.first.colRange(0, width).clone();
    EXPECT_EQ(cv::countNonZero(Disparity(sgm, narrow, narrow) != -1), 0) << width;
  }
  // Adaptive two-pass run: first and last valid positions select 0 (seen with the left-right check
  // off: the exact pair also matches those columns from their neighbours at zero cost); the
  // unvisited first and last rows are invalid.
  StereoSGM reduce(Params({{"sgbm_invalid_reduce", "1"}}));
  // Compute delivers the disparities before median filter, speckle filter and rounding, in
  // sixteenths of a pixel: disparity 5 reads 80, and the invalid -1 reads -16.
  cv::Mat run;
  reduce.Compute(pair.first, pair.second, run);
  for (int r = 1; r < run.rows - 1; ++r) {
    EXPECT_EQ(run.at<int16_t>(r, 8), 0) << r;
    EXPECT_EQ(run.at<int16_t>(r, 95), 0) << r;
  }
  EXPECT_EQ(cv::countNonZero(run.row(0) != -16), 0);
  EXPECT_EQ(cv::countNonZero(run.row(run.rows - 1) != -16), 0);
  // Without adaptive penalties every row is matched.
  StereoSGM plain(Params({{"sgbm_adaptive_p2", "0"}}));
  plain.Compute(pair.first, pair.second, run);
  EXPECT_GT(cv::countNonZero(run.row(0).colRange(8, 96) != -16), 40);
}

TEST(StereoSGM, SpeckleWindowZeroKeepsSpeckles) {
  // Unrelated images: a scatter of small, unreliable regions.
  cv::Mat first, second;
  ShiftedNoise(160, 120, 3, first, second);
  // Fresh noise replaces the shifted copy, so no disparity is the true one and whatever is found
  // is a chance match.
  cv::RNG(9).fill(second, cv::RNG::UNIFORM, 0, 256);
  // The uniqueness and disparity-1 checks could discard chance matches before the speckle filter
  // sees them, so both are off in the two runs.
  const ParamMap loose{{"sgbm_uniqueness_ratio", "0"}, {"sgbm_disparity1_check", "0"}};
  ParamMap kept = loose;
  kept["sgbm_speckle_window_size"] = "0";
  StereoSGM with(Params(loose)), without(Params(kept));
  const cv::Mat a = Disparity(with, first, second), b = Disparity(without, first, second);
  // Without the filter the output is the median-filtered run.
  cv::Mat run, whole;
  without.Compute(first, second, run);
  cv::medianBlur(run, run, 3);
  StereoSAD::ToWholePixels(run, 0.0625, false, whole);
  // ToWholePixels leaves 8-bit values, and OpenCV compares two matrices only when their types
  // agree. The signed widening keeps -1 as -1.
  whole.convertTo(whole, CV_16S);
  EXPECT_EQ(cv::countNonZero(b != whole), 0);
  EXPECT_GT(cv::countNonZero(b >= 0), cv::countNonZero(a >= 0) + 100);
}

TEST(StereoSGM, DownsamplingDoublesAndKeepsInvalid) {
  const StereoPair big = SgmPersonPair(320, 240, 8);
  StereoSGM down(Params({{"sgbm_downsample", "1"}, {"sgbm_downsample_factor", "1"}}));
  const cv::Mat d = Disparity(down, big.first, big.second);
  ASSERT_EQ(d.size(), cv::Size(320, 240));
  // The expected result: the same steps at half size, then values doubled and enlarged.
  cv::Mat half1, half2, run, whole;
  // The comparison below is exact, so the interpolation, the half size and the order of median
  // before speckle filter must all mirror what ComputeDisparity does.
  cv::resize(big.first, half1, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
  cv::resize(big.second, half2, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
  StereoSGM plain(Params());
  plain.Compute(half1, half2, run);
  cv::medianBlur(run, run, 3);
  cv::filterSpeckles(run, -16, 200, 16);
  // A raw 64 is disparity 4 at half size; times 0.125 it becomes 8, the shift of the full-size
  // pair. The invalid -16 would scale to -2, yet it has to come out as -1.
  StereoSAD::ToWholePixels(run, 2 * 0.0625, true, whole);
  int valid = 0;
  for (int r = 0; r < d.rows; ++r)
    for (int c = 0; c < d.cols; ++c) {
      // Each half-size value fills a 2 x 2 block. The enlargement repeats values, because
      // interpolating would blend valid disparities with -1.
      const int expect = whole.at<int8_t>(r / 2, c / 2);
      ASSERT_EQ(d.at<int16_t>(r, c), expect) << r << "," << c;
      valid += expect >= 0;
    }
  EXPECT_GT(valid, 10000);
  EXPECT_EQ(cv::countNonZero(d.colRange(0, 16) != -1), 0) << "columns 0-7 of the half image";
}

TEST(StereoSGM, LargeDisparitiesSaturate) {
  cv::Mat first, second;
  // The shift of 130 lies inside the 144 disparities searched but above 127, the top of the signed
  // 8-bit whole-pixel map, so correct matches read 127. Of the 176 x 40 = 7040 pixels right of the
  // invalid columns, more than 3000 must do so.
  ShiftedNoise(320, 40, 130, first, second);
  StereoSGM sgm(Params({{"sgbm_number_of_disparities", "144"}}));
  const cv::Mat d = Disparity(sgm, first, second);
  double lo, hi;
  cv::minMaxLoc(d, &lo, &hi);
  EXPECT_EQ(hi, 127);
  EXPECT_GT(cv::countNonZero(d == 127), 3000);
}

TEST(StereoSGM, AgreesWithOpenCvSemiGlobalMatcher) {
  // Fixed penalties, no disparity-1 check: the reference method in both modes.
  const StereoPair pair = SgmPersonPair(320, 240, 5);
  for (const bool fullDp : {true, false}) {
    StereoSGM sgm(Params({{"sgbm_adaptive_p2", "0"}, {"sgbm_disparity1_check", "0"}, {"sgbm_uniqueness_ratio", "10"},
                          {"sgbm_number_of_disparities", "16"}, {"sgbm_full_dp", fullDp ? "1" : "0"}}));
    cv::Mat ours, theirs;
    sgm.Compute(pair.first, pair.second, ours);
    // OpenCV's matcher needs a disparity count divisible by 16, hence 16 on both sides. The two
    // zeros switch its speckle filter off, since Compute does not filter speckles either, and both
    // results are in sixteenths of a pixel.
    cv::StereoSGBM::create(0, 16, 7, 392, 1568, 1, 15, 10, 0, 0,
                           fullDp ? cv::StereoSGBM::MODE_HH : cv::StereoSGBM::MODE_SGBM)
        ->compute(pair.first, pair.second, theirs);
    const depth_test::MapAgreement m = depth_test::CompareDisparityMaps(ours, theirs);
    ASSERT_GT(m.valid, 50000);
    EXPECT_GE(m.Share(), 0.95) << fullDp << ": " << m.same << " of " << m.valid;
  }
}

// ---- Selection on hand-made cost rows.

struct Row {
  int width;
  int D;
  // Costs exist only for columns X >= D, with D consecutive values per column. For D = 8, at(20,
  // 4) is element (20 - 8) x 8 + 4 = 100; an X below D would give a negative offset.
  std::vector<int16_t> s;
  Row(int w, int d, int16_t fill = 1000) : width(w), D(d), s(static_cast<size_t>(w - d) * d, fill) {}
  int16_t& at(int X, int d) { return s[static_cast<size_t>(X - D) * D + d]; }
  std::vector<int16_t> Select(const StereoSGM::SelectRules& rules, bool vector) const {
    std::vector<int16_t> out(width), second(width), cost(width);
    StereoSGM::SelectRow(s.data(), width, rules, vector, out.data(), second.data(), cost.data());
    return out;
  }
};

TEST(StereoSGMSelect, TiesOnePassAndTwoPass) {
  Row row(17, 16);
  row.at(16, 2) = row.at(16, 9) = 100;
  for (const bool vector : {true, false}) {
    StereoSGM::SelectRules rules;
    rules.disparities = 16;
    // Two equal costs would fail any uniqueness margin, so ratio 0 lets the tie reach the
    // selection. The neighbours of 2 and of 9 all cost 1000, so there is no sub-pixel part and 9
    // reads exactly 144.
    rules.uniquenessRatio = 0;
    rules.laneTies = true;
    EXPECT_EQ(row.Select(rules, vector)[16], 9 * 16) << vector;
    rules.laneTies = false;
    EXPECT_EQ(row.Select(rules, vector)[16], 2 * 16) << vector;
  }
}

TEST(StereoSGMSelect, DisparityOneCheck) {
  struct Case {
    int16_t s0;
    bool check;
    int expect;
  };
  // S(1) = 100 is the best; S(0) x 45 < 100 x 100 rejects it while the check is on.
  const Case cases[] = {{120, true, -16}, {120, false, 16 - 7}, {300, true, 16 - 4}, {222, true, -16}, {223, true, 16 - 5}};
  for (const Case& c : cases) {
    Row row(9, 8);
    row.at(8, 1) = 100;
    row.at(8, 0) = c.s0;
    StereoSGM::SelectRules rules;
    rules.disparity1Check = c.check;
    EXPECT_EQ(row.Select(rules, true)[8], c.expect) << c.s0 << " " << c.check;
  }
}

TEST(StereoSGMSelect, InvalidReduce) {
  // X = 20 takes disparity 4 (second column 16); X = 18 claims column 16 at a lower cost with 2.
  Row row(24, 8);
  row.at(20, 4) = 100;
  row.at(18, 2) = 50;
  // X = 12: not unique (3 and 7 nearly equal).
  row.at(12, 3) = 100;
  row.at(12, 7) = 110;
  StereoSGM::SelectRules rules;
  const std::vector<int16_t> checked = row.Select(rules, true);
  EXPECT_EQ(checked[20], -16) << "left-right check";
  EXPECT_EQ(checked[18], 32);
  EXPECT_EQ(checked[12], -16);
  // With this rule X = 20 keeps its disparity despite losing column 16, and the ambiguous X = 12
  // becomes 0 instead of -16.
  rules.invalidReduce = true;
  const std::vector<int16_t> reduced = row.Select(rules, true);
  EXPECT_EQ(reduced[20], 64);
  EXPECT_EQ(reduced[18], 32);
  EXPECT_EQ(reduced[12], 0);
  // Every cost at its ceiling: still invalid.
  Row ceiling(10, 8, 32767);
  // No cost is below 32767, the largest int16_t, so nothing is selected. invalidReduce is still
  // set here and must not turn that into 0.
  EXPECT_EQ(ceiling.Select(rules, true)[9], -16);
  for (int X = 0; X < 8; ++X) EXPECT_EQ(reduced[X], -16) << X;
}

TEST(StereoSGMSelect, VectorEqualsScalar) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> cost(0, 40);  // many ties
  for (const int D : {8, 16, 32}) {
    Row row(D + 200, D);
    for (auto& v : row.s) v = static_cast<int16_t>(cost(rng) * 10);
    for (const bool lanes : {true, false})
      for (const bool reduce : {true, false}) {
        StereoSGM::SelectRules rules;
        rules.disparities = D;
        rules.laneTies = lanes;
        rules.invalidReduce = reduce;
        rules.uniquenessRatio = 5;
        // The whole rows are compared, including the columns below D, which have no costs. Both
        // calls read the same row, so the equality does not depend on how the library maps random
        // numbers to costs.
        EXPECT_EQ(row.Select(rules, true), row.Select(rules, false)) << D << lanes << reduce;
      }
  }
}

TEST(StereoSGM, VectorAndScalarRunsGiveTheSameBytes) {
  const StereoPair pair = SgmPersonPair(128, 96, 5);
  const ParamMap configs[] = {
      {},
      {{"sgbm_full_dp", "0"}},
      {{"sgbm_adaptive_p1", "1"}, {"sgbm_adaptive_p1_beta", "0.5"}, {"sgbm_full_dp", "0"}},
      {{"sgbm_adaptive_p2", "0"}, {"sgbm_number_of_disparities", "16"}, {"sgbm_sad_window_size", "5"}},
      {{"sgbm_number_of_disparities", "32"}, {"sgbm_invalid_reduce", "1"}, {"sgbm_prefilter_cap", "63"}},
  };
  for (const ParamMap& overrides : configs) {
    StereoSGM sgm(Params(overrides));
    cv::Mat vector, scalar;
    sgm.Compute(pair.first, pair.second, vector);
    // This switch is process-wide. It selects the scalar path for the second run of the same
    // object and is turned back on before the checks, so that later tests use the vector path
    // again.
    cv::setUseOptimized(false);
    sgm.Compute(pair.first, pair.second, scalar);
    cv::setUseOptimized(true);
    EXPECT_EQ(cv::countNonZero(vector != scalar), 0);
    // Two all-invalid maps would also be equal, so at least 3001 of the 12288 pixels must hold a
    // positive disparity.
    EXPECT_GT(cv::countNonZero(vector > 0), 3000);
  }
}

}  // namespace
