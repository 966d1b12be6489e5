// CamSource on the capture class: the name priority, the probe, opening by index with the size
// fall-back, grabbing and the name.
#include <linux/videodev2.h>

#include "CamPriority.h"
#include "CamSource.h"
#include "camsource_test_support.h"

using camtest::LogCapture;
using camtest::MakeFrame;
using camtest::MaxDiff;

namespace {

// Fixture for the tests that open cameras: a test adds scripted cameras to the inherited provider,
// queues the pictures or stalls they will deliver, then opens `cam`. An opening reads a picture as
// well, so each test must queue one for it besides those its updates need.
class CamSourceClass : public camtest::ScriptedCameras {
protected:
  // Cameras go through Destroy only, as the loader releases them.
  CameraPtr cam{new CamSource()};
  CamSource& source() { return static_cast<CamSource&>(*cam); }
};

// Channels are in BGR order, so the 220 is red.
const cv::Scalar kRed(30, 40, 220);

}  // namespace

// The expected values are sums: 256 for rear, 512 for no stated position or 1792 for front; plus 0
// for integrated, 2048 for external or 6144 for high-end; plus the index. "Logitech BRIO" at index
// 1 gives 512 + 6144 + 1 = 6657. The class outweighs the position: a rear external camera (256 +
// 2048 = 2304) still ranks above a front integrated one (1792).
TEST(CamPriority, NamesRankByClassThenPositionThenIndex) {
  struct Case {
    const char* name;
    int index;
    int priority;
  } cases[] = {
      {"HD Camera", 0, 2560},
      {"Logitech BRIO", 1, 6657},
      {"USB Camera", 2, 2562},
      {"Integrated Rear Camera", 3, 259},
      {"Front Camera", 4, 1792 + 0 + 4},         // front as a whole word: integrated
      {"Frontier Cam", 5, 1792 + 2048 + 5},       // front inside a word: external, still front
      {"HD Pro Webcam C920", 0, 512 + 6144},      // c9xx is high-end
      {"C9 Cam", 0, 512 + 2048},                  // not three digits
      {"RAZER KIYO", 0, 512 + 6144},              // any case
      {"Back Camera", 0, 256 + 0},                // rear wins over front, integrated by "back"
      {"Backlit Webcam", 0, 256 + 2048},          // rear list matches anywhere, integrated only whole words
      {"FaceTime HD Camera (Built-in)", 0, 512 + 2048},
      {"Integrated_Webcam_HD", 0, 512 + 0},
      {"Logitech Rear Cam", 7, 256 + 6144 + 7},
      {"unknown", 42, 512 + 2048 + 42},
      {"", 0, 2560},
  };
  for (const auto& c : cases) EXPECT_EQ(CalcCamPriority(c.name, c.index), c.priority) << c.name;
}

TEST_F(CamSourceClass, ProbeOpensTheBestCameraAtTheDefaultSize) {
  std::vector<std::shared_ptr<avc::ScriptedCamera>> cams;
  for (const char* name : {"HD Camera", "Logitech BRIO", "USB Camera", "Integrated Rear Camera"}) {
    cams.push_back(provider->add(name));
    // Every camera could deliver a picture, so only the priority decides which one is opened.
    cams.back()->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  }
  LogCapture log("CamSource");
  // Id 0 asks for the probe, and a size of 0x0 for the default 1280x720.
  ASSERT_EQ(source().open(0, 0, 0), 0);
  EXPECT_TRUE(cam->isEnabled());
  EXPECT_EQ(cam->getColorWidth(), 1280);
  EXPECT_EQ(cam->getColorHeight(), 720);
  // Only the BRIO, second in the order of adding, may be open; the cameras that lost must not be
  // left open.
  for (size_t i = 0; i < cams.size(); ++i) EXPECT_EQ(cams[i]->isOpen(), i == 1) << i;
  std::vector<std::string> listed;
  // rfind with position 0 matches only at the start of the line, which makes it a prefix test that
  // picks the list entries out of the log.
  for (const auto& line : log.lines())
    if (line.text.rfind(" - ", 0) == 0) listed.push_back(line.text);
  // Sorted by falling priority. The number in brackets is the index plus one, the id that opens
  // the camera directly: the BRIO has index 1 and shows (2).
  EXPECT_EQ(listed, (std::vector<std::string>{" - 6657 (2) Logitech BRIO", " - 2562 (3) USB Camera",
                                              " - 2560 (1) HD Camera", " - 259 (4) Integrated Rear Camera"}));
  EXPECT_TRUE(log.has("List of sorted cameras available: ", 2));
  EXPECT_TRUE(log.has("Use available camera resolution: 1280x720", 2));
  wchar_t name[64];
  ASSERT_EQ(cam->getName(name, 64), 0);
  EXPECT_EQ(std::wstring(name), L"Logitech BRIO");
}

TEST_F(CamSourceClass, OpenByIdUsesTheIndexBelowIt) {
  auto first = provider->add("Cam A");
  auto second = provider->add("Cam B");
  second->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  LogCapture log("CamSource");
  // Ids count from 1, since 0 is the probe: id 2 opens index 1, "Cam B", the only one with a
  // picture queued.
  ASSERT_EQ(source().open(1280, 720, 2), 0);
  EXPECT_FALSE(first->isOpen());
  EXPECT_TRUE(second->isOpen());
  EXPECT_TRUE(log.has("Opening camera 2", 2));
}

TEST_F(CamSourceClass, UnsupportedSizesAreRefusedBeforeAnyCameraIsTouched) {
  auto one = provider->add("Cam A");
  one->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  // The list includes 720x1280, a supported size with its sides swapped, so width and height must
  // match as a pair.
  for (auto [w, h] : {std::pair{800, 600}, std::pair{1920, 1080}, std::pair{480, 360}, std::pair{720, 1280}}) {
    // A capture for each size, so that the message has to come from this very opening.
    LogCapture log("CamSource");
    EXPECT_EQ(source().open(w, h, 1), -1);
    EXPECT_TRUE(log.has("Not supported resolution", 4));
    EXPECT_FALSE(log.has("Opening camera"));
    EXPECT_FALSE(cam->isEnabled());
  }
  // The queued picture is still there after four refusals, which shows that the size check comes
  // before any read.
  EXPECT_EQ(one->framesDelivered(), 0u);
  EXPECT_EQ(one->pending(), 1u);
}

TEST_F(CamSourceClass, FallsBackToTheCamerasOwnSize) {
  // A camera without the asked size opens at its own.
  auto small = provider->add("Small Cam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}});
  // One picture is enough: the attempt at 1280x720 fails before reading, and the second one, at
  // 640x480, takes it.
  small->pushFrame(cv::Mat(480, 640, CV_8UC3, kRed));
  LogCapture log("CamSource");
  ASSERT_EQ(source().open(1280, 720, 1), 0);
  EXPECT_EQ(cam->getColorWidth(), 640);
  EXPECT_EQ(cam->getColorHeight(), 480);
  EXPECT_TRUE(log.has("Open Camera failed", 4));
  EXPECT_TRUE(log.has("Failed to open camera and retrieve frame  with 1280x720", 4));
  EXPECT_TRUE(log.has("Use available camera resolution: 640x480", 2));
}

TEST_F(CamSourceClass, ACameraWithoutAPictureIsTriedAgainAtItsOwnSize) {
  auto c = provider->add("Slow Cam");
  // The stall uses up the first attempt's read; the picture behind it is left for the retry. This
  // camera's own size is again 1280x720, so only the log tells the two attempts apart.
  c->pushStall();
  c->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  LogCapture log("CamSource");
  ASSERT_EQ(source().open(1280, 720, 1), 0);
  EXPECT_TRUE(log.has("Cannot retrieve frame with resolution: 1280x720", 4));
  EXPECT_EQ(cam->getColorWidth(), 1280);

  // Without any picture at either size the opening fails.
  auto dead = provider->add("Dead Cam");
  // One stall for each attempt, the asked size and then the camera's own, so neither gets a
  // picture.
  dead->pushStall();
  dead->pushStall();
  LogCapture log2("CamSource");
  EXPECT_EQ(source().open(640, 480, 2), -1);
  EXPECT_TRUE(log2.has("Failed to open camera and retrieve frame with default resolution", 4));
}

TEST_F(CamSourceClass, NoCameraAtAll) {
  EXPECT_EQ(source().open(0, 0, 0), -1);
  // An id beyond the cameras present fails in the same way as a probe that finds none.
  EXPECT_EQ(source().open(0, 0, 3), -1);
  EXPECT_FALSE(cam->isEnabled());
  wchar_t name[16];
  ASSERT_EQ(cam->getName(name, 16), 0);
  EXPECT_EQ(std::wstring(name), L"CAMSOURCE");
  wchar_t shortName[5];
  ASSERT_EQ(cam->getName(shortName, 5), 0);
  EXPECT_EQ(std::wstring(shortName), L"CAM");  // at most length - 2 characters
  float fx = 3, fy = 3;
  EXPECT_EQ(cam->getFocalLength_Color(&fx, &fy), -1);
  // Both outputs keep their 3, so a failing call leaves the caller's values alone.
  EXPECT_EQ(fx + fy, 6);
}

TEST_F(CamSourceClass, UpdateWritesWholePicturesOnly) {
  auto c = provider->add("Cam A");
  c->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));  // read by the opening
  ASSERT_EQ(source().open(1280, 720, 1), 0);
  EXPECT_EQ(cam->getType(), 18);
  EXPECT_EQ(cam->getFamily(), 7);
  EXPECT_EQ(cam->getDepthWidth(), -1);

  auto frame = MakeFrame({1280, 720});
  c->pushFrame(camtest::TwoHalves({1280, 720}, kRed, cv::Scalar(200, 10, 10)));
  ASSERT_EQ(cam->update(frame.get()), 0);
  // The first 300 columns lie well inside the left half, which ends at column 640, so the seam
  // between the colours cannot disturb the comparison.
  EXPECT_LE(MaxDiff(frame->color.Mat()(cv::Rect(0, 0, 300, 720)), kRed), 12);
  // The count starts with the first update; the picture read by the opening is not included.
  EXPECT_EQ(frame->frameIndex, 0);

  cam->setMirror(true);
  c->pushFrame(camtest::TwoHalves({1280, 720}, kRed, cv::Scalar(200, 10, 10)));
  ASSERT_EQ(cam->update(frame.get()), 0);
  // The same picture as before, but mirrored: the left side now shows the colour of the right
  // half.
  EXPECT_LE(MaxDiff(frame->color.Mat()(cv::Rect(0, 0, 300, 720)), cv::Scalar(200, 10, 10)), 12);
  EXPECT_EQ(frame->frameIndex, 1);

  // A stalled read, a plane of another size, a lost camera: -2 and nothing written.
  c->pushStall();
  // The checks below compare with 7 in each channel, the value this test expects in a plane that
  // nobody has written to.
  auto untouched = MakeFrame({1280, 720});
  EXPECT_EQ(cam->update(untouched.get()), -2);
  c->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  auto small = MakeFrame({640, 480});
  // The camera does deliver a picture here; it is refused because 1280x720 does not fit the
  // 640x480 plane, and it is not cut or scaled to fit.
  EXPECT_EQ(cam->update(small.get()), -2);
  EXPECT_EQ(MaxDiff(small->color.Mat(), cv::Scalar::all(7)), 0);
  c->disappear();
  EXPECT_EQ(cam->update(untouched.get()), -2);
  // This frame went through both the stalled read and the lost camera, so one comparison covers
  // both.
  EXPECT_EQ(MaxDiff(untouched->color.Mat(), cv::Scalar::all(7)), 0);
}

TEST_F(CamSourceClass, ReversedExposureForTheOneModelThatNeedsIt) {
  auto c920 = provider->add("HD Pro Webcam C920", std::make_pair(uint16_t(0x046d), uint16_t(0x082d)));
  // The camera's own exposure range is 1 to 33 and its current value is 10.
  c920->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {1, 33, 1, 33}, 10);
  c920->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  LogCapture log("CamSource");
  ASSERT_EQ(source().open(0, 0, 0), 0);
  EXPECT_TRUE(log.has("Reversing exposure values...", 2));
  int min = 0, max = 0, step = 0, def = 0, value = 0;
  bool a = false, m = false;
  ASSERT_TRUE(cam->GetRangeCameraProp(CAMERA_PROP_EXPOSURE, min, max, step, def, a, m));
  // Reversing maps the range onto itself, so its ends are reported unchanged.
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 33);
  ASSERT_TRUE(cam->GetCameraProp(CAMERA_PROP_EXPOSURE, value, a, m));
  // A value is reflected within the range as min + max - value: 1 + 33 - 10 = 24.
  EXPECT_EQ(value, 24);
  ASSERT_TRUE(cam->SetCameraProp(CAMERA_PROP_EXPOSURE, 10, a, m));
  // Writing applies the same reflection, so the 10 set here reaches the camera as 24. The control
  // held 10 before, so an unreversed write would leave it at 10 and fail.
  EXPECT_EQ(c920->control(V4L2_CID_EXPOSURE_ABSOLUTE), 24);
}
