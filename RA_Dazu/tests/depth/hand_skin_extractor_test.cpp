// Hand-skin extraction: the skin range and the face-centre colour of depth/IR mode, region views,
// the learnt histogram of histogram mode with its boxes and thresholds, and refused planes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "depth/DepthProcess.h"
#include "head/HandSkinExtractor.h"

namespace {

constexpr int kW = 160, kH = 120;

const ParamMap& Common() {
  static const ParamMap params = DepthProcess::CreateDepthParams();
  return params;
}

cv::Vec3b ToBgr(const cv::Vec3b& hsv) {
  cv::Mat in(1, 1, CV_8UC3, cv::Scalar(hsv[0], hsv[1], hsv[2])), out;
  cv::cvtColor(in, out, cv::COLOR_HSV2BGR);
  return out.at<cv::Vec3b>(0, 0);
}

cv::Vec3b ToHsv(const cv::Vec3b& bgr) {
  cv::Mat in(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), out;
  cv::cvtColor(in, out, cv::COLOR_BGR2HSV);
  return out.at<cv::Vec3b>(0, 0);
}

int Distance(const cv::Vec3b& a, const cv::Vec3b& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

cv::Scalar Colour(const cv::Vec3b& bgr) { return {double(bgr[0]), double(bgr[1]), double(bgr[2])}; }

const cv::Vec3b kSkinBgr(110, 140, 200);  // HSV (10, 115, 200): inside the skin range
const cv::Vec3b kGreyBgr(128, 128, 128);  // saturation 0: outside it

// One user whose head box, second box (rows 60..80, columns 0..40) and later box (rows 90..110,
// columns 120..150) are set.
std::vector<vmo::userInfo> ReadyUser() {
  std::vector<vmo::userInfo> users(1);
  vmo::userInfo& u = users[0];
  u.head.valid = true;
  u.head.box.top = 10, u.head.box.bottom = 50, u.head.box.right = 100, u.head.box.left = 60;
  u.head.innerBox.top = 60, u.head.innerBox.bottom = 80, u.head.innerBox.right = 40, u.head.innerBox.left = 0;
  u.extraBlob.top = 90, u.extraBlob.bottom = 110, u.extraBlob.right = 150, u.extraBlob.left = 120;
  u.extraBlobValid = true;
  return users;
}

vmo::Features Face(int top, int bottom, int right, int left) {
  vmo::Features f;
  f.found = true;
  f.box.top = top, f.box.bottom = bottom, f.box.right = right, f.box.left = left;
  return f;
}

TEST(HandSkinExtractor, DepthIrSkinRange) {
  HandSkinExtractor x(Common(), 0);
  ASSERT_TRUE(x.UsesDepthIR());
  struct Case {
    cv::Vec3b hsv;
    bool skin;
  };
  const Case cases[] = {{{170, 100, 200}, true}, {{170, 100, 70}, false}, {{10, 100, 255}, true},
                        {{30, 100, 200}, false}, {{10, 20, 200}, false},  {{10, 180, 200}, false}};
  cv::Mat colour(1, 6, CV_8UC3), mask(1, 6, CV_8UC1, cv::Scalar(255)), skin;
  for (int i = 0; i < 6; ++i) {
    // Not every triple has an 8-bit BGR pixel ((170, 100, 200) comes back with saturation 99):
    // the pixel's own HSV stays next to the case and on its side of the range.
    colour.at<cv::Vec3b>(0, i) = ToBgr(cases[i].hsv);
    const cv::Vec3b back = ToHsv(colour.at<cv::Vec3b>(0, i));
    ASSERT_LE(Distance(back, cases[i].hsv), 2) << i;
    ASSERT_EQ(x.IsSkin(back[0], back[1], back[2]), cases[i].skin) << i;
  }
  EXPECT_TRUE(x.Extract(colour, mask, vmo::Features{}, {}, skin));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(skin.at<uint8_t>(0, i), cases[i].skin ? 255 : 0) << i;
  EXPECT_FALSE(x.GetUseFaceColour());
  mask.at<uint8_t>(0, 0) = 0;
  x.Extract(colour, mask, vmo::Features{}, {}, skin);
  EXPECT_EQ(skin.at<uint8_t>(0, 0), 0);
}

TEST(HandSkinExtractor, DepthIrFaceColourDistance) {
  // A blue-green face (outside the skin range) and pixels of its hue at HSV distance 94 and 95.
  const cv::Vec3b faceBgr = ToBgr({100, 150, 150});
  const cv::Vec3b face = ToHsv(faceBgr);
  // Every (saturation, value) at the face's hue, there and back in one conversion each.
  cv::Mat hsv(256, 256, CV_8UC3), bgr, back;
  for (int v = 0; v < 256; ++v) {
    for (int s = 0; s < 256; ++s) hsv.at<cv::Vec3b>(v, s) = cv::Vec3b(face[0], uint8_t(s), uint8_t(v));
  }
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  cv::cvtColor(bgr, back, cv::COLOR_BGR2HSV);
  cv::Vec3b near{}, far{};
  bool haveNear = false, haveFar = false;
  for (int v = 0; v < 256; ++v) {
    for (int s = 0; s < 256; ++s) {
      const int d = Distance(back.at<cv::Vec3b>(v, s), face);
      if (d == 94 && !haveNear) near = bgr.at<cv::Vec3b>(v, s), haveNear = true;
      if (d == 95 && !haveFar) far = bgr.at<cv::Vec3b>(v, s), haveFar = true;
    }
  }
  ASSERT_TRUE(haveNear && haveFar);

  cv::Mat colour(kH, kW, CV_8UC3, Colour(kGreyBgr)), mask(kH, kW, CV_8UC1, cv::Scalar(255)), skin;
  colour(cv::Rect(60, 10, 40, 40)).setTo(Colour(faceBgr));
  colour.at<cv::Vec3b>(100, 10) = near;
  colour.at<cv::Vec3b>(100, 20) = far;
  HandSkinExtractor x(Common(), 0);
  for (const cv::Vec3b& p : {near, far}) ASSERT_FALSE(x.IsSkin(ToHsv(p)[0], ToHsv(p)[1], ToHsv(p)[2]));
  x.Extract(colour, mask, Face(10, 50, 100, 60), std::vector<vmo::userInfo>(1), skin);
  EXPECT_TRUE(x.GetUseFaceColour());
  EXPECT_EQ(Distance(cv::Vec3b(x.FaceColour()[0], x.FaceColour()[1], x.FaceColour()[2]), face), 0);
  EXPECT_EQ(skin.at<uint8_t>(100, 10), 255);
  EXPECT_EQ(skin.at<uint8_t>(100, 20), 0);
  EXPECT_EQ(skin.at<uint8_t>(30, 80), 255);  // the face itself
  // Two users: no face colour.
  x.Extract(colour, mask, Face(10, 50, 100, 60), std::vector<vmo::userInfo>(2), skin);
  EXPECT_FALSE(x.GetUseFaceColour());
  EXPECT_EQ(cv::countNonZero(skin), 0);

  // A face box against the right and bottom edges still samples inside the image.
  const cv::Rect r = HandSkinExtractor::FaceSampleRect({kW, kH}, Face(80, kH, kW, 120), std::vector<vmo::userInfo>(1));
  EXPECT_EQ(r, cv::Rect(130, 90, 20, 20));
  EXPECT_TRUE(HandSkinExtractor::FaceSampleRect({kW, kH}, Face(80, kH, kW, 120), {}).empty());
}

TEST(HandSkinExtractor, RegionViewGivesTheMapOfItsCopy) {
  cv::Mat colour(kH, kW, CV_8UC3, Colour(kGreyBgr)), mask(kH, kW, CV_8UC1, cv::Scalar(0));
  cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::circle(mask, {80, 60}, 40, cv::Scalar(255), cv::FILLED);
  const cv::Rect roi(17, 9, 101, 77);
  HandSkinExtractor x(Common(), 0);
  cv::Mat fromView, fromCopy;
  x.Extract(colour(roi), mask(roi), vmo::Features{}, {}, fromView);
  x.Extract(colour(roi).clone(), mask(roi).clone(), vmo::Features{}, {}, fromCopy);
  ASSERT_EQ(fromView.size(), roi.size());
  EXPECT_GT(cv::countNonZero(fromCopy), 0);
  EXPECT_EQ(cv::norm(fromView, fromCopy, cv::NORM_INF), 0.0);
}

TEST(HandSkinExtractor, HistogramModeLearnsFromFaceAndSkinRange) {
  const cv::Mat mask(kH, kW, CV_8UC1, cv::Scalar(255));
  cv::Mat skin;
  const std::vector<vmo::userInfo> users = ReadyUser();

  // The first call blends and readies the model; without samples the map stays empty.
  {
    HandSkinExtractor x(Common(), 1);
    const cv::Mat grey(kH, kW, CV_8UC3, Colour(kGreyBgr));
    EXPECT_TRUE(x.Extract(grey, mask, vmo::Features{}, users, skin));
    EXPECT_TRUE(x.IsModelReady());
    EXPECT_EQ(x.SkinHistogram().total, 0.0f);
    EXPECT_EQ(cv::countNonZero(skin), 0);
  }
  // Face samples on the first call: skin of the face colour at once, except in the two boxes.
  {
    HandSkinExtractor x(Common(), 1);
    const cv::Vec3b faceBgr = ToBgr({100, 150, 150});  // not skin by range
    cv::Mat colour(kH, kW, CV_8UC3, Colour(kGreyBgr));
    colour(cv::Rect(60, 10, 40, 40)).setTo(Colour(faceBgr));
    colour(cv::Rect(0, 60, 60, 60)).setTo(Colour(faceBgr));      // partly in the second box
    colour(cv::Rect(110, 85, 50, 35)).setTo(Colour(faceBgr));   // covers the later box
    EXPECT_TRUE(x.Extract(colour, mask, Face(10, 50, 100, 60), users, skin));
    EXPECT_NEAR(x.SkinHistogram().total, 0.1f, 1e-6f);
    EXPECT_EQ(skin.at<uint8_t>(30, 80), 255);
    EXPECT_EQ(skin.at<uint8_t>(100, 10), 255);
    EXPECT_EQ(skin.at<uint8_t>(70, 10), 0);    // second box
    EXPECT_EQ(skin.at<uint8_t>(100, 130), 0);  // later box
    EXPECT_EQ(skin.at<uint8_t>(115, 130), 255);
    EXPECT_EQ(skin.at<uint8_t>(5, 5), 0);      // grey
    EXPECT_EQ(cv::countNonZero(skin(cv::Rect(0, 60, 40, 20))) + cv::countNonZero(skin(cv::Rect(120, 90, 30, 20))), 0);

    // A ready model answers false for users that are not one ready user; Extract stays true.
    EXPECT_FALSE(x.HistogramBasedExtract(colour, mask, Face(10, 50, 100, 60), {}, skin));
    EXPECT_EQ(cv::countNonZero(skin), 0);
    EXPECT_TRUE(x.Extract(colour, mask, Face(10, 50, 100, 60), std::vector<vmo::userInfo>(2), skin));
  }
}

TEST(HandSkinExtractor, HistogramModeSkinRangeNeedsMoreThanAHundredPixels) {
  const cv::Mat mask(kH, kW, CV_8UC1, cv::Scalar(255));
  const std::vector<vmo::userInfo> users = ReadyUser();
  cv::Mat skin;
  // 100 skin pixels outside the boxes (and more inside them): nothing is learnt.
  cv::Mat colour(kH, kW, CV_8UC3, Colour(kGreyBgr));
  colour(cv::Rect(70, 40, 50, 2)).setTo(Colour(kSkinBgr));
  colour(cv::Rect(5, 62, 20, 15)).setTo(Colour(kSkinBgr));    // second box
  colour(cv::Rect(125, 92, 20, 15)).setTo(Colour(kSkinBgr));  // later box
  HandSkinExtractor x(Common(), 1);
  x.Extract(colour, mask, vmo::Features{}, users, skin);
  EXPECT_EQ(x.SkinHistogram().total, 0.0f);
  EXPECT_EQ(cv::countNonZero(x.SkinHistogram().bins), 0);
  EXPECT_EQ(cv::countNonZero(skin), 0);

  // 101 pixels, all eroded away: a blend of no samples (the total moves, the cells stay 0).
  colour.at<cv::Vec3b>(0, 0) = kSkinBgr;
  HandSkinExtractor thin(Common(), 1);
  thin.Extract(colour, mask, vmo::Features{}, users, skin);
  EXPECT_NEAR(thin.SkinHistogram().total, 0.1f, 1e-6f);
  EXPECT_EQ(cv::countNonZero(thin.SkinHistogram().bins), 0);

  // A 20 x 20 patch: the pixels that survive the 5 x 5 erosion are learnt and mapped.
  colour(cv::Rect(70, 60, 20, 20)).setTo(Colour(kSkinBgr));
  HandSkinExtractor wide(Common(), 1);
  wide.Extract(colour, mask, vmo::Features{}, users, skin);
  EXPECT_GT(cv::countNonZero(wide.SkinHistogram().bins), 0);
  EXPECT_EQ(skin.at<uint8_t>(70, 80), 255);
  EXPECT_EQ(skin.at<uint8_t>(70, 10), 0);  // second box
  EXPECT_EQ(skin.at<uint8_t>(5, 5), 0);
}

TEST(HandSkinExtractor, RefusedPlanesGiveAnEmptyMap) {
  cv::Mat colour(kH, kW, CV_8UC3, Colour(kSkinBgr)), skin(3, 3, CV_8UC1, cv::Scalar(7));
  for (int mode : {0, 1}) {
    HandSkinExtractor x(Common(), mode);
    EXPECT_TRUE(x.Extract(colour, cv::Mat(kH, kW + 1, CV_8UC1, cv::Scalar(255)), vmo::Features{}, ReadyUser(), skin));
    ASSERT_EQ(skin.size(), colour.size());
    EXPECT_EQ(cv::countNonZero(skin), 0);
    EXPECT_TRUE(x.Extract(colour, cv::Mat(), vmo::Features{}, ReadyUser(), skin));
    EXPECT_EQ(cv::countNonZero(skin), 0);
  }
  HandSkinExtractor x(Common(), 0);
  EXPECT_FALSE(x.DepthIRExtract(colour, cv::Mat(kH - 1, kW, CV_8UC1), vmo::Features{}, {}, skin));

  // Boxes of a user reaching outside the image are clipped.
  std::vector<vmo::userInfo> users = ReadyUser();
  users[0].head.innerBox.left = -50, users[0].head.innerBox.right = 5000;
  users[0].extraBlob.bottom = 5000;
  HandSkinExtractor h(Common(), 1);
  EXPECT_TRUE(h.Extract(colour, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(255)), Face(-20, 500, 900, -30), users, skin));
}

TEST(HandSkinExtractorConcurrent, RowTasksMatchOneThread) {
  cv::Mat colour(480, 640, CV_8UC3), mask(480, 640, CV_8UC1);
  cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::randu(mask, 0, 2);
  const std::vector<vmo::userInfo> users = ReadyUser();
  for (int mode : {0, 1}) {
    cv::Mat one, all;
    {
      const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      HandSkinExtractor x(Common(), mode);
      x.Extract(colour, mask, Face(10, 50, 100, 60), users, one);
    }
    HandSkinExtractor x(Common(), mode);
    x.Extract(colour, mask, Face(10, 50, 100, 60), users, all);
    EXPECT_GT(cv::countNonZero(all), 0) << mode;
    EXPECT_EQ(cv::norm(one, all, cv::NORM_INF), 0.0) << mode;
  }
}

}  // namespace
