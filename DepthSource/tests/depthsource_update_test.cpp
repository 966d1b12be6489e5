// Grabbing from the depth camera (colour order, tables, depth, frame numbers, refused frames) and its
// name, geometry and camera properties.
#include "depthsource_test_support.h"

using camtest::LogCapture;
using depthtest::FakeDevice;
using depthtest::MakeLegacyFrame;
using depthtest::Sensor;
using depthtest::Untouched;

namespace {

// Drives a DepthSource directly on a FakeOpenNi: a test queues device frames or changes the fake's
// settings, calls the camera, then checks both the returned values and what the fake now holds.
// Failures are checked as closely as successes: buffers and outputs are preset to marker values,
// which have to survive a refused call. Each test starts with its own fake, and a camera keeps
// working on the fake that was current when it was made.
class DepthSourceUpdate : public FakeDevice {};
class DepthSourceProps : public FakeDevice {};

}  // namespace

TEST_F(DepthSourceUpdate, WritesBgrTablesDepthAndTimes) {
  for (cv::Size size : {cv::Size(640, 480), cv::Size(320, 240)}) {
    SCOPED_TRACE(size.width);
    // A new fake for each size, set before opened() hands it to the camera, so no mode, frame or
    // counter carries over from the size before.
    fake = std::make_shared<FakeOpenNi>();
    auto cam = opened(size.width, size.height);
    // Rows with padding: only whole rows of pixels are taken.
    fake->pushFrame(Sensor::Color, FakeFrame::Color(size.width, size.height, 5'000'000, 41, {200, 100, 50},
                                                    size.width * 3 + 16));
    // A 640-wide depth row takes 640 * 2 + 8 = 1288 bytes here. The padding holds 0xEE, so
    // treating the rows as packed would shift the values checked below.
    fake->pushFrame(Sensor::Depth, FakeFrame::Depth(size.width, size.height, 4'990'000, 17, size.width * 2 + 8));
    auto frame = MakeLegacyFrame(size);
    ASSERT_EQ(cam->update(frame.get()), 0);

    EXPECT_EQ(camtest::MaxDiff(frame->color.Mat(), cv::Scalar(50, 100, 200)), 0);  // red and blue swapped
    const cv::Mat& xs = frame->xTable.Mat();
    const cv::Mat& ys = frame->yTable.Mat();
    const cv::Mat& z = frame->depth.Mat();
    for (cv::Point p : {cv::Point(0, 0), cv::Point(7, 5), cv::Point(size.width - 1, size.height - 1)}) {
      // The tables hold each pixel's own column and row.
      EXPECT_EQ(xs.at<int16_t>(p), p.x);
      EXPECT_EQ(ys.at<int16_t>(p), p.y);
      // The pattern of FakeFrame::Depth: pixel (7, 5) holds 7 + 1000 * 5 = 5007, and (639, 479)
      // holds 639 + 1000 * 7 = 7639.
      EXPECT_EQ(z.at<int16_t>(p), p.x + 1000 * (p.y % 8));
    }
    // Device times are in microseconds and the frame's in milliseconds: 5'000'000 becomes 5000.
    EXPECT_EQ(frame->colorTimestamp, 5000);
    EXPECT_EQ(frame->depthTimestamp, 4990);
    EXPECT_EQ(frame->colorFrameNumber, 41);
    EXPECT_EQ(frame->depthFrameNumber, 17);
    EXPECT_EQ(frame->frameIndex, 0);
    EXPECT_GT(frame->timestamp, 0);
  }
}

TEST_F(DepthSourceUpdate, FrameNumbersCountThirtyPerSecondFromTheFirstColourFrame) {
  auto cam = opened(640, 480);
  // The number is the time since the first colour frame times 30, rounded down: 50 ms gives 1.5,
  // so 1, and 1.1 s gives 33. A colour time before the first one repeats the last number, 30,
  // instead of going back.
  struct Step {
    uint64_t colourUs;
    int64_t number;
  } steps[] = {{2'000'000, 0}, {2'050'000, 1}, {3'000'000, 30}, {1'900'000, 30}, {3'100'000, 33}};
  auto frame = MakeLegacyFrame({640, 480});
  int index = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.colourUs);
    fake->pushFrame(Sensor::Color, FakeFrame::Color(640, 480, s.colourUs, index, {1, 2, 3}));
    // The increment sits in the second push, so colour and depth of a step share one device index.
    // It runs from 0 to 4, which tells it apart from the expected numbers.
    fake->pushFrame(Sensor::Depth, FakeFrame::Depth(640, 480, s.colourUs, index++));
    ASSERT_EQ(cam->update(frame.get()), 0);
    EXPECT_EQ(frame->frameIndex, s.number);
  }
}

TEST_F(DepthSourceUpdate, FramesItCannotFillAreNeverWritten) {
  auto cam = opened(640, 480);
  {
    auto colourOnly = camtest::MakeFrame({640, 480});
    EXPECT_EQ(cam->update(colourOnly.get()), -1);
    EXPECT_EQ(camtest::MaxDiff(colourOnly->color.Mat(), cv::Scalar::all(7)), 0);
    EXPECT_EQ(cam->update(nullptr), -1);
  }
  // Both planes must match the opened size exactly; the last case is just one depth row short.
  struct Case {
    const char* what;
    cv::Size colour, depth;
  } cases[] = {
      {"smaller", {320, 240}, {320, 240}},
      {"colour of another size", {320, 240}, {640, 480}},
      {"depth of another size", {640, 480}, {640, 479}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto frame = MakeLegacyFrame(c.colour, c.depth);
    EXPECT_EQ(cam->update(frame.get()), -1);
    for (const vmo::HetMem* plane : {&frame->color, &frame->depth, &frame->xTable, &frame->yTable})
      EXPECT_TRUE(Untouched(*plane));
    EXPECT_EQ(frame->frameIndex, -1);
  }
  // Device frames of another size than the opened one are no usable picture.
  fake->pushFrame(Sensor::Color, FakeFrame::Color(320, 240, 1000, 1, {1, 2, 3}));
  // The depth frame fits, so the colour frame alone makes this grab fail. The result is -2 for a
  // device without a usable picture, against -1 above for a caller's frame that cannot be filled.
  fake->pushFrame(Sensor::Depth, FakeFrame::Depth(640, 480, 1000, 1));
  auto frame = MakeLegacyFrame({640, 480});
  EXPECT_EQ(cam->update(frame.get()), -2);
  EXPECT_TRUE(Untouched(frame->color));
  // A stalled stream is no usable picture either; frames coming back are taken again.
  fake->stall(true);
  EXPECT_EQ(cam->update(frame.get()), -2);
  fake->stall(false);
  EXPECT_EQ(cam->update(frame.get()), 0);
  // A closed camera writes nothing.
  cam->close();
  // A new frame is needed because the successful grab above has overwritten the fill that
  // Untouched looks for.
  frame = MakeLegacyFrame({640, 480});
  EXPECT_NE(cam->update(frame.get()), 0);
  EXPECT_TRUE(Untouched(frame->color));
}

TEST_F(DepthSourceProps, NameIsVendorUriAndNameCutToTheBuffer) {
  auto cam = make();
  wchar_t name[64];
  EXPECT_EQ(cam->open("", 640, 480), 0);
  ASSERT_EQ(cam->getName(name, 64), 0);
  EXPECT_EQ(std::wstring(name), L"PrimeSense_1d27/0601@3/7_PS1080");

  // Length - 2 characters and a terminator; the last element is cleared too.
  wchar_t four[4] = {L'x', L'x', L'x', L'x'};
  ASSERT_EQ(cam->getName(four, 4), 0);
  EXPECT_EQ(four[0], L'P');
  EXPECT_EQ(four[1], L'r');
  EXPECT_EQ(four[2], L'\0');
  EXPECT_EQ(four[3], L'\0');
  // Two elements leave room for 2 - 2 = 0 characters, so the name is empty but the call succeeds.
  // A single element is refused and keeps its value.
  wchar_t two[2] = {L'x', L'x'};
  ASSERT_EQ(cam->getName(two, 2), 0);
  EXPECT_EQ(two[0], L'\0');
  wchar_t one[1] = {L'x'};
  EXPECT_EQ(cam->getName(one, 1), -1);
  EXPECT_EQ(one[0], L'x');
  EXPECT_EQ(cam->getName(nullptr, 64), -1);

  // Device texts are data: no format is applied, bad UTF-8 is replaced.
  fake = std::make_shared<FakeOpenNi>();
  // The order is URI, vendor, name, while the camera's name puts the vendor first. The lone byte
  // 0xff is not valid UTF-8 and comes out as U+FFFD. The first camera still holds the earlier
  // fake, so it is unaffected.
  fake->setInfo({"%s%n", "Vend\xff", "Na%dme"});
  auto other = make();
  ASSERT_EQ(other->open("", 640, 480), 0);
  ASSERT_EQ(other->getName(name, 64), 0);
  EXPECT_EQ(std::wstring(name), L"Vend\uFFFD_%s%n_Na%dme");

  cam->close();
  name[0] = L'q';
  EXPECT_EQ(cam->getName(name, 64), -1);
  EXPECT_EQ(name[0], L'q');
}

TEST_F(DepthSourceProps, GeometryWhileEnabled) {
  auto cam = opened(640, 480);
  int u = -1, v = -1;
  // A depth pixel maps to the same colour pixel.
  EXPECT_EQ(cam->getUV(12, 34, 900, u, v), 0);
  EXPECT_EQ(u, 12);
  EXPECT_EQ(v, 34);
  float fx = 0, fy = 0;
  EXPECT_EQ(cam->getFocalLength_Depth(&fx, &fy), 0);
  EXPECT_EQ(fx, 600.0f);
  EXPECT_EQ(fy, 600.0f);
  fx = fy = 0;
  EXPECT_EQ(cam->getFocalLength_Color(&fx, &fy), 0);
  EXPECT_EQ(fx + fy, 1200.0f);
  cam->close();
  u = v = -1;
  fx = 1;
  EXPECT_EQ(cam->getUV(12, 34, 900, u, v), -1);
  // Both outputs must still be -1 after the refused call.
  EXPECT_EQ(u + v, -2);
  EXPECT_EQ(cam->getFocalLength_Depth(&fx, &fy), -1);
  EXPECT_EQ(fx, 1.0f);
}

TEST_F(DepthSourceProps, ReadsWritesAndRangesOnTheColourStream) {
  auto cam = opened(640, 480);
  // The capture has to exist before the calls whose messages are looked up in it.
  LogCapture log("DepthSource");
  bool a = false, m = false;
  int value = 0;
  struct Read {
    CameraProp prop;
    bool ok;
    int value;
  } reads[] = {{CAMERA_PROP_EXPOSURE, true, 20},
               {CAMERA_PROP_GAIN, true, 300},
               {CAMERA_PROP_AUTO_EXPOSURE, true, 1},
               {CAMERA_PROP_DESIRED_VALUE, true, 220},
               {CAMERA_PROP_WHITE_BALANCE, false, -5}};
  for (const auto& r : reads) {
    // Reset before each read, so a refused one shows that it left the output alone.
    value = -5;
    EXPECT_EQ(cam->GetCameraProp(r.prop, value, a, m), r.ok) << int(r.prop);
    EXPECT_EQ(value, r.value) << int(r.prop);
  }
  EXPECT_TRUE(log.has("failed getting prop: 6", 4));

  // Settings that cannot be read are failures, not 0 or 100.
  fake->setExposure(std::nullopt);
  fake->setGain(std::nullopt);
  fake->setAutoExposure(std::nullopt);
  for (CameraProp p : {CAMERA_PROP_EXPOSURE, CAMERA_PROP_GAIN, CAMERA_PROP_AUTO_EXPOSURE}) {
    value = -5;
    EXPECT_FALSE(cam->GetCameraProp(p, value, a, m)) << int(p);
    EXPECT_EQ(value, -5);
  }

  EXPECT_TRUE(cam->SetCameraProp(CAMERA_PROP_EXPOSURE, 25, false, false));
  EXPECT_EQ(fake->exposure(), 25);
  EXPECT_TRUE(cam->SetCameraProp(CAMERA_PROP_GAIN, 700, false, false));
  EXPECT_EQ(fake->gain(), 700);
  // FakeDepthDevice::setExposure takes 0 to 1000, so 5000 is refused and the 25 written before
  // stays.
  EXPECT_FALSE(cam->SetCameraProp(CAMERA_PROP_EXPOSURE, 5000, false, false));  // refused by the device
  EXPECT_TRUE(log.has("Failed setting camera prop: 4 with value: 5000", 4));
  // This property switches white balance along with exposure. Switching it off keeps the exposure
  // of 25; switching it on again leaves the exposure at 0.
  EXPECT_TRUE(cam->SetCameraProp(CAMERA_PROP_AUTO_EXPOSURE, 0, false, false));
  EXPECT_EQ(fake->autoExposure(), false);
  EXPECT_EQ(fake->autoWhiteBalance(), false);
  EXPECT_EQ(fake->exposure(), 25);
  EXPECT_TRUE(cam->SetCameraProp(CAMERA_PROP_AUTO_EXPOSURE, 1, false, false));
  EXPECT_EQ(fake->autoExposure(), true);
  EXPECT_EQ(fake->autoWhiteBalance(), true);
  EXPECT_EQ(fake->exposure(), 0);
  // This property can be read and has a range, but writing it fails even with the value it already
  // reads as.
  EXPECT_FALSE(cam->SetCameraProp(CAMERA_PROP_DESIRED_VALUE, 220, false, false));
  EXPECT_TRUE(log.has("Failed setting camera prop: 9 with value: 220", 4));

  struct Range {
    CameraProp prop;
    bool ok;
    std::vector<int> values;
  } ranges[] = {{CAMERA_PROP_EXPOSURE, true, {1, 33, 1, 33}},
                {CAMERA_PROP_GAIN, true, {100, 1000, 1, 500}},
                {CAMERA_PROP_DESIRED_VALUE, true, {0, 500, 1, 220}},
                {CAMERA_PROP_AUTO_EXPOSURE, false, {-1, -1, -1, -1}}};
  for (const auto& r : ranges) {
    // Preset to -1, so the refused range at the end of the table proves that none of the four
    // outputs is written.
    int lo = -1, hi = -1, step = -1, def = -1;
    EXPECT_EQ(cam->GetRangeCameraProp(r.prop, lo, hi, step, def, a, m), r.ok) << int(r.prop);
    EXPECT_EQ(std::vector<int>({lo, hi, step, def}), r.values) << int(r.prop);
  }
  EXPECT_TRUE(log.has("failed getting prop: 8 range", 4));
}
