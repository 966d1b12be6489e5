// Stereo depth of the Aquifi family: the depth generator on vertical pairs (the textured pair of
// the synthetic scene, transposed), its pre-processor and its depth process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "StereoPair.h"
#include "SyntheticScene.h"
#include "depth/DepthGenerator.h"
#include "depth/DepthPreprocessAquifi.h"
#include "depth/DepthProcess.h"
#include "depth/DepthProcessAquifi.h"
#include "depth/DisparityEstimator.h"
#include "frames/VmoFrame.h"

namespace {

using depth_test::RenderStereoPair;
using depth_test::StereoPair;
using depth_test::SyntheticScene;

constexpr float kPersonDepth = 1200.0f;

ParamMap Params(const ParamMap& overrides = {}) { return depth_test::StageParams(overrides); }

ParamMap AquifiParams(const ParamMap& overrides = {}) {
  ParamMap p = DepthProcessAquifi::CreateCameraParams();
  for (const auto& [k, v] : overrides) p[k] = v;
  return p;
}

// Colour and depth of one size; fy and the baseline make the depth.
vmo::SetupInfo StereoSetup(int width, int height, float fy, float baseline) {
  vmo::SetupInfo s = depth_test::StageSetup(width, height, fy);
  s.baseline = baseline;
  return s;
}

// The horizontal textured pair of a scene `height` wide and `width` tall, turned into a vertical
// BGR pair of width x height: a point at row y of the first is at row y - d of the second.
struct VerticalPair {
  cv::Mat first, second;  // CV_8UC3
  cv::Mat truth;          // CV_16SC1 disparity, -1 where hidden
  cv::Mat depth;          // CV_16SC1 scene depth
  float focal = 0, baseline = 0;
};
VerticalPair MakeVertical(int height, int width, int personShift) {
  VerticalPair v;
  v.focal = 0.89f * height;
  const auto scene = SyntheticScene(height, width, v.focal).Render();
  v.baseline = personShift * kPersonDepth / v.focal;
  const StereoPair pair = RenderStereoPair(scene, v.focal, v.baseline, 7);
  cv::cvtColor(pair.first.t(), v.first, cv::COLOR_GRAY2BGR);
  cv::cvtColor(pair.second.t(), v.second, cv::COLOR_GRAY2BGR);
  v.truth = pair.truth.t();
  v.depth = scene.depth.t();
  return v;
}

TEST(DepthGenerator, DisparityToDepth) {
  struct Case {
    float scale;
    int16_t disparity;
    int16_t depth;
  };
  const Case cases[] = {{30000, 1, 30000}, {30000, 7, 4285}, {30000, 0, 5000},   {30000, -1, -1},
                        {30000, -5, -1},   {90000, 2, 32767}, {90000, 3, 30000}, {1e9f, 127, 32767}};
  for (const Case& c : cases)
    EXPECT_EQ(DepthGenerator::DisparityToDepth(c.disparity, c.scale), c.depth) << c.scale << " / " << c.disparity;
}

TEST(DepthGenerator, MatcherChoice) {
  const vmo::SetupInfo setup = StereoSetup(64, 48, 100, 50);
  for (const char* algo : {"stereo_sad", "", "Stereo_SGBM", "stereo_sgbm ", "sgbm"})
    EXPECT_EQ(DisparityEstimator(setup, Params({{"stereo_algo", algo}})).Algorithm(), 0) << algo;
  EXPECT_EQ(DisparityEstimator(setup, Params()).Algorithm(), 1);
  ParamMap noAlgo = Params();
  noAlgo.erase("stereo_algo");
  EXPECT_THROW(DepthGenerator(setup, noAlgo), std::out_of_range);
  // Both matchers are built whichever runs: each one's keys are required.
  ParamMap noSgbm = Params({{"stereo_algo", "stereo_sad"}});
  noSgbm.erase("sgbm_disparity1_confidence");
  EXPECT_THROW(DepthGenerator(setup, noSgbm), std::out_of_range);
  ParamMap noSad = Params();
  noSad.erase("sad_texture_threshold");
  EXPECT_THROW(DepthGenerator(setup, noSad), std::out_of_range);
}

TEST(DepthGenerator, VerticalPairGivesDisparityAndDepth) {
  // 240 x 320 (width x height): the person lies 2 rows apart in the two images.
  const VerticalPair v = MakeVertical(240, 320, 2);
  const vmo::SetupInfo setup = StereoSetup(320, 240, v.focal, v.baseline);
  for (const char* algo : {"stereo_sgbm", "stereo_sad"}) {
    SCOPED_TRACE(algo);
    DepthGenerator generator(setup, Params({{"stereo_algo", algo}}));
    cv::Mat depth(240, 320, CV_16SC1, cv::Scalar(1234));
    generator.Generate(v.first, v.second, depth);
    ASSERT_EQ(depth.size(), cv::Size(320, 240));
    ASSERT_EQ(generator.Disparity().size(), cv::Size(320, 240));
    EXPECT_EQ(cv::countNonZero(depth == 1234), 0) << "every pixel is written";
    // The matcher's first columns are the pair's first rows: no disparity there.
    EXPECT_EQ(cv::countNonZero(depth.rowRange(0, 8) != -1), 0);
    int person = 0, two = 0;
    for (int r = 20; r < 220; ++r)
      for (int c = 20; c < 300; ++c) {
        if (v.truth.at<int16_t>(r, c) != 2 || v.depth.at<int16_t>(r, c) > 1300) continue;
        ++person;
        if (generator.Disparity().at<int16_t>(r, c) != 2) continue;
        ++two;
        EXPECT_EQ(depth.at<int16_t>(r, c), static_cast<int16_t>(generator.DepthScale() / 2.0f));
      }
    ASSERT_GT(person, 2000);
    EXPECT_GT(two, person * 9 / 10);
  }
}

TEST(DepthGenerator, RefusesBadPairsBeforeTouchingDepth) {
  const VerticalPair v = MakeVertical(48, 64, 2);
  DepthGenerator generator(StereoSetup(64, 48, v.focal, v.baseline), Params());
  const cv::Mat taller(49, 64, CV_8UC3, cv::Scalar::all(9)), grey(48, 64, CV_8UC1, cv::Scalar(9));
  const std::pair<const cv::Mat*, const cv::Mat*> bad[] = {
      {&taller, &taller}, {&v.first, &taller}, {&taller, &v.second}, {&grey, &grey}};
  for (const auto& [first, second] : bad) {
    cv::Mat depth(48, 64, CV_16SC1, cv::Scalar(7));
    EXPECT_THROW(generator.Generate(*first, *second, depth), cv::Exception);
    EXPECT_EQ(cv::countNonZero(depth != 7), 0);
  }
  // A matcher's own refusal (window larger than the image) also leaves the depth alone.
  DepthGenerator tiny(StereoSetup(12, 10, 10, 10), Params({{"stereo_algo", "stereo_sad"}}));
  const cv::Mat small(10, 12, CV_8UC3, cv::Scalar::all(9));
  cv::Mat depth(10, 12, CV_16SC1, cv::Scalar(7));
  EXPECT_THROW(tiny.Generate(small, small, depth), cv::Exception);
  EXPECT_EQ(cv::countNonZero(depth != 7), 0);
}

// ---- Pre-processor.

struct Planes {
  cv::Mat depth, infrared, uv, range, aligned, alignedInfrared, processed, labels;
  explicit Planes(cv::Size size, int16_t rawDepth = 1500) {
    depth = cv::Mat(size, CV_16SC1, cv::Scalar(rawDepth));
    infrared = cv::Mat::zeros(size, CV_16SC1);
    uv = cv::Mat::zeros(size.height, size.width * 2, CV_32FC1);
    aligned = cv::Mat(size, CV_16SC1, cv::Scalar(77));
    alignedInfrared = cv::Mat::zeros(size, CV_16SC1);
  }
  int Run(DepthPreprocess& p, const cv::Mat& first, const cv::Mat& second, bool hasSecond) {
    return p.Process(depth, infrared, uv, first, second, range, aligned, alignedInfrared, processed, labels, false,
                     hasSecond);
  }
};

TEST(DepthPreprocessAquifi, StereoDepthIsFilteredAndLabelled) {
  // Identical images: disparity 0 (5000 mm, beyond far_depth 1000) wherever the matcher looks.
  cv::Mat grey(60, 80, CV_8UC1), bgr;
  cv::RNG(4).fill(grey, cv::RNG::UNIFORM, 0, 256);
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  const vmo::SetupInfo setup = StereoSetup(80, 60, 100, 50);
  DepthPreprocessAquifi pre(setup, AquifiParams());
  Planes planes(cv::Size(80, 60));
  ASSERT_EQ(planes.Run(pre, bgr, bgr, true), 0);
  EXPECT_EQ(planes.aligned.at<int16_t>(30, 40), 5000);
  EXPECT_EQ(planes.aligned.at<int16_t>(3, 40), -1) << "no disparity: -1 from the generator";
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 80; ++c) {
      const int16_t d = planes.processed.at<int16_t>(r, c);
      const int32_t l = planes.labels.at<int32_t>(r, c);
      const bool noMatch = r < 8 || c == 0 || c == 79;  // the matcher's first columns, unvisited rows
      if (noMatch) {
        EXPECT_EQ(d, -2500) << r << "," << c;
        EXPECT_EQ(l, -1) << r << "," << c;
      } else if (r >= 9) {  // row 8 meets the border's invalid values in the median at its ends
        EXPECT_EQ(d, 5000) << r << "," << c;
        EXPECT_EQ(l, 0) << r << "," << c;
      }
    }
}

TEST(DepthPreprocessAquifi, FillSmallHolesFollowsTheNeighbourOrder) {
  const vmo::SetupInfo setup = StereoSetup(16, 16, 100, 50);
  DepthPreprocessAquifi pre(setup, AquifiParams());
  cv::Mat depth(16, 16, CV_16SC1), labels(16, 16, CV_32SC1, cv::Scalar(3));
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) depth.at<int16_t>(r, c) = static_cast<int16_t>(1000 + 20 * r + c);
  auto hole = [&](int r, int c) {
    labels.at<int32_t>(r, c) = -1;
    depth.at<int16_t>(r, c) = -2500;
  };
  hole(4, 4);
  for (int r = 9; r <= 11; ++r)
    for (int c = 9; c <= 11; ++c) hole(r, c);
  labels.at<int32_t>(8, 10) = 0;  // a background neighbour gives its label too
  hole(1, 6);
  hole(6, 1);
  hole(14, 6);
  hole(2, 7);
  const cv::Mat before = depth.clone();
  pre.FillSmallHoles(depth, labels);
  struct Expect {
    int r, c, fromR, fromC;
  };
  const Expect filled[] = {
      {4, 4, 4, 5},      // right first
      {9, 9, 9, 8},      // right and down are holes: left
      {9, 11, 9, 12},    // right
      {11, 11, 11, 12},  // right
      {10, 10, 12, 12},  // the four direct neighbours are holes: (+2, +2)
      {9, 10, 8, 10},    // right, down and left are holes: up
      {11, 9, 12, 9},    // right is a hole: down
      {2, 7, 2, 8},
  };
  for (const Expect& e : filled) {
    EXPECT_EQ(depth.at<int16_t>(e.r, e.c), before.at<int16_t>(e.fromR, e.fromC)) << e.r << "," << e.c;
    EXPECT_NE(labels.at<int32_t>(e.r, e.c), -1) << e.r << "," << e.c;
  }
  EXPECT_EQ(labels.at<int32_t>(9, 10), 0);
  // The two outermost rows and columns are left alone.
  for (const auto& [r, c] : {std::pair{1, 6}, std::pair{6, 1}, std::pair{14, 6}}) {
    EXPECT_EQ(labels.at<int32_t>(r, c), -1) << r << "," << c;
    EXPECT_EQ(depth.at<int16_t>(r, c), -2500) << r << "," << c;
  }
  // Four rows or fewer: nothing is filled.
  cv::Mat flatDepth(4, 16, CV_16SC1, cv::Scalar(900)), flatLabels(4, 16, CV_32SC1, cv::Scalar(3));
  flatLabels.at<int32_t>(2, 8) = -1;
  pre.FillSmallHoles(flatDepth, flatLabels);
  EXPECT_EQ(flatLabels.at<int32_t>(2, 8), -1);
}

TEST(DepthPreprocessAquifi, ClampPathWithoutStereo) {
  const vmo::SetupInfo setup = StereoSetup(40, 30, 100, 50);
  cv::Mat bgr(30, 40, CV_8UC3, cv::Scalar::all(50));
  struct Case {
    const char* name;
    ParamMap overrides;
    bool hasSecond;
  };
  const Case cases[] = {{"no second image", {}, false},
                        {"stereo off", {{"enable_stereo", "0"}}, true},
                        {"generator off", {{"enable_depth_generator", "0"}}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthPreprocessAquifi pre(setup, AquifiParams(c.overrides));
    // The camera's depth at twice the size: resized to the aligned plane, then clamped to
    // [min_depth 100, max_depth 9000).
    Planes planes(cv::Size(40, 30));
    planes.depth = cv::Mat(60, 80, CV_16SC1, cv::Scalar(1500));
    planes.depth(cv::Rect(0, 0, 20, 20)).setTo(9000);
    planes.depth(cv::Rect(20, 0, 20, 20)).setTo(8999);
    planes.depth(cv::Rect(40, 0, 20, 20)).setTo(100);
    planes.depth(cv::Rect(60, 0, 20, 20)).setTo(99);
    ASSERT_EQ(planes.Run(pre, bgr, c.hasSecond ? bgr : cv::Mat(), c.hasSecond), 0);
    EXPECT_EQ(planes.aligned.at<int16_t>(5, 5), -2500);
    EXPECT_EQ(planes.aligned.at<int16_t>(5, 15), 8999);
    EXPECT_EQ(planes.aligned.at<int16_t>(5, 25), 100);
    EXPECT_EQ(planes.aligned.at<int16_t>(5, 35), -2500);
    EXPECT_EQ(planes.aligned.at<int16_t>(20, 20), 1500);
    EXPECT_EQ(planes.labels.at<int32_t>(20, 20), 0) << "1500 is beyond far_depth 1000";
  }
}

TEST(DepthPreprocessAquifi, StereoPathRefusesBadPlanes) {
  const vmo::SetupInfo setup = StereoSetup(40, 30, 100, 50);
  DepthPreprocessAquifi pre(setup, AquifiParams());
  const cv::Mat bgr(30, 40, CV_8UC3, cv::Scalar::all(50)), wide(30, 41, CV_8UC3, cv::Scalar::all(50));
  Planes planes(cv::Size(40, 30));
  EXPECT_THROW(planes.Run(pre, bgr, wide, true), cv::Exception);
  EXPECT_EQ(cv::countNonZero(planes.aligned != 77), 0);
  planes.aligned = cv::Mat(30, 41, CV_16SC1, cv::Scalar(77));
  EXPECT_THROW(planes.Run(pre, bgr, bgr, true), std::invalid_argument);
  EXPECT_EQ(cv::countNonZero(planes.aligned != 77), 0);
  // Without a key of either matcher the pre-processor is not built.
  ParamMap missing = AquifiParams();
  missing.erase("sgbm_full_dp");
  EXPECT_THROW(DepthPreprocessAquifi(setup, missing), std::out_of_range);
}

TEST(DepthProcessAquifi, RunsTheStereoPairEndToEnd) {
  // 320 x 240 vertical pair; the person 6 rows apart (1200 mm), the wall 3 (about 2400 mm).
  const VerticalPair v = MakeVertical(240, 320, 6);
  const cv::Size size(320, 240);
  const vmo::SetupInfo setup = StereoSetup(320, 240, v.focal, v.baseline);
  DepthProcessAquifi process(setup, nullptr);
  EXPECT_EQ(DepthProcessAquifi::CreateCameraParams().at("enable_stereo"), "1");
  std::vector<vmo::userInfo> users;
  cv::Mat range, aligned(size, CV_16SC1), alignedInfrared(size, CV_16SC1), weights(size, CV_32FC1),
      region(size, CV_8UC1), fingers(size, CV_32FC1), firstUser;
  const cv::Mat refMask = cv::Mat::zeros(size, CV_8UC1), infrared = cv::Mat::zeros(size, CV_16SC1);
  const cv::Mat uv = cv::Mat::zeros(240, 640, CV_32FC1);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(process.Run(v.depth, infrared, uv, v.first, v.first, v.second, v.first, refMask, false, nullptr, users,
                          range, aligned, alignedInfrared, weights, region, vmo::FrameMode{0}, vmo::FrameMode{0},
                          fingers, firstUser, false, true),
              0);
  }
  std::vector<int> person, wall;
  for (int r = 16; r < 224; ++r)
    for (int c = 16; c < 304; ++c) {
      const int t = v.truth.at<int16_t>(r, c);
      const int16_t d = aligned.at<int16_t>(r, c);
      if (d <= 0) continue;
      if (t == 6 && v.depth.at<int16_t>(r, c) > 1100) person.push_back(d);
      if (t == 3) wall.push_back(d);
    }
  ASSERT_GT(person.size(), 2000u);
  ASSERT_GT(wall.size(), 2000u);
  std::nth_element(person.begin(), person.begin() + person.size() / 2, person.end());
  std::nth_element(wall.begin(), wall.begin() + wall.size() / 2, wall.end());
  EXPECT_NEAR(person[person.size() / 2], 1200, 20);
  EXPECT_NEAR(wall[wall.size() / 2], 2400, 20);
  EXPECT_EQ(process.GetProcessedDepth().size(), size);
}

}  // namespace
