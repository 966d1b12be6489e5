// libcamsource through the camera loader: the update answers around pictures, stalls and loss,
// opening by name, the size the height selects, mirroring and the refused properties.
#include <linux/videodev2.h>

#include "camsource_test_support.h"

using camtest::LogCapture;
using camtest::MakeFrame;
using camtest::MaxDiff;
using camtest::OpenThroughLoader;
using camtest::UpdateUntil;

namespace {

constexpr int kColourType = 18;
class CamSourcePlugin : public camtest::ScriptedCameras {
protected:
  // The picture colours the tests push, as members so every test of the fixture shares them.
  static inline const cv::Scalar kRed = cv::Scalar(30, 40, 220);
  static inline const cv::Scalar kBlue = cv::Scalar(210, 60, 20);
  static inline const cv::Scalar kGreen = cv::Scalar(40, 200, 50);
};

// The formats of a camera that offers only one pixel format.
std::vector<avc::FormatDesc> only(uint32_t fourcc) {
  return {{fourcc, 1280, 720, 30}, {fourcc, 640, 480, 30}, {fourcc, 640, 360, 30}};
}

}  // namespace

TEST_F(CamSourcePlugin, NoPictureThenAFrameThenNoNewPictureForYuyvAndMjpeg) {
  for (uint32_t fourcc : {avc::kFourccYuyv, avc::kFourccMjpeg}) {
    SCOPED_TRACE(fourcc == avc::kFourccYuyv ? "YUYV" : "MJPEG");
    const bool yuyv = fourcc == avc::kFourccYuyv;
    auto cam = provider->add(yuyv ? "YUYV Webcam" : "MJPEG Webcam", std::nullopt, only(fourcc));
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, yuyv ? L"YUYV Webcam" : L"MJPEG Webcam", 0, 0), 0);
    EXPECT_EQ(cam->currentFormat().fourcc, fourcc);
    EXPECT_EQ(device.cameraType(), 18);
    EXPECT_EQ(device.cameraFamily(), 7);
    ASSERT_EQ(device.colorSize().width, 1280);
    ASSERT_EQ(device.colorSize().height, 720);
    auto frame = MakeFrame({1280, 720});

    EXPECT_EQ(device.update(frame.get()), -1);  // nothing has arrived yet
    EXPECT_EQ(MaxDiff(frame->color.Mat(), cv::Scalar::all(7)), 0);

    cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
    ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    EXPECT_LE(MaxDiff(frame->color.Mat(), kRed), 10);
    EXPECT_EQ(frame->frameIndex, 0);
    EXPECT_GT(frame->timestamp, 0);

    // The same picture is not handed on twice.
    frame->color.Mat().setTo(cv::Scalar::all(7));
    EXPECT_EQ(device.update(frame.get()), -1);
    EXPECT_EQ(MaxDiff(frame->color.Mat(), cv::Scalar::all(7)), 0);

    cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kBlue));
    ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    EXPECT_LE(MaxDiff(frame->color.Mat(), kBlue), 10);
    EXPECT_EQ(frame->frameIndex, 1);
    EXPECT_EQ(device.update(frame.get()), -1);
  }
}

TEST_F(CamSourcePlugin, StallGivesNoUsablePictureUntilPicturesCome) {
  auto cam = provider->add("HD Webcam");
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 0, 0), 0);
  auto frame = MakeFrame({1280, 720});
  cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);

  // Broken frames and read time-outs bring no picture: the camera stalls.
  cam->pushRaw({0xFF, 0xD8, 0x00, 0x01});
  cam->pushStall();
  EXPECT_EQ(UpdateUntil(device, frame.get(), -2), -2);
  EXPECT_EQ(device.update(frame.get()), -2);
  EXPECT_TRUE(device.isConnected());  // the loader keeps the camera; the extractor retries

  cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kGreen));
  ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
  EXPECT_LE(MaxDiff(frame->color.Mat(), kGreen), 10);
  EXPECT_EQ(device.update(frame.get()), -1);
}

TEST_F(CamSourcePlugin, RemovalGivesNoUsablePicture) {
  struct Case {
    const char* what;
    bool pictureFirst;
  } cases[] = {{"after a picture", true}, {"before any picture", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cam = provider->add("HD Webcam");
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, L"HD Webcam", 0, 0), 0);
    auto frame = MakeFrame({1280, 720});
    if (c.pictureFirst) {
      cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
      ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    }
    LogCapture log("CamSourceMac");
    cam->disappear();
    EXPECT_EQ(UpdateUntil(device, frame.get(), -2), -2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(device.update(frame.get()), -2);
    EXPECT_EQ(log.count("Camera is gone", 4), 1);
    EXPECT_EQ(device.close(), 0);
    EXPECT_FALSE(cam->isOpen());
  }
}

TEST_F(CamSourcePlugin, OpensTheNamedCameraOrTheFirst) {
  auto integrated = provider->add("Integrated Camera");
  auto usb = provider->add("USB Video Device");
  auto accented = provider->add("Cam\xC3\xA9ra Avant");
  struct Case {
    std::wstring name;
    std::shared_ptr<avc::ScriptedCamera> expect;
    std::wstring reported;
  } cases[] = {
      {L"", integrated, L"Integrated Camera"},
      {L"USB Video Device", usb, L"USB Video Device"},
      {L"Cam\u00e9ra Avant", accented, L"Cam\u00e9ra Avant"},
  };
  for (const auto& c : cases) {
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, c.name, 640, 480), 0);
    for (const auto& cam : {integrated, usb, accented}) EXPECT_EQ(cam->isOpen(), cam == c.expect);
    wchar_t name[64];
    ASSERT_EQ(device.getName(name, 64), 0);
    EXPECT_EQ(std::wstring(name), c.reported);
    wchar_t shortName[5];
    ASSERT_EQ(device.getName(shortName, 5), 0);
    EXPECT_EQ(std::wstring(shortName), c.reported.substr(0, 4));
  }
}

TEST_F(CamSourcePlugin, AnUnknownNameOrABusyCameraOpensNothing) {
  auto cam = provider->add("USB Video Device");
  {
    LogCapture log;
    vmo::CameraDevice device;
    EXPECT_EQ(OpenThroughLoader(device, kColourType, L"USB Video", 0, 0), -1);  // names match whole
    EXPECT_FALSE(device.isConnected());
    EXPECT_FALSE(cam->isOpen());
    EXPECT_EQ(camtest::ThreadsNamed("CamSource Queue"), 0);
  }
  {
    // Another user holds the device.
    auto holder = provider->open(cam->info());
    ASSERT_NE(holder, nullptr);
    LogCapture log("CamSourceMacImpl");
    vmo::CameraDevice device;
    EXPECT_EQ(OpenThroughLoader(device, kColourType, L"USB Video Device", 0, 0), -1);
    EXPECT_TRUE(log.has("Cannot create input with camera, error: ", 4));
  }
  {
    provider = std::make_shared<avc::ScriptedProvider>();  // no camera at all
    avc::SetProvider(provider);
    vmo::CameraDevice device;
    EXPECT_EQ(OpenThroughLoader(device, kColourType, L"", 0, 0), -1);
  }
}

TEST_F(CamSourcePlugin, TheReportedSizeIsTheSizeOfEveryPicture) {
  // The output size follows the height; whatever was asked, the loader's frames and the pictures
  // agree, so no picture is written at a wrong stride.
  struct Case {
    int w, h;
    cv::Size out;
  } cases[] = {
      {0, 0, {1280, 720}},     {640, 480, {640, 480}},   {640, 360, {480, 360}},  {960, 540, {960, 540}},
      {800, 600, {1280, 720}}, {1024, 768, {1280, 720}}, {-5, 480, {1280, 720}},  {1920, 1080, {1280, 720}},
  };
  auto cam = provider->add("HD Webcam");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    vmo::CameraDevice device;
    ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", c.w, c.h), 0);
    ASSERT_EQ(device.colorSize().width, c.out.width);
    ASSERT_EQ(device.colorSize().height, c.out.height);
    auto frame = MakeFrame(c.out);
    cam->pushFrame(camtest::TwoHalves({1280, 720}, kRed, kBlue));
    ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
    const cv::Mat& m = frame->color.Mat();
    const int quarter = c.out.width / 4;
    EXPECT_LE(MaxDiff(m(cv::Rect(0, 0, quarter, c.out.height)), kRed), 12);
    EXPECT_LE(MaxDiff(m(cv::Rect(c.out.width - quarter, 0, quarter, c.out.height)), kBlue), 12);
  }
}

TEST_F(CamSourcePlugin, AFrameOfAnotherSizeIsNeverWritten) {
  auto cam = provider->add("HD Webcam");
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 1280, 720), 0);
  cam->pushFrame(cv::Mat(720, 1280, CV_8UC3, kRed));
  for (cv::Size wrong : {cv::Size(640, 480), cv::Size(1280, 719), cv::Size(1920, 1080)}) {
    auto frame = MakeFrame(wrong);
    EXPECT_EQ(UpdateUntil(device, frame.get(), -2), -2);
    EXPECT_EQ(MaxDiff(frame->color.Mat(), cv::Scalar::all(7)), 0);
  }
  // The picture was not used up by the refusals.
  auto frame = MakeFrame({1280, 720});
  EXPECT_EQ(device.update(frame.get()), 0);
  EXPECT_LE(MaxDiff(frame->color.Mat(), kRed), 10);
}

TEST_F(CamSourcePlugin, MirrorFlipsEveryPicture) {
  auto cam = provider->add("HD Webcam");
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);
  EXPECT_TRUE(device.setMirror(true));
  auto frame = MakeFrame({640, 480});
  cam->pushFrame(camtest::TwoHalves({640, 480}, kRed, kBlue));
  ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
  const cv::Mat& m = frame->color.Mat();
  EXPECT_LE(MaxDiff(m(cv::Rect(0, 0, 160, 480)), kBlue), 12);
  EXPECT_LE(MaxDiff(m(cv::Rect(480, 0, 160, 480)), kRed), 12);
}

// Mirroring is done while the picture is repacked, so that the frame can take the picture itself; a
// picture repacked before mirroring changed is flipped as it is copied. Either way the frame gets
// the bytes of the plain picture, flipped exactly when mirroring is asked at the update.
TEST_F(CamSourcePlugin, MirroringAskedAtTheUpdateGivesTheSameBytesHoweverThePictureWasRepacked) {
  auto cam = provider->add("HD Webcam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}});
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);
  cv::Mat source(480, 640, CV_8UC3);
  cv::randu(source, 0, 256);
  auto frame = MakeFrame({640, 480});
  const uint8_t* const own = frame->color.ptr();
  cam->pushFrame(source);
  ASSERT_EQ(UpdateUntil(device, frame.get(), 0), 0);
  const cv::Mat plain = frame->color.Mat().clone();
  cv::Mat flipped;
  cv::flip(plain, flipped, 1);

  struct Case {
    bool whenRepacked, whenUpdated;
  };
  for (Case c : {Case{false, false}, Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string("repacked ") + (c.whenRepacked ? "mirrored" : "plain") + ", asked " +
                 (c.whenUpdated ? "mirrored" : "plain"));
    EXPECT_TRUE(device.setMirror(c.whenRepacked));
    cam->pushFrame(source);
    // A frame of another size is refused with the picture left for the next update: here, once
    // the picture has been repacked.
    auto misfit = MakeFrame({320, 240});
    ASSERT_EQ(UpdateUntil(device, misfit.get(), -2), -2);
    EXPECT_TRUE(device.setMirror(c.whenUpdated));
    ASSERT_EQ(device.update(frame.get()), 0);
    EXPECT_EQ(cv::norm(frame->color.Mat(), c.whenUpdated ? flipped : plain, cv::NORM_INF), 0);
    // Taken uncopied only when it was repacked as it is wanted.
    EXPECT_EQ(frame->color.ptr() != own, c.whenRepacked == c.whenUpdated);
  }
}

// A frame keeps the picture it took while newer pictures arrive and go to other frames, until it is
// refilled.
TEST_F(CamSourcePlugin, AFrameKeepsItsPictureWhileNewerOnesArrive) {
  auto cam = provider->add("HD Webcam", std::nullopt, {{avc::kFourccYuyv, 640, 480, 30}});
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 640, 480), 0);
  auto held = MakeFrame({640, 480});
  cam->pushFrame(cv::Mat(480, 640, CV_8UC3, kRed));
  ASSERT_EQ(UpdateUntil(device, held.get(), 0), 0);
  const cv::Mat kept = held->color.Mat().clone();
  EXPECT_LE(MaxDiff(kept, kRed), 10);

  auto other = MakeFrame({640, 480});
  for (int i = 0; i < 12; ++i) {
    const cv::Scalar colour(10 * i, 255 - 10 * i, 128);
    cam->pushFrame(cv::Mat(480, 640, CV_8UC3, colour));
    ASSERT_EQ(UpdateUntil(device, other.get(), 0), 0) << i;
    EXPECT_LE(MaxDiff(other->color.Mat(), colour), 10) << i;
    EXPECT_NE(other->color.ptr(), held->color.ptr()) << i;
    ASSERT_EQ(cv::norm(held->color.Mat(), kept, cv::NORM_INF), 0) << i;
  }
  cam->pushFrame(cv::Mat(480, 640, CV_8UC3, kGreen));
  ASSERT_EQ(UpdateUntil(device, held.get(), 0), 0);
  EXPECT_LE(MaxDiff(held->color.Mat(), kGreen), 10);
}

TEST_F(CamSourcePlugin, PropertiesAreRefused) {
  auto cam = provider->add("HD Webcam");
  cam->addControl(V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250}, 250);
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 0, 0), 0);
  LogCapture log("CamSourceMac");
  int value = 5, min = 6, max = 7;
  EXPECT_FALSE(device.GetCameraProp(CAMERA_PROP_EXPOSURE, value));
  EXPECT_FALSE(device.SetCameraProp(CAMERA_PROP_EXPOSURE, 100, false, false));
  EXPECT_FALSE(device.GetRangeCameraProp(CAMERA_PROP_EXPOSURE, min, max));
  EXPECT_EQ(value + min + max, 18);
  EXPECT_EQ(cam->control(V4L2_CID_EXPOSURE_ABSOLUTE), 250);
  EXPECT_TRUE(log.has("Failed getting prop. No prop can be set in Mac OSX", 4));
  EXPECT_TRUE(log.has("Failed setting prop. No prop can be set in Mac OSX", 4));
}

TEST_F(CamSourcePlugin, AnEmptyDeviceNameIsReportedAsMacCamera) {
  provider->add("");
  vmo::CameraDevice device;
  ASSERT_EQ(OpenThroughLoader(device, kColourType, L"", 0, 0), 0);
  wchar_t name[5];
  ASSERT_EQ(device.getName(name, 5), 0);
  EXPECT_EQ(std::wstring(name), L"MacC");
}
