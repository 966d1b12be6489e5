#include <gtest/gtest.h>

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StereoPair.h"
#include "depth/DepthProcess.h"
#include "depth/StereoSAD.h"

namespace {

ParamMap Params(std::initializer_list<std::pair<const char*, const char*>> changes = {}) {
  ParamMap p = DepthProcess::CreateDepthParams();
  for (const auto& [k, v] : changes) p[k] = v;
  return p;
}

// Random texture and the same texture moved left by shift pixels.
void ShiftedPair(int width, int height, int shift, cv::Mat& first, cv::Mat& second) {
  cv::Mat wide(height, width + shift, CV_8U);
  cv::RNG rng(11);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
  first = wide.colRange(0, width).clone();
  second = wide.colRange(shift, width + shift).clone();
}

struct CheckCase {
  const char* name;
  ParamMap params;
  cv::Mat first, second;
  int code;
  std::string text;
};

TEST(StereoSAD, ChecksThrowFromComputeBeforeWriting) {
  const cv::Mat g(48, 64, CV_8U, cv::Scalar(9));
  const std::string kDisp = "numDisparities must be positive and divisble by 16";
  const std::string kWin =
      "SADWindowSize must be odd, be within 5..255 and be not larger than image width or height";
  const std::string kSize = "preFilterSize must be odd and be within 5..255";
  const std::string kCap = "preFilterCap must be within 1..63";
  const CheckCase cases[] = {
      {"24 disparities", Params({{"sad_num_disparities", "24"}}), g, g, -211, kDisp},
      {"0 disparities", Params({{"sad_num_disparities", "0"}}), g, g, -211, kDisp},
      {"window 12", Params({{"sad_window_size", "12"}}), g, g, -211, kWin},
      {"window 3", Params({{"sad_window_size", "3"}}), g, g, -211, kWin},
      {"window as high as image", Params({{"sad_window_size", "49"}}), g, g, -211, kWin},
      {"unequal sizes", Params(), g, cv::Mat(48, 63, CV_8U, cv::Scalar(1)), -209,
       "All the images must have the same size"},
      {"16-bit input", Params(), cv::Mat(48, 64, CV_16U, cv::Scalar(1)),
       cv::Mat(48, 64, CV_16U, cv::Scalar(1)), -210, "Both input images must have CV_8UC1"},
      {"3-channel second", Params(), g, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(1)), -210,
       "Both input images must have CV_8UC1"},
      {"prefilter size 4", Params({{"sad_prefilter_size", "4"}}), g, g, -211, kSize},
      {"prefilter size 8", Params({{"sad_prefilter_size", "8"}}), g, g, -211, kSize},
      {"prefilter size 257", Params({{"sad_prefilter_size", "257"}}), g, g, -211, kSize},
      {"cap 0", Params({{"sad_prefilter_cap", "0"}}), g, g, -211, kCap},
      {"cap 64", Params({{"sad_prefilter_cap", "64"}}), g, g, -211, kCap},
      {"negative texture", Params({{"sad_texture_threshold", "-1"}}), g, g, -211,
       "texture threshold must be non-negative"},
      {"negative uniqueness", Params({{"sad_uniqueness_ratio", "-1"}}), g, g, -211,
       "uniqueness ratio must be non-negative"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoSAD sad(c.params);
    cv::Mat disp(48, 64, CV_16S, cv::Scalar(77));
    try {
      sad.ComputeDisparity(c.first, c.second, disp);
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "Compute");
    }
    EXPECT_EQ(cv::countNonZero(disp != 77), 0);
  }
}

TEST(StereoSAD, ConstructionRejectsNegativeDownsamplingFactor) {
  EXPECT_THROW(StereoSAD(Params({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "-1"}})),
               std::invalid_argument);
  EXPECT_NO_THROW(StereoSAD(Params({{"sad_downsamp_factor", "-1"}})));  // unused when off
}

TEST(StereoSAD, FactorEmptyingTheImageThrowsAndLeavesMap) {
  StereoSAD sad(Params({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "9"}}));
  cv::Mat a, b;
  ShiftedPair(320, 240, 4, a, b);
  cv::Mat disp(240, 320, CV_16S, cv::Scalar(77));
  EXPECT_THROW(sad.ComputeDisparity(a, b, disp), cv::Exception);
  EXPECT_EQ(cv::countNonZero(disp != 77), 0);
}

TEST(StereoSAD, RecoversSceneDisparitiesOnTexturedPixels) {
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(320, 240);
  StereoSAD sad(Params());
  cv::Mat disp(240, 320, CV_16S);
  sad.ComputeDisparity(pair.first, pair.second, disp);
  int valid = 0, good = 0, seen[2] = {0, 0};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int t = pair.truth.at<int16_t>(y, x), d = disp.at<int16_t>(y, x);
      if (!pair.visible.at<uint8_t>(y, x) || d < 0) continue;
      ++valid;
      good += std::abs(d - t) <= 1;
      if (std::abs(d - t) <= 1) seen[t == 6 ? 0 : 1] += (t == 6 || t == 2);
    }
  EXPECT_GT(valid, 320 * 240 / 2);
  EXPECT_GE(good, valid * 98 / 100);
  EXPECT_GT(seen[0], 100);  // the hand, 6 px
  EXPECT_GT(seen[1], 1000);  // the wall, 2 px
}

TEST(StereoSAD, BordersWithoutFullSearchAreInvalid) {
  cv::Mat a, b;
  ShiftedPair(100, 60, 3, a, b);
  StereoSAD sad(Params());
  cv::Mat disp(60, 100, CV_16S);
  sad.ComputeDisparity(a, b, disp);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool border = x < 20 || x >= 95 || y < 5 || y >= 55;
      if (border) EXPECT_EQ(disp.at<int16_t>(y, x), -1) << x << "," << y;
    }
  EXPECT_EQ(cv::countNonZero(disp == 3), 50 * 75);

  ShiftedPair(15, 60, 3, a, b);
  cv::Mat narrow(60, 15, CV_16S, cv::Scalar(5));
  sad.ComputeDisparity(a, b, narrow);
  EXPECT_EQ(cv::countNonZero(narrow != -1), 0);
}

TEST(StereoSAD, WholePixelConversionRoundsToEvenAndSaturates) {
  cv::Mat d16 = (cv::Mat_<int16_t>(1, 5) << 8, 24, 130 * 16, -16, 40);
  cv::Mat d8;
  d16.convertTo(d8, CV_8S, 0.0625);  // the conversion the matcher applies
  EXPECT_EQ(d8.at<int8_t>(0), 0);
  EXPECT_EQ(d8.at<int8_t>(1), 2);
  EXPECT_EQ(d8.at<int8_t>(2), 127);
  EXPECT_EQ(d8.at<int8_t>(3), -1);
  EXPECT_EQ(d8.at<int8_t>(4), 2);

  // End to end: a 130-pixel shift arrives as 127.
  cv::Mat a, b;
  ShiftedPair(260, 40, 130, a, b);
  StereoSAD sad(Params({{"sad_num_disparities", "144"}}));
  cv::Mat disp(40, 260, CV_16S);
  sad.ComputeDisparity(a, b, disp);
  EXPECT_GT(cv::countNonZero(disp == 127), 50);
  EXPECT_EQ(cv::countNonZero(disp > 127), 0);
}

TEST(StereoSAD, DownsamplingMatchesAtHalfSizeAndDoubles) {
  cv::Mat a, b;
  ShiftedPair(640, 480, 6, a, b);
  StereoSAD sad(Params({{"sad_downsample_enable", "1"}, {"sad_downsamp_factor", "1"},
                        {"sad_noise_rection_type", "gaussian_blur"}}));
  cv::Mat disp(480, 640, CV_16S);
  sad.ComputeDisparity(a, b, disp);
  const int valid = cv::countNonZero(disp >= 0);
  EXPECT_GT(valid, 640 * 480 * 8 / 10);
  EXPECT_GE(cv::countNonZero(disp == 6), valid * 97 / 100);
  // The matcher's borders are those of a 320 x 240 image, doubled: 20 + 5 columns on the left.
  EXPECT_EQ(cv::countNonZero(disp.colRange(0, 38) >= 0), 0);
}

TEST(StereoSAD, WideSearchRunsGrowingRefinementWindows) {
  // Texture only in a band of columns; the image elsewhere equals the cap, so a pixel carries
  // texture only when its window reaches the band.
  const int W = 200, H = 60, bandEnd = 120;  // band: columns 80..119
  cv::Mat a(H, W, CV_8U, cv::Scalar(31)), b;
  cv::Mat band(H, 40 + 4, CV_8U);
  cv::RNG rng(5);
  rng.fill(band, cv::RNG::UNIFORM, 0, 256);
  band.colRange(0, 40).copyTo(a.colRange(80, bandEnd));
  b = a.clone();
  band.colRange(0, 40).copyTo(b.colRange(76, bandEnd - 4));
  b.colRange(bandEnd - 4, bandEnd).setTo(31);
  auto run = [&](const char* iters) {
    StereoSAD sad(Params({{"sad_window_size", "23"}, {"sad_refine_iters", iters},
                          {"sad_pre_filter_type", "none"}, {"sad_texture_threshold", "1"},
                          {"sad_speckle_window_size", "0"}, {"sad_disp12_max_diff", "-1"}}));
    cv::Mat disp(H, W, CV_16S);
    sad.ComputeDisparity(a, b, disp);
    return disp;
  };
  const int y = 30;
  // Distance from the band's last column: window 23 reaches 11, 27 reaches 13, 31 reaches 15.
  const int at11 = bandEnd - 1 + 11, at13 = bandEnd - 1 + 13, at15 = bandEnd - 1 + 15;
  const cv::Mat r0 = run("0"), r1 = run("1"), r2 = run("2"), rNone = run("-1");
  EXPECT_GE(r0.at<int16_t>(y, at11), 0);
  EXPECT_EQ(r0.at<int16_t>(y, at11 + 1), -1);
  EXPECT_GE(r1.at<int16_t>(y, at13), 0);
  EXPECT_EQ(r1.at<int16_t>(y, at13 + 1), -1);
  EXPECT_GE(r2.at<int16_t>(y, at15), 0);
  EXPECT_EQ(r2.at<int16_t>(y, at15 + 1), -1);
  EXPECT_EQ(r2.at<int16_t>(y, 100), 4);
  EXPECT_EQ(cv::countNonZero(rNone != -1), 0);
}

TEST(StereoSAD, ConsistencyCheckToleranceOfOnePixel) {
  for (const int maxDiff : {1, 0}) {
    cv::Mat disp(1, 40, CV_16S, cv::Scalar(-16)), cost(1, 40, CV_16S, cv::Scalar(32767));
    disp.at<int16_t>(30) = 32;  // claims second-image column 28 at cost 100
    cost.at<int16_t>(30) = 100;
    disp.at<int16_t>(29) = 16;  // claims the same column at a lower cost
    cost.at<int16_t>(29) = 50;
    vmo::validateDisparity(disp, cost, 0, 16, maxDiff);
    EXPECT_EQ(disp.at<int16_t>(30), maxDiff == 1 ? 32 : -16);
    EXPECT_EQ(disp.at<int16_t>(29), 16);
  }
  cv::Mat disp(1, 40, CV_16S), cost32f(1, 40, CV_32F);
  try {
    vmo::validateDisparity(disp, cost32f, 0, 16, 1);
    ADD_FAILURE();
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
    EXPECT_EQ(e.func, "validateDisparity");
    EXPECT_EQ(e.err,
              "numberOfDisparities > 0 && disp.type() == CV_16S && (costType == CV_16S || "
              "costType == CV_32S) && disp.size() == cost.size()");
  }
}

TEST(StereoSAD, OtherPreFilterTypesMatchInputsAsTheyStand) {
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(160, 120);
  auto run = [&](const char* type) {
    StereoSAD sad(Params({{"sad_pre_filter_type", type}}));
    cv::Mat disp(120, 160, CV_16S);
    sad.ComputeDisparity(pair.first, pair.second, disp);
    return disp;
  };
  const cv::Mat normalized = run("normalized_response"), none = run("none"), sobel = run("xsobel");
  EXPECT_EQ(cv::countNonZero(normalized != none), 0);
  EXPECT_GT(cv::countNonZero(normalized != sobel), 0);
}

TEST(StereoSAD, VectorAndScalarPathsGiveTheSameBytes) {
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(320, 240);
  for (const char* filter : {"xsobel", "none"}) {
    SCOPED_TRACE(filter);
    cv::Mat results[2];
    for (int optimized = 0; optimized < 2; ++optimized) {
      cv::setUseOptimized(optimized == 1);
      ASSERT_EQ(cv::checkHardwareSupport(CV_CPU_SSE2), optimized == 1);
      StereoSAD sad(Params({{"sad_pre_filter_type", filter}, {"sad_speckle_window_size", "0"}}));
      sad.Compute(pair.first, pair.second, results[optimized]);
    }
    cv::setUseOptimized(true);
    EXPECT_EQ(cv::countNonZero(results[0] != results[1]), 0);
  }
  cv::Mat p0, p1;
  cv::setUseOptimized(false);
  vmo::PrefilterXSobel(pair.first, p0, 31);
  cv::setUseOptimized(true);
  vmo::PrefilterXSobel(pair.first, p1, 31);
  EXPECT_EQ(cv::countNonZero(p0 != p1), 0);
}

TEST(StereoSAD, AgreesWithOpenCvBlockMatcher) {
  const depth_test::StereoPair pair = depth_test::RenderStereoPair(320, 240);
  StereoSAD sad(Params());
  cv::Mat ours;
  sad.Compute(pair.first, pair.second, ours);
  cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(16, 11);
  bm->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
  bm->setPreFilterCap(31);
  bm->setTextureThreshold(76);
  bm->setUniquenessRatio(20);
  bm->setSpeckleRange(10);
  bm->setSpeckleWindowSize(200);
  bm->setDisp12MaxDiff(1);
  cv::Mat theirs;
  bm->compute(pair.first, pair.second, theirs);
  const cv::Mat both = (ours >= 0) & (theirs >= 0);
  const int n = cv::countNonZero(both);
  const int same = cv::countNonZero(both & (ours == theirs));
  EXPECT_GT(n, 320 * 240 / 2);
  EXPECT_GE(same, n * 99 / 100);
}

TEST(StereoSAD, SearchOverwritesEveryCostItsCheckReads) {
  // Whatever the cost image held before (an earlier frame), the stripe search's result is the
  // same: pixels without a match store the highest cost.
  depth_test::StereoPair pair = depth_test::RenderStereoPair(320, 240);
  for (int x = 40; x < 320; x += 37) {  // untextured patches: texture failures
    pair.first.colRange(x, x + 12).setTo(90);
    pair.second.colRange(x - 4, x + 8).setTo(90);
  }
  vmo::StereoBMParams p;
  p.preFilterCap = 31;
  p.SADWindowSize = 11;
  p.numDisparities = 16;
  p.textureThreshold = 76;
  p.uniquenessRatio = 20;
  p.disp12MaxDiff = 1;
  cv::Mat a, b;
  vmo::PrefilterXSobel(pair.first, a, p.preFilterCap);
  vmo::PrefilterXSobel(pair.second, b, p.preFilterCap);
  const cv::Rect valid(20, 5, 320 - 25, 240 - 10);
  for (const bool shorts : {true, false}) {
    SCOPED_TRACE(shorts);
    cv::Mat results[2];
    for (int stale = 0; stale < 2; ++stale) {
      cv::Mat disp(240, 320, CV_16S), cost(240, 320, CV_16S, cv::Scalar(stale ? 0 : 32767));
      cv::Mat buf;
      vmo::FindStereoCorrespInvoker body(a, b, disp, &buf, cost, p, 1, 0, shorts, valid, 0, 4);
      body(cv::Range(0, 1));
      results[stale] = disp;
    }
    EXPECT_EQ(cv::countNonZero(results[0] != results[1]), 0);
  }
}

}  // namespace
