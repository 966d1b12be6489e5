// libvendorcam through the camera loader: only the camera with the vendor's USB ids, the accepted
// sizes, listing, grabbing, and the camera properties on the device's controls.
#include <linux/videodev2.h>

#include <atomic>

#include "camsource_test_support.h"

using camtest::LogCapture;
using camtest::MakeFrame;
using camtest::MaxDiff;
using camtest::OpenThroughLoader;

namespace {

// Same number as VendorCam::getType() returns; the loader is given it in each opening.
constexpr int kVendorType = 19;
const std::pair<uint16_t, uint16_t> kC922{0x046d, 0x085c};
// Shares the vendor id with kC922, so it is refused on the product id alone.
const std::pair<uint16_t, uint16_t> kOtherLogitech{0x046d, 0x0825};
// OpenCV's usual channel order is blue, green, red: 30 blue, 40 green, 220 red.
const cv::Scalar kRed(30, 40, 220);

class VendorCamPlugin : public camtest::ScriptedCameras {
protected:
  // An integrated camera, another camera of the same vendor and the supported one at index 2.
  void addCameras() {
    // Capture indices follow the order of the add calls, giving 0, 1 and 2 here. The log lines
    // expected below contain these numbers, so reordering the calls breaks them. This first camera
    // is added without USB ids.
    integrated = provider->add("Integrated Camera");
    other = provider->add("USB Camera", kOtherLogitech);
    c922 = provider->add("C922 Pro Stream Webcam", kC922);
  }
  // Empty until addCameras() or a test assigns them. They show the device's side, while the camera
  // under test is driven through the loader.
  std::shared_ptr<avc::ScriptedCamera> integrated, other, c922;
};

// Adds nothing to the fixture, but gives the threaded test a suite name that a test filter can
// select.
class VendorCamConcurrent : public VendorCamPlugin {};

}  // namespace

TEST_F(VendorCamPlugin, FirstCameraWithTheVendorIds) {
  addCameras();
  LogCapture log("VendorCam");
  vmo::CameraDevice device;
  // Size 0x0 falls back to 1280x720 and index 0 starts the search, which passes over cameras 0 and
  // 1 and stops at 2.
  ASSERT_EQ(OpenThroughLoader(device, kVendorType, L"", 0, 0, 0), 0);
  EXPECT_TRUE(log.has("Using Camera ID: 2", 2));
  EXPECT_EQ(device.cameraType(), 19);
  EXPECT_EQ(device.cameraFamily(), 7);
  EXPECT_EQ(device.colorSize().width, 1280);
  EXPECT_EQ(device.colorSize().height, 720);
  // The search opened these two to read their ids, so this checks that each was released after the
  // mismatch.
  EXPECT_FALSE(integrated->isOpen());
  EXPECT_FALSE(other->isOpen());
  EXPECT_TRUE(c922->isOpen());
  EXPECT_EQ(c922->pending(), 0u);  // the opening reads no picture
  wchar_t name[64];
  ASSERT_EQ(device.getName(name, 64), 0);
  EXPECT_EQ(std::wstring(name), L"C922 Pro Stream Webcam");
}

TEST_F(VendorCamPlugin, TheIndexMustBeTheVendorCamera) {
  addCameras();
  struct Case {
    int index;
    int result;
    const char* line;
  } cases[] = {
      {1, -1, "Camera ID 1 is not a Logitech C922 camera. Closing."},
      {0 + 2, 0, nullptr},  // the index itself, not the one below it
      {3, -1, nullptr},     // no camera there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    LogCapture log("VendorCam");
    // A new device for each case: index 3 expects c922 closed right after index 2 opened it, which
    // relies on the previous device letting go of the camera at the end of its iteration.
    vmo::CameraDevice device;
    EXPECT_EQ(OpenThroughLoader(device, kVendorType, L"", 640, 480, c.index), c.result);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line, 2));
    }
    EXPECT_FALSE(other->isOpen());
    EXPECT_EQ(c922->isOpen(), c.result == 0);
    if (c.result == 0) {
      // The requested size has to arrive at the camera's own format, not just be accepted by the
      // plug-in.
      EXPECT_EQ(c922->currentFormat().width, 640);
    }
  }
}

TEST_F(VendorCamPlugin, WithoutTheVendorCameraNothingOpens) {
  provider->add("Integrated Camera");
  auto other = provider->add("USB Camera", kOtherLogitech);
  vmo::CameraDevice device;
  EXPECT_EQ(OpenThroughLoader(device, kVendorType, L"", 1280, 720, 0), -1);
  EXPECT_FALSE(other->isOpen());
  // A camera that reports no USB ids never qualifies, whatever its name.
  provider->add("Logitech C922");
  // The same device object is opened again after a refusal, so a failed opening must leave it
  // usable.
  EXPECT_EQ(OpenThroughLoader(device, kVendorType, L"", 1280, 720, 0), -1);
}

// The table includes 360x640, a supported size with its sides swapped, which is refused. 0x0 and
// -1x480 are accepted because a non-positive side turns the request into 1280x720 before the size
// check.
TEST_F(VendorCamPlugin, UnsupportedResolutionsAreRefusedWithTheirMessage) {
  addCameras();
  struct Case {
    int w, h;
    bool accepted;
  } cases[] = {
      {1024, 768, false}, {800, 600, false}, {1920, 1080, false}, {320, 240, false}, {360, 640, false},
      {1280, 720, true},  {640, 480, true},  {640, 360, true},    {0, 0, true},      {-1, 480, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    LogCapture log("VendorCam");
    vmo::CameraDevice device;
    EXPECT_EQ(OpenThroughLoader(device, kVendorType, L"", c.w, c.h, 0), c.accepted ? 0 : -1);
    EXPECT_EQ(log.has("Not supported resolution", 4), !c.accepted);
    if (!c.accepted) {
      // The size check comes before the search, so a refused size must not get as far as choosing
      // a camera.
      EXPECT_FALSE(log.has("Using Camera ID"));
    }
    EXPECT_EQ(c922->isOpen(), c.accepted);
  }
}

TEST_F(VendorCamPlugin, ANegativeIndexListsTheVendorCamerasAndOpensNone) {
  addCameras();
  // Added fourth, so it gets index 3 and the listing has two matches to report.
  auto second = provider->add("C922 Pro Stream Webcam", kC922);
  LogCapture log("VendorCam");
  vmo::CameraDevice device;
  // The result is -1 although the listing worked, because no camera is left open for the caller.
  EXPECT_EQ(OpenThroughLoader(device, kVendorType, L"", 640, 480, -1), -1);
  EXPECT_TRUE(log.has("Available camera ID: 2", 2));
  EXPECT_TRUE(log.has("Available camera ID: 3", 2));
  // Exactly two lines means that cameras 0 and 1 were not listed.
  EXPECT_EQ(log.count("Available camera ID: "), 2);
  for (const auto& cam : {integrated, other, c922, second}) EXPECT_FALSE(cam->isOpen());
}

TEST_F(VendorCamPlugin, PicturesStallAndRemoval) {
  addCameras();
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kVendorType, L"", 640, 480, 0), 0);
  auto frame = MakeFrame({640, 480});
  // cv::Mat takes rows before columns, so 480, 640 is a picture 640 wide and 480 high.
  c922->pushFrame(cv::Mat(480, 640, CV_8UC3, kRed));
  ASSERT_EQ(device.update(frame.get()), 0);
  // A difference of up to 10 is tolerated, so the colour need not come back exactly.
  EXPECT_LE(MaxDiff(frame->color.Mat(), kRed), 10);
  EXPECT_EQ(frame->frameIndex, 0);
  // A stall answers -2 and uses up no frame number: the good pictures around it are numbered 0 and
  // 1.
  c922->pushStall();
  EXPECT_EQ(device.update(frame.get()), -2);
  c922->pushFrame(cv::Mat(480, 640, CV_8UC3, kRed));
  EXPECT_EQ(device.update(frame.get()), 0);
  EXPECT_EQ(frame->frameIndex, 1);
  // Removal gives the same -2 as a stall, so the result alone does not tell the two apart.
  c922->disappear();
  EXPECT_EQ(device.update(frame.get()), -2);
}

TEST_F(VendorCamPlugin, PropertiesOnTheCamerasControls) {
  addCameras();
  // The braces hold minimum, maximum, step and default; the last argument is the current value.
  // Gain keeps the two apart, with default 0 but current value 32.
  c922->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250}, 250);
  c922->addControl(V4L2_CID_GAIN, {0, 255, 1, 0}, 32);
  // The device's control is a menu from 0 to 3, while the camera property is a switch: aperture
  // priority reads as 1 and manual as 0.
  c922->addControl(V4L2_CID_EXPOSURE_AUTO, {0, 3, 1, 3}, V4L2_EXPOSURE_APERTURE_PRIORITY);
  c922->addControl(V4L2_CID_GAMMA, {100, 300, 1, 220}, 220);
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kVendorType, L"", 0, 0, 0), 0);
  // Property messages come out on the "CamSource" channel, not on "VendorCam", which carries the
  // opening messages.
  LogCapture log("CamSource");

  int value = 0;
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_EXPOSURE, value));
  EXPECT_EQ(value, 250);
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_GAIN, value));
  EXPECT_EQ(value, 32);
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_AUTO_EXPOSURE, value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_DESIRED_VALUE, value));
  EXPECT_EQ(value, 220);
  // Starting from 5 shows that the call really writes the 0. This property succeeds with no
  // control added for it.
  value = 5;
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_RESERVED_11, value));
  EXPECT_EQ(value, 0);
  value = 5;
  // No white balance control was added, so the read fails, yet it still sets value to 0.
  EXPECT_FALSE(device.GetCameraProp(CAMERA_PROP_WHITE_BALANCE, value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(log.has("failed getting prop: 6", 4));

  // Writes reach the controls; values the device refuses answer false.
  EXPECT_TRUE(device.SetCameraProp(CAMERA_PROP_EXPOSURE, 500, false, false));
  EXPECT_EQ(c922->control(V4L2_CID_EXPOSURE_ABSOLUTE), 500);
  // 5000 is above the maximum of 2047; the control must keep the 500 written before.
  EXPECT_FALSE(device.SetCameraProp(CAMERA_PROP_EXPOSURE, 5000, false, false));
  EXPECT_EQ(c922->control(V4L2_CID_EXPOSURE_ABSOLUTE), 500);
  EXPECT_TRUE(log.has("Failed setting camera prop: 4 with value: 5000", 4));
  EXPECT_TRUE(device.SetCameraProp(CAMERA_PROP_GAIN, 100, false, false));
  EXPECT_EQ(c922->control(V4L2_CID_GAIN), 100);
  // -1 lies below the gain's minimum of 0.
  EXPECT_FALSE(device.SetCameraProp(CAMERA_PROP_GAIN, -1, false, false));
  EXPECT_TRUE(device.SetCameraProp(CAMERA_PROP_AUTO_EXPOSURE, 0, false, false));
  // Writing 0 to the switch has to select the menu's manual entry, not store a raw 0.
  EXPECT_EQ(c922->control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  EXPECT_TRUE(device.GetCameraProp(CAMERA_PROP_AUTO_EXPOSURE, value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(device.SetCameraProp(CAMERA_PROP_DESIRED_VALUE, 150, false, false));
  EXPECT_EQ(c922->control(V4L2_CID_GAMMA), 150);  // the target brightness goes to gamma
  // Accepted with no control behind it, like the read of the same property above.
  EXPECT_TRUE(device.SetCameraProp(CAMERA_PROP_RESERVED_11, 9, false, false));
  EXPECT_FALSE(device.SetCameraProp(CAMERA_PROP_FOCUS, 1, false, false));
  EXPECT_TRUE(log.has("Failed setting camera prop: 10 with value: 1", 4));

  // Ranges.
  struct Range {
    CameraProp prop;
    bool ok;
    int min, max, step, def;
  } ranges[] = {
      {CAMERA_PROP_EXPOSURE, true, 3, 2047, 1, 250},
      {CAMERA_PROP_GAIN, true, 0, 255, 1, 0},
      {CAMERA_PROP_AUTO_EXPOSURE, true, 0, 1, 1, 1},
      {CAMERA_PROP_DESIRED_VALUE, true, 100, 300, 1, 220},
  };
  // Auto exposure is the row that differs from its control: the device's 0 to 3 with default 3 is
  // reported as 0 to 1 with default 1. The other rows pass through unchanged, and gain reports its
  // default 0, not its current 32.
  for (const auto& r : ranges) {
    int min = 0, max = 0, step = 0, def = 0;
    bool a = false, m = false;
    EXPECT_EQ(device.GetRangeCameraProp(r.prop, min, max, step, def, a, m), r.ok) << int(r.prop);
    EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({r.min, r.max, r.step, r.def})) << int(r.prop);
  }
  EXPECT_TRUE(log.has("Prop: 4- Min: 3 - Max: 2047 - step: 1 - default: 250", 2));
  // Four distinct non-zero values make any write visible. A failed range query leaves its outputs
  // alone, unlike the failed read above, which wrote 0.
  int min = 11, max = 12, step = 13, def = 14;
  bool a = false, m = false;
  EXPECT_FALSE(device.GetRangeCameraProp(CAMERA_PROP_RESERVED_11, min, max, step, def, a, m));
  EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({11, 12, 13, 14}));
  EXPECT_TRUE(log.has("failed getting prop: 11 range", 4));
}

TEST_F(VendorCamPlugin, RangesTheDeviceCannotGiveAreRefused) {
  c922 = provider->add("C922 Pro Stream Webcam", kC922);
  c922->addControl(V4L2_CID_GAIN, {0, 50, 1, 0}, 10);             // too narrow for gain
  c922->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {5, 7, 1, 5}, 5);  // too narrow for exposure
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kVendorType, L"", 0, 0, 0), 0);
  LogCapture log("CamSource");
  int min = 0, max = 0;
  // The answer is false, yet min and max are filled with the device's 0 and 50: the range was read
  // and then judged too narrow. The 0 to 255 of the previous test passes.
  EXPECT_FALSE(device.GetRangeCameraProp(CAMERA_PROP_GAIN, min, max));
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 50);
  EXPECT_TRUE(log.has("Camera device doesn't support proper range for prop: 5", 4));
  EXPECT_FALSE(device.GetRangeCameraProp(CAMERA_PROP_EXPOSURE, min, max));
  EXPECT_TRUE(log.has("Camera device doesn't support proper range for prop: 4", 4));
  // The line that reports a range belongs to accepted ones, so neither refusal may produce it.
  EXPECT_FALSE(log.has("Prop: ", 2));

  // A device without the control cannot tell its range at all.
  vmo::CameraDevice bare;
  // Gets index 1 and no controls. It is opened by that index because device still holds camera 0.
  auto plain = provider->add("C922 Pro Stream Webcam", kC922);
  ASSERT_EQ(OpenThroughLoader(bare, kVendorType, L"", 0, 0, 2), -1);  // index 2 does not exist
  ASSERT_EQ(OpenThroughLoader(bare, kVendorType, L"", 0, 0, 1), 0);
  LogCapture log2("CamSource");
  EXPECT_FALSE(bare.GetRangeCameraProp(CAMERA_PROP_GAIN, min, max));
  // A missing control logs two messages, the failed query and then the unsuitable range, where a
  // narrow range is expected to log the second.
  EXPECT_TRUE(log2.has("failed getting prop: 5 range", 4));
  EXPECT_TRUE(log2.has("Camera device doesn't support proper range for prop: 5", 4));
  EXPECT_FALSE(bare.SetCameraProp(CAMERA_PROP_GAIN, 3, false, false));
}

TEST_F(VendorCamConcurrent, PropertiesWhileGrabbingAndNothingLeftAfterDestroy) {
  addCameras();
  c922->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250}, 250);
  c922->addControl(V4L2_CID_GAIN, {0, 255, 1, 0}, 32);
  {
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kVendorType, L"", 640, 480, 0), 0);
    // Atomic because this thread writes it while the property thread polls it.
    std::atomic<bool> stop{false};
    // The lambda uses device and stop by reference, so the thread must be joined before either
    // goes out of scope. The checks up to the join are EXPECT, not ASSERT: an early return would
    // destroy a joinable std::thread and terminate the process.
    std::thread properties([&] {
      int i = 0;
      while (!stop) {
        int v = 0, lo = 0, hi = 0;
        // Runs through exposures 3 to 102, all inside the control's range of 3 to 2047.
        device.SetCameraProp(CAMERA_PROP_EXPOSURE, 3 + (i++ % 100), false, false);
        device.GetCameraProp(CAMERA_PROP_EXPOSURE, v);
        device.GetRangeCameraProp(CAMERA_PROP_GAIN, lo, hi);
        std::this_thread::yield();
      }
    });
    auto frame = MakeFrame({640, 480});
    for (int i = 0; i < 20; ++i) {
      // Each picture is pushed just before its update, so one update takes one picture and
      // frameIndex follows i from 0 to 19 despite the property calls.
      c922->pushFrame(cv::Mat(480, 640, CV_8UC3, cv::Scalar(i, 2 * i, 3 * i)));
      EXPECT_EQ(device.update(frame.get()), 0);
      EXPECT_EQ(frame->frameIndex, i);
    }
    // The order matters: stop the loop, wait for its last property call, and only then close the
    // device.
    stop = true;
    properties.join();
    EXPECT_EQ(device.close(), 0);
  }
  EXPECT_FALSE(c922->isOpen());
  // Checked outside the block, after the device is destroyed, so a queue thread still running here
  // would have outlived its camera.
  EXPECT_EQ(camtest::ThreadsNamed("CamSource Queue"), 0);
}
