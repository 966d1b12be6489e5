// User-driven gain and exposure: switching, refusals and their messages, metering cadence and the control law.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>

#include "CameraDeviceProperties.h"
#include "PidController.h"
#include "UserAutoGE.h"
#include "UserAutoGEFeature.h"
#include "cameras/CameraDevice.h"
#include "fake_camera.h"
#include "frames/VmoFrame2D.h"
#include "log_capture.h"
#include "users/UserInformation.h"

using vmo::CameraPropertyAccess;
using vmo::UserAutoGE;
using vmo::UserAutoGEFeature;

namespace {

constexpr int kExp = CameraPropertyAccess::kExposure;
constexpr int kGain = CameraPropertyAccess::kGain;
constexpr int kAuto = CameraPropertyAccess::kAutoExposure;

std::string Set(int prop, int value) { return "set " + std::to_string(prop) + " " + std::to_string(value); }

vmo::AutoGECamera CamOf(const std::shared_ptr<FakeCamera>& cam) {
  vmo::AutoGECamera c;
  c.camera = cam;
  c.family = 0;
  return c;
}

// A uniform picture of one grey level with the whole picture as user (or none).
struct MeteringPicture {
  cv::Mat color, alpha;
  MeteringPicture(int grey, int alphaValue = 255, cv::Size size = cv::Size(64, 48))
      : color(size, CV_8UC3, cv::Scalar::all(grey)), alpha(size, CV_8UC1, cv::Scalar(alphaValue)) {}
};

// Ten steps: exactly one metering right after the counter passed a multiple of ten.
uint8_t Metering(UserAutoGE& age, const MeteringPicture& p, const std::vector<vmo::userInfo>& users = {}) {
  uint8_t lowLight = 0xAA;
  for (int i = 0; i < 10; ++i) age.AutoGainExposureStep(p.color, p.alpha, users, &lowLight);
  return lowLight;
}

}  // namespace

TEST(PidController, FreshStepIsProportionalPlusIntegralPlusDerivative) {
  vmo::PidController pid(0.5f, 50.f, 50.f, 20.f);
  EXPECT_EQ(pid.Update(0.25f), 30);  // 50 x 0.25 + 50 x 0.25 + 20 x (0.25 - 0)
  EXPECT_EQ(pid.Update(0.25f), 25);  // no change of error: no derivative
  // 50 x mean(.25, .25, .125) + 50 x .125 + 20 x (.125 - .25) = 14.17
  EXPECT_EQ(pid.Update(0.375f), 14);
  pid.Reset();
  EXPECT_EQ(pid.Update(0.75f), -30);
  // 50 x mean(-.25, -.0625) + 50 x -.0625 + 20 x (-.0625 + .25) = -7.19, toward zero
  EXPECT_EQ(pid.Update(0.5625f), -7);
}

TEST(PidController, HistoryHoldsTenErrors) {
  vmo::PidController pid(0.f, 0.f, 100.f, 0.f);
  for (int i = 0; i < 10; ++i) pid.Update(-1.f);  // ten errors of +1
  EXPECT_EQ(pid.Update(-1.f), 100);
  // Ten zero errors push every +1 out of the window.
  int last = -1;
  for (int i = 0; i < 10; ++i) last = pid.Update(0.f);
  EXPECT_EQ(last, 0);
}

TEST(UserAutoGE, SwitchOnConfiguresTheDepthCamera) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGEFeature feature;
  ASSERT_TRUE(UserAutoGEFeature::Set(&feature, CamOf(cam), 20));
  EXPECT_EQ(UserAutoGEFeature::Get(&feature), 1);
  auto age = feature.controller();
  ASSERT_TRUE(age);
  EXPECT_EQ(cam->values[kAuto], 0);
  EXPECT_EQ(cam->values[kExp], 20);
  EXPECT_EQ(cam->values[kGain], 450);  // half the range 100..1000
  EXPECT_NEAR(age->target(), 0.21764f, 1e-5f);
  EXPECT_EQ(age->lowLightGain(), 600);
  EXPECT_EQ(age->state(), 1);
  // The last three camera writes of a configuration, in order.
  auto sets = cam->sets();
  ASSERT_GE(sets.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sets.end() - 3, sets.end()),
            (std::vector<std::string>{Set(kAuto, 0), Set(kExp, 20), Set(kGain, 450)}));
}

TEST(UserAutoGE, MaxExposureAboveTheCameraKeepsTheCameraMaximum) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 500);
  EXPECT_EQ(age.exposure(), 33);
  EXPECT_EQ(cam->values[kExp], 33);
}

TEST(UserAutoGE, MaxExposureBelowTheCameraMinimumStaysInRange) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, -7);
  EXPECT_EQ(age.exposureMax(), 1);
  EXPECT_EQ(age.exposure(), 1);
}

TEST(UserAutoGE, RefusingCameraGivesTheExactMessages) {
  ::LogCapture log({"velmora_api", "user_auto_ge"});
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Refusing());
  UserAutoGEFeature feature;

  EXPECT_FALSE(UserAutoGEFeature::CheckSupport(&feature, CamOf(cam)));
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"velmora_api", 2, "Checking user autoge..."},
                                               {"velmora_api", 2, "Init user AutoGE..."},
                                               {"user_auto_ge", 2, "Can not get gamma property."},
                                               {"velmora_api", 2, "User autoge is not supported."}}));

  UserAutoGEFeature fresh;
  log.clear();
  EXPECT_FALSE(UserAutoGEFeature::Set(&fresh, CamOf(cam), 20));
  // The new controller configures itself once in its constructor, then once more for the switch.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"velmora_api", 2, "Turn user AutoGE ON..."},
                                               {"velmora_api", 2, "Max exposure: 20"},
                                               {"velmora_api", 2, "Init user AutoGE."},
                                               {"user_auto_ge", 2, "Can not get gamma property."},
                                               {"user_auto_ge", 2, "Can not get camera properties."},
                                               {"user_auto_ge", 2, "Can not get gamma property."},
                                               {"user_auto_ge", 2, "Can not get camera properties."},
                                               {"velmora_api", 2, "Setting gain-exposure/maxExposure is not supported."},
                                               {"velmora_api", 2, "Enable camera autoge."},
                                               {"velmora_api", 2, "Cannot enable camera autoge."}}));
  EXPECT_EQ(UserAutoGEFeature::Get(&fresh), 0);
}

TEST(UserAutoGE, RangeRefusalDuringConfigurationHandsMeteringBack) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 0);
  // ReadCameraProps sees the ranges, the configuration's own read then fails.
  int rangeReads = 0;
  struct Flaky : FakeCamera {
    int* reads;
    bool GetRangeCameraProp(int prop, int& mn, int& mx) override {
      return ++*reads <= 2 && FakeCamera::GetRangeCameraProp(prop, mn, mx);
    }
  };
  auto flaky = std::make_shared<Flaky>();
  static_cast<FakeCamera&>(*flaky) = FakeCamera::Depth();
  flaky->reads = &rangeReads;
  UserAutoGE other(flaky, 0);
  EXPECT_FALSE(other.SetTarget(20));
  EXPECT_EQ(flaky->sets(), std::vector<std::string>{Set(kAuto, 1)});
}

TEST(UserAutoGE, SwitchingOffWhileOffMakesNoCameraCall) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGEFeature feature;
  EXPECT_TRUE(UserAutoGEFeature::Set(&feature, CamOf(cam), 0));
  EXPECT_TRUE(cam->calls.empty());
  EXPECT_EQ(UserAutoGEFeature::Get(&feature), 0);
  EXPECT_EQ(UserAutoGEFeature::Get(nullptr), 0);
}

TEST(UserAutoGE, SwitchingOffAfterOnReturnsMeteringToTheCamera) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGEFeature feature;
  ASSERT_TRUE(UserAutoGEFeature::Set(&feature, CamOf(cam), 20));
  cam->calls.clear();
  EXPECT_TRUE(UserAutoGEFeature::Set(&feature, CamOf(cam), 0));
  EXPECT_EQ(cam->calls, std::vector<std::string>{Set(kAuto, 1)});
  EXPECT_EQ(UserAutoGEFeature::Get(&feature), 0);
  EXPECT_TRUE(feature.controller());  // the controller stays
}

TEST(UserAutoGE, ReplayAndIvCam15AreRefusedBeforeTheCamera) {
  ::LogCapture log({"velmora_api"});
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGEFeature feature;
  vmo::AutoGECamera replay = CamOf(cam);
  replay.replaying = true;
  vmo::AutoGECamera ivcam = CamOf(cam);
  ivcam.family = 1;
  ivcam.hardwareVersion = "1.5";

  EXPECT_FALSE(UserAutoGEFeature::CheckSupport(&feature, replay));
  EXPECT_FALSE(UserAutoGEFeature::CheckSupport(nullptr, CamOf(cam)));
  EXPECT_FALSE(UserAutoGEFeature::CheckSupport(&feature, ivcam));
  EXPECT_FALSE(UserAutoGEFeature::Set(&feature, replay, 20));
  EXPECT_FALSE(UserAutoGEFeature::Set(&feature, ivcam, 20));
  EXPECT_TRUE(cam->calls.empty());
  EXPECT_FALSE(feature.controller());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Checking user autoge...", "Extractor is null/processing dump file.",
                                                   "Checking user autoge...", "Extractor is null/processing dump file.",
                                                   "Checking user autoge...", "IVCam1.5",
                                                   "Skip user AutoGE. extractor is null/processing dump file.",
                                                   "Skip user AutoGE. IVCam1.5"}));
  // Family 1 with another version is a normal camera.
  ivcam.hardwareVersion = "1.0";
  EXPECT_TRUE(UserAutoGEFeature::CheckSupport(&feature, ivcam));
}

TEST(UserAutoGE, UnconfiguredControllerDoesNothing) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 0);
  MeteringPicture p(0);
  uint8_t flag = 7;
  for (int i = 0; i < 30; ++i) age.AutoGainExposureStep(p.color, p.alpha, {}, &flag);
  EXPECT_EQ(flag, 7);
  EXPECT_TRUE(cam->calls.empty());
}

TEST(UserAutoGE, MetersOnTheTenthCallThenEveryTenth) {
  ::LogCapture log({"user_auto_ge"});
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 20);
  MeteringPicture p(128);
  uint8_t flag = 0xAA;
  for (int call = 1; call <= 25; ++call) {
    age.AutoGainExposureStep(p.color, p.alpha, {}, &flag);
    EXPECT_EQ(flag, 0) << "the low-light flag is copied on every call";
    EXPECT_EQ(log.count("Mean: "), call / 10) << "call " << call;
  }
}

TEST(UserAutoGE, EmptyForegroundMetersTheWholePicture) {
  ::LogCapture log({"user_auto_ge"});
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 20);
  Metering(age, MeteringPicture(255, 127));  // alpha below 128 everywhere
  EXPECT_EQ(log.count("No foreground pixels (No user), using whole image for auto GE"), 1);
  EXPECT_FLOAT_EQ(age.lastMean(), 1.0f);
}

TEST(UserAutoGE, HeadBoxesWeighTheMean) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 20);
  MeteringPicture p(0);
  p.color(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar::all(255));  // a white head on a black body
  vmo::userInfo u;
  u.head.valid = true;
  u.head.box.top = 0;
  u.head.box.bottom = 16;
  u.head.box.left = 0;
  u.head.box.right = 16;
  Metering(age, p, {u});
  EXPECT_NEAR(age.lastMean(), 0.7f, 1e-5f);  // 0.7 x 1 + 0.3 x 0

  // Without a valid head the plain foreground mean: 256 white of 3072 pixels.
  u.head.valid = false;
  Metering(age, p, {u});
  EXPECT_NEAR(age.lastMean(), 256.f / 3072.f, 1e-5f);
}

TEST(UserAutoGE, HeadBoxesPastThePictureOrCoveringAllForegroundStayFinite) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 20);
  MeteringPicture p(255, 0);
  p.alpha(cv::Rect(0, 0, 8, 8)).setTo(255);  // the whole user inside the head
  vmo::userInfo u;
  u.head.valid = true;
  u.head.box.top = -100;
  u.head.box.bottom = 10000;
  u.head.box.left = -5;
  u.head.box.right = 20;
  // Twice the same box: the head counts exceed the foreground.
  Metering(age, p, {u, u});
  EXPECT_TRUE(std::isfinite(age.lastMean()));
  EXPECT_FLOAT_EQ(age.lastMean(), 1.0f);
}

// The control law from switch-on: exposure first comes down while the user is too bright, then
// the PID moves the gain, each gain rise above the middle buys one exposure unit and a fresh PID,
// and only a settled step (|d| < 5) evaluates low light against the low-light gain.
TEST(UserAutoGE, ControlSequenceAndLowLight) {
  ::LogCapture log({"user_auto_ge"});
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  cam->ranges[kGain] = {0, 1000};
  UserAutoGE age(cam, 20);
  ASSERT_EQ(age.gain(), 500);
  ASSERT_EQ(age.lowLightGain(), 667);

  cam->calls.clear();
  for (int i = 0; i < 10; ++i) Metering(age, MeteringPicture(255));
  EXPECT_EQ(age.state(), 1);
  EXPECT_EQ(age.exposure(), 10);
  EXPECT_EQ(cam->sets().front(), Set(kExp, 19));
  EXPECT_EQ(cam->sets().back(), Set(kExp, 10));

  cam->calls.clear();
  Metering(age, MeteringPicture(0));  // darker than the target: PID control from here on
  EXPECT_EQ(age.state(), 2);
  EXPECT_TRUE(cam->calls.empty());

  // A black user against target 0.2176 gives a fresh-PID step of 26; each one buys an exposure unit.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Metering(age, MeteringPicture(0)), 0);
  EXPECT_EQ(age.gain(), 500 + 7 * 26);
  EXPECT_EQ(age.exposure(), 17);
  EXPECT_EQ(cam->values[kGain], 682);
  EXPECT_EQ(cam->values[kExp], 17);

  // Grey 115 is a step of 5: not settled, so no low light although the gain is above 667.
  EXPECT_EQ(Metering(age, MeteringPicture(115)), 0);
  EXPECT_EQ(age.gain(), 687);
  EXPECT_FALSE(age.lowLight());

  // Grey 117 is a step of 4: settled, and the gain is above the low-light gain.
  EXPECT_EQ(log.count("Low light"), 0);
  EXPECT_EQ(Metering(age, MeteringPicture(117)), 1);
  EXPECT_TRUE(age.lowLight());
  EXPECT_EQ(log.count("Low light, consider changing lighting condition, exposure: 18 gain: 687"), 1);
  EXPECT_EQ(age.gain(), 691);
  EXPECT_EQ(age.exposure(), 19);
}

TEST(UserAutoGE, GainAtItsMaximumEvaluatesLowLight) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 33);  // exposure already at its ceiling: the gain does all the work
  Metering(age, MeteringPicture(0));
  ASSERT_EQ(age.state(), 2);
  uint8_t flag = 0;
  for (int i = 0; i < 40 && !flag; ++i) flag = Metering(age, MeteringPicture(0));
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(age.gain(), 1000);
  EXPECT_EQ(cam->values[kGain], 1000);
}

TEST(UserAutoGE, BrightUserBelowMinimumGainReturnsToExposureSteps) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGE age(cam, 20);
  Metering(age, MeteringPicture(0));  // state 2
  ASSERT_EQ(age.state(), 2);
  for (int i = 0; i < 60 && age.state() == 2; ++i) Metering(age, MeteringPicture(255));
  EXPECT_EQ(age.state(), 1);
  EXPECT_EQ(age.gain(), 100);
}

TEST(UserAutoGE, FeatureStepWritesTheFramesLowLightByte) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  UserAutoGEFeature feature;
  vmo::Frame2D frame({{64, 48}, {0, 0}, {64, 48}, {64, 48}, {0, 0}, {64, 48}});
  frame.colorWork.Mat().setTo(cv::Scalar::all(0));
  frame.alphaWork.Mat().setTo(255);
  EXPECT_FALSE(feature.Step(frame));  // off: the worker runs its own low-light check
  ASSERT_TRUE(UserAutoGEFeature::Set(&feature, CamOf(cam), 33));
  frame.feedback->lowLight = 9;
  EXPECT_TRUE(feature.Step(frame));
  EXPECT_EQ(frame.feedback->lowLight, 0);
  for (int i = 0; i < 400; ++i) feature.Step(frame);
  EXPECT_EQ(frame.feedback->lowLight, 1);

  // A restart with the flag on leaves an unconfigured controller and the flag on.
  feature.OnStop();
  feature.OnStart(cam);
  EXPECT_EQ(UserAutoGEFeature::Get(&feature), 1);
  EXPECT_FALSE(feature.controller()->configured());
}

TEST(UserAutoGE, DestructorHandsMeteringBack) {
  auto cam = std::make_shared<FakeCamera>(FakeCamera::Depth());
  { UserAutoGE age(cam, 20); }
  EXPECT_EQ(cam->sets().back(), Set(kAuto, 1));
  EXPECT_EQ(cam->values[kAuto], 1);
}

TEST(UserAutoGE, CameraDeviceWithoutACameraIsNotSupported) {
  ::LogCapture log({"user_auto_ge"});
  auto device = std::make_shared<vmo::CameraDevice>();
  const vmo::AutoGECamera cam = vmo::AutoGECameraOf(device, false);
  EXPECT_EQ(cam.hardwareVersion, "UNKNOWN");
  UserAutoGEFeature feature;
  EXPECT_FALSE(UserAutoGEFeature::CheckSupport(&feature, cam));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Can not get gamma property."});
  EXPECT_FALSE(UserAutoGEFeature::Set(&feature, cam, 20));
  EXPECT_EQ(UserAutoGEFeature::Get(&feature), 0);
}
