// Records: user records (reset, copy, rescaling), the legacy tuning record and the exported legacy frame wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "frames/LegacyFrame.h"
#include "legacy/Frame.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

namespace {
// Pins down the record types by setting fields, calling one operation and reading the fields back.
// blob and vmo::userInfo go through resize, reset and copy, UE_Config through its defaults, and
// Frame through its set-up and the wrapping of an existing frame. FaceTracker and HairDetection
// get bodies here, empty apart from the Token base, because std::make_shared needs complete types
// to fill the shared pointers of userInfo. The tests look only at whether those pointers are set,
// equal and counted.
struct Token {};
}  // namespace
class FaceTracker : public Token {};
class HairDetection : public Token {};

TEST(Blob, ResizeByHalf) {
  blob b;
  b.pixelCount = 100;
  b.top = 10;
  b.bottom = 30;
  b.right = 50;
  b.left = 20;
  b.sumDepth = 150000;
  b.minDepth = 1000;
  b.maxDepth = 2000;
  // Counts and sums scale with the area, 0.5 * 0.5 = 0.25, and edges with the factor itself: 100
  // pixels become 25 and the right edge 50 becomes 25. The mean follows from the scaled values,
  // 37500 / 25 = 1500.
  b.resize(0.5f);
  EXPECT_EQ(b.pixelCount, 25);
  EXPECT_EQ(b.top, 5);
  EXPECT_EQ(b.bottom, 15);
  EXPECT_EQ(b.right, 25);
  EXPECT_EQ(b.left, 10);
  EXPECT_EQ(b.sumDepth, 37500);
  EXPECT_EQ(b.meanDepth, 1500);
  // Centres come from the scaled edges and drop the fraction: (10 + 25) / 2 = 17.5 gives 17.
  EXPECT_EQ(b.centerX, 17);
  EXPECT_EQ(b.centerY, 10);
  EXPECT_EQ(b.centerDepth, 1500);
  EXPECT_EQ(b.minDepth, 1000);  // depths are not scaled
}

// With no pixels there is nothing to divide by, so old means and centres must become 0 while the
// sums still scale, 100 * 4 = 400. The values are joined with a bitwise or, which is 0 only if
// each of them is 0.
TEST(Blob, ResizeWithoutPixelsClearsMeansAndCentres) {
  blob b;
  b.pixelCount = 0;
  b.mean0 = b.mean1 = b.meanDepth = b.mean3 = 9;
  b.centerX = b.centerY = b.centerDepth = 9;
  b.sum0 = 100;
  b.resize(2.0f);
  EXPECT_EQ(b.sum0, 400);
  EXPECT_EQ(b.mean0 | b.mean1 | b.meanDepth | b.mean3, 0);
  EXPECT_EQ(b.centerX | b.centerY | b.centerDepth, 0);
}

// An unset box starts with top, left and minDepth at large values, so that any ordinary coordinate
// or depth is smaller. A plain zero would look like a real edge.
TEST(UserInfo, ConstructionState) {
  vmo::userInfo u;
  EXPECT_EQ(u.id, 0);
  EXPECT_FALSE(u.head.valid);
  EXPECT_EQ(u.head.box.top, INT32_MAX);
  EXPECT_EQ(u.head.box.left, INT32_MAX);
  EXPECT_EQ(u.head.box.minDepth, 32767);
  EXPECT_EQ(u.head.innerBox.top, INT32_MAX);
  EXPECT_EQ(u.partB.box.left, INT32_MAX);
  EXPECT_EQ(u.extraBlob.top, INT32_MAX);
  EXPECT_EQ(u.extraBlob.centerX, 32767);
  EXPECT_EQ(u.extraBlob.centerY, 0);
  EXPECT_EQ(u.body.meanDepth, 0);
  EXPECT_EQ(u.ellipseWide.size.width, 0.0f);
}

// Fields are moved away from their initial values first, so that a cleared field can be told from
// an untouched one. After reset, head.valid is false and head.box is back to its start, yet
// head.innerBox keeps its old numbers; check valid before reading it.
TEST(UserInfo, ResetKeepsWhatTheTrackerOwns) {
  vmo::userInfo u;
  u.id = 5;
  u.flagA = 1;
  u.flagC = 1;
  u.body.pixelCount = 40;
  u.head.valid = true;
  u.head.box.area = 9;
  u.head.box.top = 3;
  u.head.count = 4;
  u.head.innerBox.area = 7;
  u.head.innerCount = 6;
  u.partB.valid = true;
  u.extraBlob.pixelCount = 11;
  u.ellipseValid = true;
  u.ellipse = cv::RotatedRect(cv::Point2f(1, 2), cv::Size2f(3, 4), 5);
  u.userMat = cv::Mat(2, 2, CV_8U);
  u.sharedA = std::make_shared<FaceTracker>();
  u.sharedB = std::make_shared<HairDetection>();
  u.reset();
  EXPECT_EQ(u.id, 0);
  EXPECT_EQ(u.flagA, 0);
  EXPECT_EQ(u.flagC, 0);
  EXPECT_EQ(u.body.pixelCount, 0);
  EXPECT_FALSE(u.head.valid);
  EXPECT_EQ(u.head.box.area, 0);
  EXPECT_EQ(u.head.box.top, INT32_MAX);
  EXPECT_EQ(u.head.count, 0);
  EXPECT_FALSE(u.sharedA);
  EXPECT_FALSE(u.sharedB);
  // Untouched by reset:
  EXPECT_EQ(u.head.innerBox.area, 7);
  EXPECT_EQ(u.head.innerCount, 6);
  EXPECT_TRUE(u.partB.valid);
  EXPECT_EQ(u.extraBlob.pixelCount, 11);
  EXPECT_TRUE(u.ellipseValid);
  EXPECT_EQ(u.ellipse.angle, 5.0f);
  EXPECT_FALSE(u.userMat.empty());
}

// ellipseWide is not copied but derived from ellipse, so the stale 99s must not reach the copy.
// Without ellipseValid it is all zero. The shared pointers and userMat refer to the same objects
// as the source, so a pixel written through one record shows in the other.
TEST(UserInfo, CopyRebuildsTheWideEllipseAndSharesBuffers) {
  vmo::userInfo u;
  u.id = 7;
  u.body.meanDepth = 1234;
  u.ellipse = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(4, 6), 30);
  u.ellipseWide = cv::RotatedRect(cv::Point2f(99, 99), cv::Size2f(99, 99), 99);  // stale
  u.ellipseValid = false;
  u.sharedA = std::make_shared<FaceTracker>();
  u.userMat = cv::Mat(3, 3, CV_8U, cv::Scalar(1));
  u.flagB = 1;
  vmo::userInfo c(u);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.body.meanDepth, 1234);
  EXPECT_EQ(c.ellipseWide.center, cv::Point2f(0, 0));
  EXPECT_EQ(c.ellipseWide.size, cv::Size2f(0, 0));
  EXPECT_EQ(c.ellipseWide.angle, 0.0f);
  EXPECT_EQ(c.sharedA, u.sharedA);
  EXPECT_EQ(u.sharedA.use_count(), 2);
  EXPECT_EQ(c.userMat.data, u.userMat.data);
  EXPECT_EQ(c.flagB, 1);

  // With a valid ellipse the copy keeps centre and angle and multiplies both axes by the square
  // root of 2: 4 becomes about 5.66 and 6 about 8.49.
  u.ellipseValid = true;
  vmo::userInfo d(u);
  EXPECT_EQ(d.ellipseWide.center, cv::Point2f(10, 20));
  EXPECT_FLOAT_EQ(d.ellipseWide.size.width, 4 * 1.4142135f);
  EXPECT_FLOAT_EQ(d.ellipseWide.size.height, 6 * 1.4142135f);
  EXPECT_EQ(d.ellipseWide.angle, 30.0f);
}

TEST(UserInfo, ResizeScalesAreasCountsAndCoordinates) {
  vmo::userInfo u;
  u.body.pixelCount = 100;
  u.body.sumDepth = 150000;
  // The expected values below show the order of this list: area first, top second, right fourth,
  // left fifth and minDepth sixth.
  u.head.box = {40, 10, 20, 30, 10, 900, 1100};
  u.head.count = 40;
  u.head.innerBox = {8, 12, 16, 24, 14, 950, 1000};
  u.head.innerCount = 8;
  u.ellipse = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(4, 6), 30);
  u.ellipseWide = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(8, 12), 30);
  u.ellipseRect = cv::Rect(2, 4, 6, 8);
  u.extraBlob.pixelCount = 50;
  u.partB.box.area = 12;
  // Areas and counts grow by 2 * 2 = 4 (40 becomes 160), coordinates and ellipse axes by 2, while
  // depths and angles stay.
  u.resize(2.0f);
  EXPECT_EQ(u.body.pixelCount, 400);
  EXPECT_EQ(u.body.meanDepth, 1500);
  EXPECT_EQ(u.head.box.area, 160);
  EXPECT_EQ(u.head.box.top, 20);
  EXPECT_EQ(u.head.box.right, 60);
  EXPECT_EQ(u.head.box.minDepth, 900);
  EXPECT_EQ(u.head.count, 160);
  EXPECT_EQ(u.head.innerBox.area, 32);
  EXPECT_EQ(u.head.innerBox.left, 28);
  EXPECT_EQ(u.head.innerCount, 32);
  EXPECT_EQ(u.ellipse.center, cv::Point2f(20, 40));
  EXPECT_EQ(u.ellipse.size, cv::Size2f(8, 12));
  EXPECT_EQ(u.ellipse.angle, 30.0f);
  EXPECT_EQ(u.ellipseWide.size, cv::Size2f(16, 24));
  EXPECT_EQ(u.ellipseRect, cv::Rect(4, 8, 12, 16));
  EXPECT_EQ(u.extraBlob.pixelCount, 50);  // not scaled
  EXPECT_EQ(u.partB.box.area, 12);
  // An empty box stays far out of range instead of overflowing.
  vmo::userInfo e;
  e.resize(4.0f);
  EXPECT_EQ(e.head.box.top, INT32_MAX);
}

TEST(UE_Config, DefaultsAndNoFile) {
  UE_Config c;
  EXPECT_EQ(c.enable_hand, 1);
  EXPECT_EQ(c.disable_hand, 2);
  EXPECT_FLOAT_EQ(c.biggestBG_histogram_ratio, 0.02f);
  EXPECT_FLOAT_EQ(c.BL_good_thres, 0.65f);
  EXPECT_FLOAT_EQ(c.light_good_thres, 0.5f);
  EXPECT_FALSE(c.downscale);
  EXPECT_EQ(c.downscaleShift, 1);
  EXPECT_TRUE(c.use_ir);
  EXPECT_EQ(c.max_depth, 3750);
  EXPECT_EQ(c.region_fg_erode[3], 8);
  EXPECT_EQ(c.color_history_bins, 100);
  UE_Config loaded;
  EXPECT_EQ(loaded.load("/nonexistent/config.ini"), 0);
  EXPECT_EQ(loaded.save("x"), 0);
  // Comparing the whole objects also covers the settings not named above: a missing file must
  // leave each default in place.
  EXPECT_EQ(std::memcmp(&loaded, &c, sizeof c), 0);
}

TEST(LegacyFrameWrapper, SetupDownscales) {
  UE_Config config;
  config.downscale = true;
  config.downscaleShift = 1;
  Frame f;
  EXPECT_EQ(f.procWidth, -1);
  EXPECT_EQ(f.raw, nullptr);
  f.setup(640, 480, 320, 240, &config);
  EXPECT_EQ(f.procWidth, 320);
  EXPECT_EQ(f.procHeight, 240);
  ASSERT_TRUE(f.raw && f.computed);
  EXPECT_TRUE(f.raw->ownsPlanes);
  EXPECT_EQ(f.computed->width, 320);
  EXPECT_EQ(f.computed->height, 240);
  f.raw->color[640 * 480 * 3 - 1] = 1;          // the whole colour buffer is there
  // The map holds two floats for each depth pixel, hence the factor 2. Writing the last element
  // lets a memory checker notice a buffer that is too short.
  f.raw->uv[2 * 320 * 240 - 1] = 1.0f;
  f.raw->fourth[320 * 240 - 1] = 1;

  Frame plain(640, 480, 0, 0, nullptr);
  EXPECT_EQ(plain.procWidth, 640);
  // A shift of 40 is wider than a 32-bit int, so it has to be refused before any size is computed
  // or stored.
  config.downscaleShift = 40;
  EXPECT_THROW(plain.setup(640, 480, 0, 0, &config), std::invalid_argument);
  EXPECT_EQ(plain.procWidth, 640);  // refused set-up changes nothing
  EXPECT_THROW(plain.setup(-1, 480, 0, 0, nullptr), std::invalid_argument);
}

TEST(LegacyFrameWrapper, WrapsOnlyLegacyFrames) {
  vmo::frame_sizes_t s;
  s.colorSize = {64, 48};
  s.depthSize = {32, 24};
  s.colorProcSize = s.workSize = {16, 12};
  s.depthProcSize = {20, 16};
  s.outputSize = {16, 12};
  // A Frame3D is not a LegacyFrame, so wrapping it throws nothing and leaves the sizes at -1 and
  // the pointers null. Callers must test raw and computed before use.
  vmo::Frame3D f3(s);
  Frame none(&f3);
  EXPECT_EQ(none.width, -1);
  EXPECT_EQ(none.raw, nullptr);
  EXPECT_EQ(none.computed, nullptr);

  vmo::LegacyFrame lf(s);
  lf.timestamp = 1000;
  Frame w(&lf);
  EXPECT_EQ(w.width, 64);
  EXPECT_EQ(w.procWidth, 16);
  EXPECT_EQ(w.depthWidth, 32);  // the depth stages check it before reading the raw planes
  EXPECT_EQ(w.depthHeight, 24);
  ASSERT_TRUE(w.raw && w.computed);
  // The wrapper only points into the planes of lf, as the pointer comparisons below show, so lf
  // has to outlive it.
  EXPECT_FALSE(w.raw->ownsPlanes);
  EXPECT_EQ(w.raw->xTable, reinterpret_cast<int16_t*>(lf.xTable.ptr()));
  EXPECT_EQ(w.raw->timestamp, 1000);
  EXPECT_EQ(w.computed->depthPlane, reinterpret_cast<int16_t*>(lf.computedDepth.ptr()));
}
