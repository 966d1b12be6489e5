// Sunlight check over the whole depth picture or the users' mask, and the noise-based low-light detector.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "LowLightDetector.h"
#include "SunlightDetector.h"
#include "users/UserInformation.h"

namespace {

// Builds small synthetic camera planes and feeds them to two stateful detectors, checking both the
// verdict and the call on which it may change. The default planes describe a clear scene, and each
// sunlight test floods pixels until a limit is met or just missed. Both detectors count their
// calls and repeat the last answer between measurements, so every case needs a fresh detector and
// the right number of calls before its result means anything.
struct Planes {
  cv::Mat alpha = cv::Mat::zeros(240, 320, CV_8UC1);
  cv::Mat depth = cv::Mat(480, 640, CV_16SC1, cv::Scalar(1000));
  cv::Mat infrared = cv::Mat::zeros(480, 640, CV_16SC1);
  cv::Mat depthProc = cv::Mat(240, 320, CV_16SC1, cv::Scalar(1000));
  cv::Mat infraredProc = cv::Mat::zeros(240, 320, CV_16SC1);

  // Marks the first `count` pixels (row-major) of a plane pair as flooded.
  static void Flood(cv::Mat& ir, cv::Mat& z, int count, int16_t irValue, int16_t zValue) {
    // Each plane is indexed by its own width, so count must fit in both: 70000 at width 640 fills
    // 109 whole rows and 240 pixels of the next.
    for (int i = 0; i < count; ++i) {
      ir.at<int16_t>(i / ir.cols, i % ir.cols) = irValue;
      z.at<int16_t>(i / z.cols, i % z.cols) = zValue;
    }
  }
};

// Runs the 20 calls up to and including the next measurement.
bool Measure(vmo::SunlightDetector& d, const Planes& p, const std::vector<vmo::userInfo>& users) {
  // Starting from a fresh detector, the earlier calls return false without measuring, so only the
  // last value is worth keeping.
  bool flag = false;
  for (int i = 0; i < vmo::SunlightDetector::kEvery; ++i)
    flag = d.Update(p.alpha, p.depth, p.infrared, p.depthProc, p.infraredProc, users, nullptr);
  return flag;
}

}  // namespace

TEST(SunlightDetector, WholePictureMeasureEveryTwentiethCall) {
  Planes p;
  Planes::Flood(p.infrared, p.depth, 70000, 451, 0);  // 0.228 of 640 x 480
  vmo::SunlightDetector d;
  // Neither 0 nor 1, so the checks below prove that Update writes the byte even on calls that do
  // not measure.
  uint8_t byte = 0xAA;
  for (int call = 1; call <= 19; ++call) {
    EXPECT_FALSE(d.Update(p.alpha, p.depth, p.infrared, p.depthProc, p.infraredProc, {}, &byte));
    EXPECT_EQ(byte, 0);
  }
  EXPECT_TRUE(d.Update(p.alpha, p.depth, p.infrared, p.depthProc, p.infraredProc, {}, &byte));
  EXPECT_EQ(byte, 1);
  // The flag holds without measuring until call 40, even when the scene clears.
  Planes clear;
  for (int call = 21; call <= 39; ++call)
    EXPECT_TRUE(d.Update(clear.alpha, clear.depth, clear.infrared, clear.depthProc, clear.infraredProc, {}, &byte));
  EXPECT_FALSE(d.Update(clear.alpha, clear.depth, clear.infrared, clear.depthProc, clear.infraredProc, {}, &byte));
  EXPECT_EQ(byte, 0);
}

TEST(SunlightDetector, ComparisonsAreStrict) {
  // A pixel counts when infrared is above 450 and depth is either 0 or above 480. One fifth of
  // 307,200 pixels is 61,440, so 61,441 is the first count that sets the flag.
  struct Case {
    const char* name;
    int count;
    int16_t ir, z;
    bool expected;
  } cases[] = {
      {"infrared exactly 450", 640 * 480, 450, 0, false},
      {"depth exactly 480", 640 * 480, 500, 480, false},
      {"depth above 480", 640 * 480, 500, 481, true},
      {"negative depth is not missing depth", 640 * 480, 460, -5, false},
      {"share exactly 0.2 is not above", 61440, 500, 0, false},
      {"share just above 0.2", 61441, 500, 0, true},
  };
  for (const auto& c : cases) {
    Planes p;
    Planes::Flood(p.infrared, p.depth, c.count, c.ir, c.z);
    vmo::SunlightDetector d;
    EXPECT_EQ(Measure(d, p, {}), c.expected) << c.name;
  }
}

TEST(SunlightDetector, UserMeasureOverTheMask) {
  // One entry is enough to switch the detector from the whole picture to the mask.
  const std::vector<vmo::userInfo> users(1);
  // Over the mask the limit is one hundredth, again strict: 101 of 10,000 passes, 100 does not.
  for (auto [flooded, expected] : {std::pair{101, true}, std::pair{100, false}}) {
    Planes p;
    p.alpha(cv::Rect(0, 0, 320, 31)).setTo(255);
    p.alpha(cv::Rect(0, 31, 80, 1)).setTo(255);  // 10,000 mask pixels
    ASSERT_EQ(cv::countNonZero(p.alpha), 10000);
    Planes::Flood(p.infraredProc, p.depthProc, flooded, 500, 481);
    // Flooded pixels outside the mask and in the full-size planes do not count here.
    p.infraredProc(cv::Rect(0, 200, 320, 40)).setTo(500);
    p.depthProc(cv::Rect(0, 200, 320, 40)).setTo(0);
    // These planes alone would set the flag in a whole-picture measurement, so the false result
    // for 100 shows they are ignored.
    Planes::Flood(p.infrared, p.depth, 640 * 480, 500, 0);
    vmo::SunlightDetector d;
    EXPECT_EQ(Measure(d, p, users), expected) << flooded;
  }
  Planes empty;
  Planes::Flood(empty.infraredProc, empty.depthProc, 320 * 240, 500, 0);
  vmo::SunlightDetector d;
  EXPECT_FALSE(Measure(d, empty, users)) << "an empty mask";
}

TEST(SunlightDetector, PlanesSmallerThanTheMaskAreNotRead) {
  Planes p;
  p.alpha.setTo(255);
  // Walking these 100 pixels by positions of the 76,800-pixel mask would run past the end of the
  // plane.
  p.depthProc = cv::Mat::zeros(10, 10, CV_16SC1);
  vmo::SunlightDetector d;
  EXPECT_FALSE(Measure(d, p, std::vector<vmo::userInfo>(1)));
}

TEST(LowLightDetector, NoisyPictureIsLowLightAndCleanOneIsNot) {
  cv::Mat clean(240, 320, CV_8UC3, cv::Scalar::all(120));
  cv::Mat noisy = clean.clone();
  cv::Mat noise(noisy.size(), CV_16SC3);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  // Noise has negative samples, so the sum is made in signed 16 bits; converting back saturates to
  // 0..255.
  noisy.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(noisy, CV_8UC3);

  EXPECT_FLOAT_EQ(vmo::LowLightDetector::Noise(clean), 0.0f);
  EXPECT_GT(vmo::LowLightDetector::Noise(noisy), vmo::LowLightDetector::kNoiseLimit);
  // Black and white pictures carry no measurable noise.
  EXPECT_FLOAT_EQ(vmo::LowLightDetector::Noise(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0))), 0.0f);
  EXPECT_FLOAT_EQ(vmo::LowLightDetector::Noise(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(255))), 0.0f);

  vmo::LowLightDetector d;
  EXPECT_TRUE(d.Check(noisy));  // call 0 measures
  // The clean picture does not change the answer yet: calls 1 to 29 repeat what call 0 found.
  for (int call = 1; call < 30; ++call) EXPECT_TRUE(d.Check(clean)) << call;
  EXPECT_FALSE(d.Check(clean));  // call 30 measures again
}
