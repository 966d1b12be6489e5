// The loopback device's format: what each writer gives the device against what video-call
// programs' capture takes, and the conversion of engine frames as readers decode it.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DeviceFormat.h"
#include "FrameSink.h"
#include "OnDemandLoopback.h"

namespace {

using Zorvid::DeviceFormat;
using Zorvid::Fraction;
using Zorvid::LoopbackDevice;
using Zorvid::PixelChoice;
using Zorvid::VideoFormat;

// Takes every format it is given, and notes it.
class NotingDevice : public LoopbackDevice {
public:
  // The list stays with the caller, so the formats can still be read after the device has been
  // moved into a listener or sink.
  explicit NotingDevice(std::vector<DeviceFormat>& asked) : asked_(asked) {}
  std::string path() const override { return "/dev/video10"; }
  DeviceFormat format() const override { return format_; }
  // Grants every request unchanged, so the last entry of the list and format() agree.
  DeviceFormat setFormat(const DeviceFormat& wanted) override {
    asked_.push_back(wanted);
    return format_ = wanted;
  }
  // Takes a frame only when its byte count equals the size of the format last set; before any
  // setFormat that is the size of a default DeviceFormat.
  Write write(const uint8_t*, size_t size) override { return size == format_.size() ? Write::Done : Write::Failed; }
  int readers() override { return 0; }

private:
  // A reference, so the vector must outlive the device.
  std::vector<DeviceFormat>& asked_;
  DeviceFormat format_;
};

// The formats each reader's capture takes.
const std::vector<uint32_t> kChromiumCapture = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24,
                                                V4L2_PIX_FMT_MJPEG};
// Differs from the list above in taking UYVY but neither NV12 nor RGB24. BGR24 is in neither list,
// which is why the rows with the frame's own format expect false twice.
const std::vector<uint32_t> kOlderWebrtcCapture = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY};

bool takes(const std::vector<uint32_t>& reader, uint32_t pix) { return std::find(reader.begin(), reader.end(), pix) != reader.end(); }

// What the on-demand listener gives the device: its still picture first, then a relayed frame.
std::vector<DeviceFormat> listenerSets(const PixelChoice* choice, const VideoFormat& frame) {
  // Declared before the listener that owns the device, so it is destroyed after it and the
  // device's reference stays valid.
  std::vector<DeviceFormat> asked;
  Zorvid::OnDemandLoopback::Peer peer{[] { return false; }, [] {}};
  auto quiet = [](const std::string&) {};
  // A null choice leaves the last argument out, so the constructor's own default is what gets
  // tested.
  auto listener = choice ? std::make_unique<Zorvid::OnDemandLoopback>(std::make_unique<NotingDevice>(asked), peer, Zorvid::OnDemandTimes{},
                                                                      quiet, quiet, *choice)
                         : std::make_unique<Zorvid::OnDemandLoopback>(std::make_unique<NotingDevice>(asked), peer, Zorvid::OnDemandTimes{},
                                                                      quiet, quiet);
  // The time is an argument, so the test moves an hour ahead without waiting. This must come
  // before the frame is consumed, since the caller expects the still picture's format at the front
  // of the list.
  listener->tick(Zorvid::OnDemandLoopback::Clock::now() + std::chrono::hours(1));
  auto sink = listener->sink();
  // The frame itself is built without a rate. The 25/1 offered here is what the caller later looks
  // for in the last format set.
  sink->offerFormats({VideoFormat(frame.fourcc(), frame.width(), frame.height(), {Fraction(25, 1)})});
  std::vector<uint8_t> bytes(frame.size(), 100);
  EXPECT_TRUE(sink->consume("/tessivo/video0", frame, bytes.data(), bytes.size()));
  return asked;
}

// What `--sink v4l2:` gives the device for one frame.
std::vector<DeviceFormat> sinkSets(const PixelChoice* choice, const VideoFormat& frame) {
  std::vector<DeviceFormat> asked;
  // The sink owns the device, and null becomes Yuyv here in the helper, so the "default" and Yuyv
  // rows pass the same argument.
  Zorvid::V4l2LoopbackSink sink(std::make_unique<NotingDevice>(asked), choice ? *choice : PixelChoice::Yuyv);
  sink.offerFormats({VideoFormat(frame.fourcc(), frame.width(), frame.height(), {Fraction(25, 1)})});
  std::vector<uint8_t> bytes(frame.size(), 100);
  EXPECT_TRUE(sink.consume("/tessivo/video0", frame, bytes.data(), bytes.size()));
  return asked;
}

// Runs both writers with each choice and checks every format they ask of the device, not just the
// last, against the two capture lists.
TEST(DeviceFormat, EachWriterGivesTheDeviceAFormatReadersTake) {
  const PixelChoice yuyv = PixelChoice::Yuyv, yuv420 = PixelChoice::Yuv420, own = PixelChoice::Frame;
  const VideoFormat frame(Zorvid::PixelFormatBGR24, 1280, 720);
  struct Case {
    const char* writer;
    const PixelChoice* choice;  // null: the default
    uint32_t expected;
    // Whether the expected format is in kChromiumCapture and in kOlderWebrtcCapture.
    bool chromium, webrtc;
  };
  const Case cases[] = {
      {"listener", nullptr, V4L2_PIX_FMT_YUYV, true, true},   {"sink", nullptr, V4L2_PIX_FMT_YUYV, true, true},
      {"listener", &yuyv, V4L2_PIX_FMT_YUYV, true, true},     {"sink", &yuyv, V4L2_PIX_FMT_YUYV, true, true},
      {"listener", &yuv420, V4L2_PIX_FMT_YUV420, true, true}, {"sink", &yuv420, V4L2_PIX_FMT_YUV420, true, true},
      // The frame's own, for readers that want it; video-call programs do not take it.
      {"listener", &own, V4L2_PIX_FMT_BGR24, false, false},   {"sink", &own, V4L2_PIX_FMT_BGR24, false, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.writer) + " " + (c.choice ? std::to_string(static_cast<int>(*c.choice)) : "default");
    const bool listener = std::string(c.writer) == "listener";
    const std::vector<DeviceFormat> asked = listener ? listenerSets(c.choice, frame) : sinkSets(c.choice, frame);
    // Stops here on an empty list, because front() and back() below need at least one entry.
    ASSERT_FALSE(asked.empty()) << what;
    // The still picture and the relayed frame must share one pixel format, so a reader that starts
    // on the first can go on with the second.
    for (const DeviceFormat& f : asked) {
      EXPECT_EQ(f.pixelFormat, c.expected) << what << ": " << f.describe();
      EXPECT_EQ(takes(kChromiumCapture, f.pixelFormat), c.chromium) << what << ": " << f.describe();
      EXPECT_EQ(takes(kOlderWebrtcCapture, f.pixelFormat), c.webrtc) << what << ": " << f.describe();
    }
    // The still picture's size first (listener), then the frame's at the engine's rate.
    if (listener) {
      // 960 is not the frame's 1280, so this tells the still picture's format from the relayed
      // frame's.
      EXPECT_EQ(asked.front().width, 960) << what;
    }
    EXPECT_EQ(asked.back().width, 1280) << what;
    EXPECT_EQ(asked.back().height, 720) << what;
    EXPECT_EQ(asked.back().rate, Fraction(25, 1)) << what;
  }
}

TEST(DeviceFormat, RuleAndChoices) {
  // Starts as Frame so that the first parse has to change it; each later success also expects a
  // value other than the one before.
  PixelChoice choice = PixelChoice::Frame;
  EXPECT_TRUE(Zorvid::pixelChoiceFromString("YUYV", &choice));
  EXPECT_EQ(choice, PixelChoice::Yuyv);
  EXPECT_TRUE(Zorvid::pixelChoiceFromString("YUV420", &choice));
  EXPECT_EQ(choice, PixelChoice::Yuv420);
  EXPECT_TRUE(Zorvid::pixelChoiceFromString("frame", &choice));
  EXPECT_EQ(choice, PixelChoice::Frame);
  // A pixel format's name is not a choice, and the next check shows that case matters.
  EXPECT_FALSE(Zorvid::pixelChoiceFromString("BGR24", &choice));
  EXPECT_FALSE(Zorvid::pixelChoiceFromString("yuyv", &choice));

  struct Case {
    VideoFormat frame;
    PixelChoice choice;
    DeviceFormat expected;
    // Bytes of a whole device frame; 0 where the choice gives no usable format.
    size_t size;
  };
  const Fraction rate(30, 1);
  // Sizes follow from the rounded dimensions: 641x481 as YUYV keeps 640 columns and all 481 lines,
  // 615680 bytes, while YUV420 also drops a line and takes 640 * 480 * 3 / 2 = 460800. In the last
  // two rows BGR32 has no device format of its own, and a width of 1 rounds down to 0, so both
  // have pixel format 0 and size 0.
  const Case cases[] = {
      {VideoFormat(Zorvid::PixelFormatBGR24, 1280, 720), PixelChoice::Yuyv, {V4L2_PIX_FMT_YUYV, 1280, 720, rate}, 1280 * 720 * 2},
      {VideoFormat(Zorvid::PixelFormatBGR24, 1280, 720), PixelChoice::Yuv420, {V4L2_PIX_FMT_YUV420, 1280, 720, rate}, 1280 * 720 * 3 / 2},
      // Chroma shared by pairs (and squares) of pixels: an odd last column (and row) is left out.
      {VideoFormat(Zorvid::PixelFormatBGR24, 641, 481), PixelChoice::Yuyv, {V4L2_PIX_FMT_YUYV, 640, 481, rate}, 640 * 481 * 2},
      {VideoFormat(Zorvid::PixelFormatBGR24, 641, 481), PixelChoice::Yuv420, {V4L2_PIX_FMT_YUV420, 640, 480, rate}, 640 * 480 * 3 / 2},
      // The frame's own: its lines without padding.
      {VideoFormat(Zorvid::PixelFormatRGB24, 641, 481), PixelChoice::Frame, {V4L2_PIX_FMT_RGB24, 641, 481, rate}, 641 * 481 * 3},
      {VideoFormat(Zorvid::PixelFormatBGR32, 64, 48), PixelChoice::Frame, {0, 64, 48, rate}, 0},
      {VideoFormat(Zorvid::PixelFormatBGR24, 1, 8), PixelChoice::Yuyv, {0, 0, 8, rate}, 0},
  };
  for (const Case& c : cases) {
    // An empty Fraction stands for an unknown rate, for which 30/1 is expected.
    const DeviceFormat f = Zorvid::deviceFormatFor(c.frame, c.choice, Fraction());
    EXPECT_EQ(f, c.expected) << c.expected.describe() << " got " << f.describe();
    EXPECT_EQ(f.size(), c.size) << c.expected.describe();
  }
  // The engine's rate when known.
  EXPECT_EQ(Zorvid::deviceFormatFor(VideoFormat(Zorvid::PixelFormatBGR24, 64, 48), PixelChoice::Yuyv, Fraction(15, 1)).rate, Fraction(15, 1));
}

// A frame of `image` (8-bit, three channels, in the frame's channel order) as VideoFormat lays it.
std::vector<uint8_t> frameOf(const cv::Mat& image, const VideoFormat& f) {
  // Zero-filled, so any padding at the end of a line has a known value.
  std::vector<uint8_t> bytes(f.size(), 0);
  // Copied line by line because the frame's line length, bypl(0), may exceed the picture's cols *
  // 3 bytes. The image must have the size of `f`, or the copy would leave lines unset or run past
  // the buffer.
  for (int y = 0; y < image.rows; ++y) std::memcpy(bytes.data() + y * f.bypl(0), image.ptr(y), static_cast<size_t>(image.cols) * 3);
  return bytes;
}

// The device frame decoded as readers decode it.
cv::Mat decoded(const DeviceFormat& f, const uint8_t* data) {
  // Stays empty for a format not handled below. Packed formats are read as two bytes a pixel;
  // YUV420 as one single-channel picture half as tall again, so 512x512 becomes 768 rows of 512
  // with the chroma planes in the last 256. The casts are there because cv::Mat takes no const
  // data; cvtColor only reads it.
  cv::Mat bgr;
  if (f.pixelFormat == V4L2_PIX_FMT_YUYV)
    cv::cvtColor(cv::Mat(f.height, f.width, CV_8UC2, const_cast<uint8_t*>(data)), bgr, cv::COLOR_YUV2BGR_YUYV);
  else if (f.pixelFormat == V4L2_PIX_FMT_UYVY)
    cv::cvtColor(cv::Mat(f.height, f.width, CV_8UC2, const_cast<uint8_t*>(data)), bgr, cv::COLOR_YUV2BGR_UYVY);
  else if (f.pixelFormat == V4L2_PIX_FMT_YUV420)
    cv::cvtColor(cv::Mat(f.height * 3 / 2, f.width, CV_8UC1, const_cast<uint8_t*>(data)), bgr, cv::COLOR_YUV2BGR_I420);
  return bgr;
}

// Converts a real picture to each device format, decodes it with OpenCV and compares it with the
// original, so a wrong matrix, range or channel order shows up as a low PSNR.
TEST(DeviceFormat, PhotographDecodedByReadersMatches) {
  const cv::Mat photo = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  // imread reports a missing or unreadable file by an empty picture, not by an exception.
  ASSERT_FALSE(photo.empty());
  struct Case {
    cv::Rect crop;  // 500 columns: the last 20 of each line after the vector steps
    uint32_t fourcc;
    uint32_t pix;
  };
  const Case cases[] = {
      {cv::Rect(0, 0, 512, 512), Zorvid::PixelFormatBGR24, V4L2_PIX_FMT_YUYV},
      {cv::Rect(0, 0, 512, 512), Zorvid::PixelFormatBGR24, V4L2_PIX_FMT_YUV420},
      {cv::Rect(6, 10, 500, 374), Zorvid::PixelFormatBGR24, V4L2_PIX_FMT_YUYV},
      {cv::Rect(6, 10, 500, 374), Zorvid::PixelFormatRGB24, V4L2_PIX_FMT_YUV420},
      {cv::Rect(6, 10, 500, 374), Zorvid::PixelFormatRGB24, V4L2_PIX_FMT_UYVY},
  };
  // One converter serves all the cases, so it also has to cope with a change of size and format
  // between calls.
  Zorvid::DeviceFrameConverter converter;
  for (const Case& c : cases) {
    // A crop is only a view with the photo's line length; the clone has lines of its own width.
    const cv::Mat bgr = photo(c.crop).clone();
    cv::Mat input;
    // Only the input changes its channel order. `bgr` stays the reference, since decoded() gives
    // BGR for every format.
    if (c.fourcc == Zorvid::PixelFormatRGB24) cv::cvtColor(bgr, input, cv::COLOR_BGR2RGB);
    else input = bgr;
    const VideoFormat from(c.fourcc, bgr.cols, bgr.rows);
    const DeviceFormat to{c.pix, bgr.cols, bgr.rows, Fraction(30, 1)};
    const std::string what = VideoFormat::stringFromFourcc(c.fourcc) + " to " + to.describe();
    const auto frame = frameOf(input, from);
    const uint8_t* out = converter.convert(from, frame.data(), frame.size(), to);
    ASSERT_NE(out, nullptr) << what;
    // 40 dB is a mean squared error of 255 * 255 / 10000, about 6.5, or some 2.5 levels a channel.
    // That leaves room for rounding and for detail lost to shared chroma, but not for swapped
    // channels.
    const double psnr = cv::PSNR(bgr, decoded(to, out));
    EXPECT_GE(psnr, 40.0) << what;
    RecordProperty(what, std::to_string(psnr));
  }
}

// With flat patches no chroma sample mixes two colours, so only rounding may separate the decoded
// picture from the original.
TEST(DeviceFormat, ColourPatchesDecodedWithinTwoLevels) {
  // BGR: black, white, greys, the primaries and secondaries, skin tones, a dark blue.
  const std::vector<cv::Vec3b> colours = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {16, 16, 16},   {0, 0, 255},
                                          {0, 255, 0},   {255, 0, 0},     {255, 255, 0},   {255, 0, 255},  {0, 255, 255},
                                          {96, 134, 198}, {60, 90, 140},  {120, 40, 20},   {200, 180, 30}, {36, 28, 24}};
  // Patches 64x32 side by side, two rows of them: every pair and square of pixels in one colour.
  const int pw = 64, ph = 32, cols = 8;
  // 512 columns by 64 lines: eight patches across, two down.
  cv::Mat patches(2 * ph, cols * pw, CV_8UC3);
  // Sixteen places for fifteen colours; the index is capped, so the last colour fills the last
  // two.
  for (size_t i = 0; i < 16; ++i)
    patches(cv::Rect(static_cast<int>(i % cols) * pw, static_cast<int>(i / cols) * ph, pw, ph)) = colours[std::min(i, colours.size() - 1)];
  const VideoFormat from(Zorvid::PixelFormatBGR24, patches.cols, patches.rows);
  const auto frame = frameOf(patches, from);
  Zorvid::DeviceFrameConverter converter;
  for (uint32_t pix : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_YUV420}) {
    const DeviceFormat to{pix, patches.cols, patches.rows, Fraction(30, 1)};
    const uint8_t* out = converter.convert(from, frame.data(), frame.size(), to);
    ASSERT_NE(out, nullptr) << to.describe();
    cv::Mat difference;
    cv::absdiff(patches, decoded(to, out), difference);
    double worst = 0;
    // minMaxLoc wants a single channel, so the three are laid side by side and `worst` is the
    // largest error in any of them.
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2.0) << to.describe();
  }
}

// Holds every form to the scalar one byte for byte, so the picture does not depend on which form
// runs.
TEST(DeviceFormat, VectorFormsGiveTheScalarFormsBytes) {
  const auto forms = Zorvid::yuvKernelForms();
  ASSERT_FALSE(forms.empty());
  // The scalar form is expected last in the list. This refers into `forms`, which therefore has to
  // stay alive and unchanged.
  const Zorvid::YuvKernels& scalar = forms.back();
  ASSERT_STREQ(scalar.name, "scalar");
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(126);
  // Two lines of 1300 pixels at three bytes each, enough for the widest case of 1298.
  std::vector<uint8_t> in0(3 * 1300), in1(3 * 1300);
  for (auto& b : in0) b = static_cast<uint8_t>(random());
  for (auto& b : in1) b = static_cast<uint8_t>(random());
  // The extremes, where a sum might leave its 16 bits: white, black and full colours.
  for (int i = 0; i < 96; ++i) in0[static_cast<size_t>(i)] = i % 6 < 3 ? 255 : (i % 2 ? 0 : 255);
  for (const auto& form : forms) {
    // Even widths only, as pixels share chroma in pairs. They lie below, at and just above 32, and
    // the longer ones leave different remainders: 94 is 2 * 32 + 30 and 1298 is 40 * 32 + 18.
    for (int width : {2, 30, 32, 34, 64, 94, 1280, 1298}) {
      for (bool rgb : {false, true}) {
        const std::string what = std::string(form.name) + " width " + std::to_string(width) + (rgb ? " RGB" : " BGR");
        for (bool uyvy : {false, true}) {
          // The eight bytes after the line's 2 * width are a guard: a form that writes past the
          // end changes their 0xAA and the comparison fails.
          std::vector<uint8_t> want(2 * static_cast<size_t>(width) + 8, 0xAA), got(want);
          scalar.packed(in0.data(), want.data(), width, rgb, uyvy);
          form.packed(in0.data(), got.data(), width, rgb, uyvy);
          EXPECT_EQ(got, want) << what << (uyvy ? " UYVY" : " YUYV");
        }
        const size_t w = static_cast<size_t>(width);
        // Two luma lines, then half a line each of U and V, then 16 guard bytes. For width 34 the
        // parts start at 0, 34, 68 and 85 and end at 102.
        std::vector<uint8_t> want(3 * w + 16, 0xAA), got(want);
        scalar.planar(in0.data(), in1.data(), want.data(), want.data() + w, want.data() + 2 * w, want.data() + 5 * w / 2, width, rgb);
        form.planar(in0.data(), in1.data(), got.data(), got.data() + w, got.data() + 2 * w, got.data() + 5 * w / 2, width, rgb);
        EXPECT_EQ(got, want) << what << " YUV420";
      }
    }
  }
}

// Works on pictures small enough to check by hand: scaling, channel order, chroma order, refusal,
// and frames passed on without a copy.
TEST(DeviceFormat, ConverterScalesRepacksAndRefuses) {
  Zorvid::DeviceFrameConverter converter;
  // 2x1 BGR24: white, then blue.
  const VideoFormat from(Zorvid::PixelFormatBGR24, 2, 1);
  // Sized by the format, so any line padding after the six pixel bytes stays zero.
  std::vector<uint8_t> in(from.size(), 0);
  const uint8_t pixels[] = {255, 255, 255, 255, 0, 0};
  std::copy(std::begin(pixels), std::end(pixels), in.begin());
  struct Case {
    DeviceFormat to;
    std::vector<uint8_t> firstLine;  // empty: refused
  };
  const Fraction rate(30, 1);
  // In limited range white is Y 235, U 128, V 128 and blue is Y 41, U 240, V 110. The pair shares
  // the averages U 184 and V 119, which YUYV puts second and fourth and UYVY first and third.
  const std::vector<Case> cases = {
      // The device keeps another size: nearest pixel.
      {{V4L2_PIX_FMT_BGR24, 4, 2, rate}, {255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0}},
      {{V4L2_PIX_FMT_RGB24, 2, 1, rate}, {255, 255, 255, 0, 0, 255}},
      // White and blue share their colour difference.
      {{V4L2_PIX_FMT_YUYV, 2, 1, rate}, {235, 184, 41, 119}},
      {{V4L2_PIX_FMT_UYVY, 2, 1, rate}, {184, 235, 119, 41}},
      {{V4L2_PIX_FMT_YUV420, 2, 2, rate}, {235, 41}},
      {{V4L2_PIX_FMT_NV12, 2, 2, rate}, {}},
  };
  for (const auto& c : cases) {
    // Source and device size may differ; in the 4x2 case each pixel is doubled and the single line
    // is used twice.
    const uint8_t* out = converter.convert(from, in.data(), in.size(), c.to);
    if (c.firstLine.empty()) {
      EXPECT_EQ(out, nullptr) << c.to.describe();
      continue;
    }
    ASSERT_NE(out, nullptr) << c.to.describe();
    // Only the bytes of the first line are compared; for YUV420 these are luma, and the chroma
    // planes are not looked at.
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.firstLine.size()), c.firstLine) << c.to.describe();
    // Every line the same picture scaled: the last starts like the first.
    const uint8_t* last = out + (static_cast<size_t>(c.to.height) - 1) * c.to.bytesPerLine();
    // For YUV420 the last line is the second luma line, at byte 2, not a line of chroma.
    EXPECT_TRUE(std::equal(c.firstLine.begin(), c.firstLine.end(), last)) << c.to.describe();
  }
  // A frame whose lines carry no padding goes as it is; other sources only to their own format.
  const VideoFormat even(Zorvid::PixelFormatBGR24, 4, 2);
  std::vector<uint8_t> evenBytes(even.size(), 9);
  // Compares addresses, not contents: the caller's own buffer comes back, so such a result lives
  // only as long as the frame passed in.
  EXPECT_EQ(converter.convert(even, evenBytes.data(), evenBytes.size(), {V4L2_PIX_FMT_BGR24, 4, 2, rate}), evenBytes.data());
  const VideoFormat yuy2(Zorvid::PixelFormatYUY2, 4, 2);
  std::vector<uint8_t> yuy2Bytes(yuy2.size(), 9);
  EXPECT_EQ(converter.convert(yuy2, yuy2Bytes.data(), yuy2Bytes.size(), {V4L2_PIX_FMT_YUYV, 4, 2, rate}), yuy2Bytes.data());
  // YUY2 goes through only as YUYV; a device set to BGR24 gets a null result instead of a
  // conversion.
  EXPECT_EQ(converter.convert(yuy2, yuy2Bytes.data(), yuy2Bytes.size(), {V4L2_PIX_FMT_BGR24, 4, 2, rate}), nullptr);
  // A short frame is refused.
  EXPECT_EQ(converter.convert(from, in.data(), in.size() - 1, {V4L2_PIX_FMT_YUYV, 2, 1, rate}), nullptr);
}

}  // namespace
