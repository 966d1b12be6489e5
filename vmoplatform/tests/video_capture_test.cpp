// The capture class over scripted cameras: opening by index and size, names and USB ids, pictures,
// stalls and loss, control properties and ranges, the device list.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "avcapture/device_provider.h"
#include "avcapture/scripted_device.h"
#include "utils/video_capture.h"

namespace {

// Each test runs against its own scripted provider, installed for the capture class through
// avc::SetProvider. The list of cameras starts empty, and a test adds cameras, which are opened by
// index in the order they were added. The handle returned by add lets the test feed pictures,
// stalls and loss, or read back controls, while the capture sees only the device side. Captures
// are locals of the test body, so they are gone before TearDown removes the provider.
class VideoCaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    provider = std::make_shared<avc::ScriptedProvider>();
    avc::SetProvider(provider);
  }
  void TearDown() override { avc::SetProvider(nullptr); }
  std::shared_ptr<avc::ScriptedProvider> provider;
};

// cv::Mat takes rows before columns, so the height goes first; the colour is in blue, green, red
// order.
cv::Mat colour(int w, int h, cv::Scalar c) { return cv::Mat(h, w, CV_8UC3, c); }

}  // namespace

TEST_F(VideoCaptureTest, ClosedCaptureAnswersUnknown) {
  vmo::VideoCapture cap;
  EXPECT_FALSE(cap.isOpened());
  EXPECT_EQ(cap.getName(), nullptr);
  EXPECT_EQ(cap.getUsbVid(), nullptr);
  EXPECT_EQ(cap.getUsbPid(), nullptr);
  // Four different values whose sum is 10, to show that a refused getRange leaves its outputs
  // alone.
  long a = 1, b = 2, c = 3, d = 4;
  EXPECT_FALSE(cap.getRange(vmo::CAP_PROP_GAIN, a, b, c, d));
  EXPECT_EQ(a + b + c + d, 10);
  EXPECT_FALSE(cap.open(0));  // no camera at all
  EXPECT_FALSE(cap.open(-1));
  EXPECT_FALSE(cap.grab());
  cv::Mat img;
  cap >> img;
  EXPECT_TRUE(img.empty());
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_WIDTH), 0);
  EXPECT_FALSE(cap.set(vmo::CAP_PROP_GAIN, 3));
  cap.release();
}

TEST_F(VideoCaptureTest, NameAndUsbIdsOfTheOpenedIndex) {
  provider->add("Integrated Camera");
  provider->add("HD Pro Webcam C920", std::make_pair(uint16_t(0x046d), uint16_t(0x082d)));
  // The byte C3 announces a second byte, but 28 is a plain bracket and cannot be one. C3 is
  // replaced and the bracket kept, while FF can never occur in UTF-8.
  provider->add(std::string("Bad \xC3\x28 name\xFF"));
  vmo::VideoCapture cap;
  ASSERT_TRUE(cap.open(1));
  ASSERT_NE(cap.getName(), nullptr);
  EXPECT_STREQ(cap.getName(), "HD Pro Webcam C920");
  // Ids are four lower-case hex digits, with the leading zero kept.
  EXPECT_STREQ(cap.getUsbVid(), "046d");
  EXPECT_STREQ(cap.getUsbPid(), "082d");
  ASSERT_TRUE(cap.open(0));  // reopening releases the first
  EXPECT_STREQ(cap.getName(), "Integrated Camera");
  // This camera was added without USB ids, so null must come back and not the ids of the camera
  // open before.
  EXPECT_EQ(cap.getUsbVid(), nullptr);
  ASSERT_TRUE(cap.open(2));
  // A driver's bytes that are not UTF-8 come back as valid UTF-8 (replacement characters).
  EXPECT_STREQ(cap.getName(), "Bad \xEF\xBF\xBD( name\xEF\xBF\xBD");
  // The failed open still closes camera 2, which had been open until now.
  EXPECT_FALSE(cap.open(3));
  EXPECT_FALSE(cap.isOpened());
}

TEST_F(VideoCaptureTest, OpenAtASize) {
  auto cam = provider->add("Cam", std::nullopt,
                           {{avc::kFourccYuyv, 640, 480, 30}, {avc::kFourccMjpeg, 640, 480, 30},
                            {avc::kFourccYuyv, 1280, 720, 10}, {avc::kFourccMjpeg, 1280, 720, 30},
                            {avc::kFourccYuyv, 1024, 768, 10}, {avc::kFourccYuyv, 1280, 960, 10}});
  vmo::VideoCapture cap;
  ASSERT_TRUE(cap.open(0));
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_WIDTH), 1280);  // the camera's own default
  ASSERT_TRUE(cap.open(0, 640, 480));
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_WIDTH), 640);
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_HEIGHT), 480);
  // Both formats offer 640x480 at 30 frames a second, and on this tie the uncompressed one is
  // taken.
  EXPECT_EQ(cam->currentFormat().fourcc, avc::kFourccYuyv);
  // From 640x480, width 1280 then height 720: both steps succeed and the faster format is used.
  ASSERT_TRUE(cap.open(0, 1280, 720));
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_HEIGHT), 720);
  // At 1280x720 YUYV reaches only 10 frames a second against 30 for MJPEG, so the rate decides.
  EXPECT_EQ(cam->currentFormat().fourcc, avc::kFourccMjpeg);
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FPS), 30);
  // This size exists only at 10 frames a second, and a slow format is no reason to refuse it.
  ASSERT_TRUE(cap.open(0, 1024, 768));
  EXPECT_EQ(cap.get(vmo::CAP_PROP_FRAME_WIDTH), 1024);
  // A size the camera does not have: false, yet the capture stays open at a size it has.
  EXPECT_FALSE(cap.open(0, 800, 600));
  EXPECT_TRUE(cap.isOpened());
  EXPECT_FALSE(cap.set(vmo::CAP_PROP_FRAME_WIDTH, -5));
  // Converting a double that does not fit to an integer is undefined in C++, so the value has to
  // be refused before any cast.
  EXPECT_FALSE(cap.set(vmo::CAP_PROP_FRAME_WIDTH, 1e300));
}

TEST_F(VideoCaptureTest, PicturesStallsAndLoss) {
  auto cam = provider->add("Cam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}, {avc::kFourccMjpeg, 1280, 720, 30}});
  vmo::VideoCapture cap;
  ASSERT_TRUE(cap.open(0, 640, 480));
  cv::Mat img;
  EXPECT_FALSE(cap.retrieve(img));  // nothing grabbed yet
  cam->pushFrame(colour(640, 480, {10, 100, 250}));
  cap >> img;
  ASSERT_EQ(img.size(), cv::Size(640, 480));
  ASSERT_EQ(img.type(), CV_8UC3);
  cv::Vec3b p = img.at<cv::Vec3b>(240, 320);
  // The frame passes through YUYV, where rounding and shared colour samples shift values a little,
  // so a tolerance is needed.
  EXPECT_NEAR(p[0], 10, 6);
  EXPECT_NEAR(p[1], 100, 6);
  EXPECT_NEAR(p[2], 250, 6);
  EXPECT_TRUE(cap.retrieve(img));  // the same picture again

  cam->pushStall();
  cap >> img;
  // A stall must empty the image and not leave the earlier picture in it, which a caller would
  // take for a new one.
  EXPECT_TRUE(img.empty());

  // Width and height are set one after the other. The only size with width 1280 is 1280x720, so
  // the first step can already succeed.
  ASSERT_TRUE(cap.set(vmo::CAP_PROP_FRAME_WIDTH, 1280));
  ASSERT_TRUE(cap.set(vmo::CAP_PROP_FRAME_HEIGHT, 720));
  cam->pushFrame(colour(640, 480, {10, 100, 250}));
  cv::UMat u;
  ASSERT_TRUE(cap.read(u));
  // The frame pushed was 640x480, yet the picture arrives at the size that was set.
  EXPECT_EQ(u.cols, 1280);

  // The current format is MJPEG and three bytes are no JPEG picture, so the read must fail without
  // throwing.
  cam->pushRaw({1, 2, 3});
  EXPECT_FALSE(cap.read(img));
  EXPECT_TRUE(img.empty());

  cam->disappear();
  EXPECT_FALSE(cap.grab());
  EXPECT_TRUE(cap.isOpened());  // open but gone; grabbing tells
  cap.release();
  EXPECT_FALSE(cap.open(0));
}

TEST_F(VideoCaptureTest, ControlsAndRanges) {
  auto cam = provider->add("Cam");
  // The braces hold minimum, maximum, step and default; the last argument is the current value.
  cam->addControl(V4L2_CID_GAIN, {0, 255, 1, 64}, 64);
  cam->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250}, 250);
  cam->addControl(V4L2_CID_EXPOSURE_AUTO, {0, 3, 1, V4L2_EXPOSURE_APERTURE_PRIORITY}, V4L2_EXPOSURE_APERTURE_PRIORITY);
  vmo::VideoCapture cap;
  ASSERT_TRUE(cap.open(0));

  long mn = 0, mx = 0, st = 0, df = 0;
  ASSERT_TRUE(cap.getRange(vmo::CAP_PROP_EXPOSURE, mn, mx, st, df));
  EXPECT_EQ(mn, 3);
  EXPECT_EQ(mx, 2047);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(df, 250);
  ASSERT_TRUE(cap.getRange(vmo::CAP_PROP_AUTO_EXPOSURE, mn, mx, st, df));
  // V4L2 has a menu from 0 to 3 here, but the property is a switch: aperture priority, menu value
  // 3, reads as 1, so maximum and default are both 1.
  EXPECT_EQ(mx, 1);
  EXPECT_EQ(df, 1);
  long keep[4] = {7, 7, 7, 7};
  EXPECT_FALSE(cap.getRange(vmo::CAP_PROP_GAMMA, keep[0], keep[1], keep[2], keep[3]));  // not offered
  EXPECT_EQ(keep[0] + keep[1] + keep[2] + keep[3], 28);

  EXPECT_TRUE(cap.set(vmo::CAP_PROP_GAIN, 100.9));
  // The fraction is cut off and not rounded: 100.9 becomes 100.
  EXPECT_EQ(cam->control(V4L2_CID_GAIN), 100);
  EXPECT_EQ(cap.get(vmo::CAP_PROP_GAIN), 100);
  EXPECT_FALSE(cap.set(vmo::CAP_PROP_GAIN, 300));  // outside the range: refused, not clamped
  EXPECT_EQ(cam->control(V4L2_CID_GAIN), 100);

  EXPECT_EQ(cap.get(vmo::CAP_PROP_AUTO_EXPOSURE), 1);
  EXPECT_TRUE(cap.set(vmo::CAP_PROP_AUTO_EXPOSURE, 0));
  // The numbers do not match between the two sides: switching automatic exposure off with 0 must
  // write V4L2's manual value, which is 1.
  EXPECT_EQ(cam->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  EXPECT_EQ(cap.get(vmo::CAP_PROP_AUTO_EXPOSURE), 0);
  EXPECT_TRUE(cap.set(vmo::CAP_PROP_AUTO_EXPOSURE, 1));
  EXPECT_EQ(cam->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);

  EXPECT_FALSE(cap.set(vmo::CAP_PROP_GAMMA, 100));
  EXPECT_EQ(cap.get(vmo::CAP_PROP_GAMMA), 0);
  EXPECT_FALSE(cap.set(12345, 1));
}

TEST_F(VideoCaptureTest, DeviceList) {
  // A null map is allowed and simply receives nothing.
  EXPECT_EQ(vmo::VideoCapture::getDevices(nullptr), 0);
  provider->add("Cam A");
  provider->add("Cam \xC3\xA9");
  provider->add("Cam A");
  std::unordered_map<std::wstring, std::pair<std::wstring, int>> devices;
  // The result is a status and not a count: it is 0 although three cameras are present.
  EXPECT_EQ(vmo::VideoCapture::getDevices(&devices), 0);
  // The map is keyed by name, so the two cameras called Cam A share one entry.
  ASSERT_EQ(devices.size(), 2u);
  // The first of the equal names wins, so index 0 stays and is not overwritten by 2.
  EXPECT_EQ(devices[L"Cam A"].second, 0);
  EXPECT_EQ(devices[L"Cam \u00e9"].second, 1);  // decoded, not cut to 8 bits
  EXPECT_EQ(devices[L"Cam A"].first, L"scripted:0");
}
