// The engine as the segmentation library uses it: the person cut out on a real portrait, the
// caller's sizes kept, modes, timing, version and cache folder.
#include <gtest/gtest.h>

#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "cache_dir.h"
#include "engine_version.h"
#include "lucivor.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

std::map<std::string, std::string> options() { return {{"model_dir", test::ModelDir()}}; }

double meanIn(const cv::Mat& alpha, const cv::Rect& r) { return cv::mean(alpha(r))[0]; }

// Boxes picked on the 512x512 portrait: face, neck ring, suit, sleeve; and background away
// from the person: the wall's corners and above the shoulder.
const cv::Rect kPerson[] = {{195, 90, 55, 60}, {170, 175, 90, 40}, {60, 330, 70, 90}, {120, 250, 80, 40}};
const cv::Rect kBackground[] = {{462, 0, 50, 50}, {320, 10, 50, 50}, {300, 120, 40, 40}, {60, 0, 60, 25}};

class AstronautModes : public ::testing::TestWithParam<int> {};

TEST_P(AstronautModes, PersonHighBackgroundLow) {
  const cv::Mat picture = test::Astronaut();
  ASSERT_EQ(picture.size(), cv::Size(512, 512));
  const auto opts = options();
  Lucivor engine(picture.cols, picture.rows, &opts);
  engine.SetMode(static_cast<LucivorMode>(GetParam()));
  cv::Mat alpha;
  ASSERT_EQ(engine.Run(picture, alpha), 0);
  ASSERT_EQ(alpha.size(), picture.size());
  ASSERT_EQ(alpha.type(), CV_8UC1);
  for (const cv::Rect& r : kPerson) EXPECT_GT(meanIn(alpha, r), 220) << "person box " << r;
  for (const cv::Rect& r : kBackground) EXPECT_LT(meanIn(alpha, r), 30) << "background box " << r;
  // A soft matte: some values between the extremes along the outline.
  cv::Mat soft = (alpha > 20) & (alpha < 235);
  EXPECT_GT(cv::countNonZero(soft), 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, AstronautModes, ::testing::Values(0, 1, 3),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST(Lucivor, FillsTheCallersAlphaInPlaceAndLeavesOutPaddedColumns) {
  // As for a picture widened to a multiple of 16: 650 wide padded to 656 with zero columns.
  cv::Mat picture;
  cv::resize(test::Astronaut(), picture, cv::Size(650, 480));
  cv::Mat padded(480, 656, CV_8UC3, cv::Scalar::all(0));
  picture.copyTo(padded(cv::Rect(0, 0, 650, 480)));
  const auto opts = options();
  Lucivor engine(656, 480, &opts);

  cv::Mat alpha(480, 650, CV_8UC1, cv::Scalar(77));
  const uchar* before = alpha.data;
  engine.Run(padded, alpha);
  EXPECT_EQ(alpha.data, before) << "the caller's buffer must be written, not replaced";
  EXPECT_EQ(alpha.size(), cv::Size(650, 480));

  cv::Mat direct;
  engine.Run(picture, direct);
  EXPECT_LE(cv::norm(alpha, direct, cv::NORM_INF), 0) << "the padding columns must not change the matte";
}

TEST(Lucivor, RefusesPicturesItCannotRead) {
  const auto opts = options();
  Lucivor engine(320, 240, &opts);
  cv::Mat alpha;
  EXPECT_THROW(engine.Run(cv::Mat(), alpha), std::invalid_argument);
  EXPECT_THROW(engine.Run(cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)), alpha), std::invalid_argument);
  EXPECT_THROW(engine.Run(cv::Mat(240, 320, CV_32FC3, cv::Scalar(0)), alpha), std::invalid_argument);
  EXPECT_THROW(Lucivor(0, 240, &opts), std::invalid_argument);
  EXPECT_EQ(engine.GetAvgExecutionTime(), 0.0f) << "refused runs are not timed";
}

TEST(Lucivor, ModesAndTiming) {
  const auto opts = options();
  Lucivor engine(320, 240, &opts);
  LucivorMode mode = LUCIVOR_MODE_QUALITY;
  engine.GetMode(mode);
  EXPECT_EQ(mode, LUCIVOR_MODE_DEFAULT);
  const std::pair<int, LucivorMode> table[] = {{1, LUCIVOR_MODE_FAST},      {2, LUCIVOR_MODE_DEFAULT_2},
                                               {3, LUCIVOR_MODE_QUALITY},   {0, LUCIVOR_MODE_DEFAULT},
                                               {7, LUCIVOR_MODE_DEFAULT},   {-1, LUCIVOR_MODE_DEFAULT}};
  for (auto [set, want] : table) {
    engine.SetMode(static_cast<LucivorMode>(set));
    engine.GetMode(mode);
    EXPECT_EQ(mode, want) << "set " << set;
  }
  EXPECT_EQ(engine.GetAvgExecutionTime(), 0.0f);
  cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 80, 120)), alpha;
  engine.Run(picture, alpha);
  EXPECT_GT(engine.GetAvgExecutionTime(), 0.0f);
  EXPECT_TRUE(Lucivor::CheckHardwareSupport());
}

TEST(Lucivor, VersionAndCacheFolder) {
  EXPECT_NE(vmo::neuron::GetEngineVersion().find("selfie_segmentation 0.1.1675465747"), std::string::npos);
  std::string folder;
  EXPECT_EQ(vmo::mlcommon::GetCacheDir(folder), 0);
  EXPECT_FALSE(folder.empty());
  EXPECT_EQ(vmo::mlcommon::SetCacheDir(""), -1);
  EXPECT_EQ(vmo::mlcommon::SetCacheDir("/tmp/velmoraml-cache"), 0);
  EXPECT_EQ(vmo::mlcommon::GetCacheDir(folder), 0);
  EXPECT_EQ(folder, "/tmp/velmoraml-cache");
}

// Separate engines on separate threads share nothing: each gives what it gives alone. OpenCV's
// own workers stay out of it (their pool hands work over in ways the thread checker cannot see),
// so every run happens on the test's own threads.
TEST(LucivorConcurrent, EnginesOnTwoThreads) {
  const int oldThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  const cv::Mat picture = test::Astronaut();
  const auto opts = options();
  cv::Mat expected;
  {
    Lucivor engine(picture.cols, picture.rows, &opts);
    engine.Run(picture, expected);
  }
  cv::Mat results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      Lucivor engine(picture.cols, picture.rows, &opts);
      for (int i = 0; i < 2; ++i) engine.Run(picture, results[t]);
    });
  for (std::thread& th : threads) th.join();
  for (const cv::Mat& r : results) EXPECT_LE(cv::norm(r, expected, cv::NORM_INF), 1);
  cv::setNumThreads(oldThreads);
}

}  // namespace
}  // namespace vmo::ml
