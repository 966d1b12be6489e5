/*
 * Runs the screen capturer against a made-up screen and compares single pixels of the scaled,
 * letterboxed picture with worked-out values. FakeGrabber supplies a plain 32-bit shot and a
 * pointer position, capturer() wires it to a 1280 x 720 target, and px() looks up a pixel in the
 * 24-bit result. Further cases cover pointer drawing and pixel conversion on tiny buffers, refusal
 * of short destinations, and the text of the performance report. That report goes through the
 * shared statistics object and a registered fake engine, which has to be given a video switch
 * first and parted from it at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AppStatistics.h"
#include "CursorImage.h"
#include "FakeClock.h"
#include "FakeEngine.h"
#include "RecordSettings.h"
#include "ScreenCaptureInput.h"
#include "ScreenCaptureMac.h"
#include "VideoSwitch.h"

using namespace qdImglib;

namespace {

// A 1024 x 768 screen of one colour (blue 10, green 20, red 30) with the pointer where told.
class FakeGrabber : public ScreenGrabber {
public:
  FakeGrabber(int cx, int cy) : cx_(cx), cy_(cy) {}
  bool grab(ScreenShot& shot) override {
    shot.width = 1024;
    shot.height = 768;
    // Filling with zero leaves the fourth byte of a pixel at 0, as the loop sets just the three
    // colours.
    shot.pixels.assign(1024 * 768 * 4, 0);
    for (size_t i = 0; i < shot.pixels.size(); i += 4) {
      shot.pixels[i] = 10;
      shot.pixels[i + 1] = 20;
      shot.pixels[i + 2] = 30;
    }
    shot.cursorX = cx_;
    shot.cursorY = cy_;
    return true;
  }
  bool good() const override { return true; }

private:
  int cx_, cy_;
};

constexpr unsigned kW = 1280, kH = 720, kRow = kW * 3;

std::unique_ptr<CScreenCaptureMac> capturer(int cx, int cy, bool cursor = true) {
  // The capturer takes ownership of the grabber, so a test steers the pointer through cx and cy up
  // front. They are not checked here, which lets a test put the pointer off the screen.
  auto c = std::make_unique<CScreenCaptureMac>(nullptr, 0, std::make_unique<FakeGrabber>(cx, cy));
  c->setCaptureDimentions(kW, kH, true);
  if (cursor)
    c->SetCursorImage(std::make_unique<CursorImage>(CursorImage::BuiltInPixels(), 32, 32, 3));
  return c;
}

const uint8_t* px(const std::vector<uint8_t>& img, unsigned x, unsigned y) { return &img[y * kRow + x * 3]; }

TEST(ScreenCapture, LetterboxedPictureWithThePointerAtTheCentre) {
  FakeClock clock;
  auto c = capturer(512, 384);
  std::vector<uint8_t> dst(kRow * kH, 0xAA);  // exactly the picture: AddressSanitizer sees any overrun
  int64_t ts = 0, idx = -1;
  ASSERT_TRUE(c->ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  EXPECT_EQ(ts, int64_t(FakeClock::now()));
  EXPECT_EQ(idx, 0);
  // The bars cover columns 0 to 159 and 1120 to 1279, as (1280 - 960) / 2 = 160. Both sides of
  // each bar are probed, and the OR is 0 just when the three colour bytes are.
  for (unsigned y : {0u, 359u, 719u})
    for (unsigned x : {0u, 159u, 1120u, 1279u}) EXPECT_EQ(px(dst, x, y)[0] | px(dst, x, y)[1] | px(dst, x, y)[2], 0) << x;
  EXPECT_EQ(px(dst, 160, 0)[2], 30);
  EXPECT_EQ(px(dst, 1119, 719)[1], 20);
  // 4:3 into 16:9: 960 x 720 at column 160; the centre of the screen is (640, 360).
  EXPECT_EQ(px(dst, 640, 360)[0], 0x20);  // the arrow's tip (outline)
  EXPECT_EQ(px(dst, 641, 362)[0], 0xF0);  // its fill
  EXPECT_EQ(px(dst, 639, 360)[0], 10);    // left of the tip: the screen
  ASSERT_TRUE(c->ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  EXPECT_EQ(idx, 1);
}

TEST(ScreenCapture, PointerAtTheCornerIsClipped) {
  // Screen (1020, 765) maps to picture (956, 717) of 960 x 720: a 4 x 3 corner of the arrow.
  auto c = capturer(1020, 765);
  std::vector<uint8_t> dst(kRow * kH, 0xAA);
  int64_t ts = 0, idx = 0;
  ASSERT_TRUE(c->ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  // px() counts from the whole frame, so the 160 columns of the left bar are added to the
  // picture's own column.
  EXPECT_EQ(px(dst, 160 + 956, 717)[0], 0x20);
  // A pointer running past the picture's right edge would land in the bar, still inside the
  // buffer, where a memory checker sees nothing wrong. Hence the pixel check.
  for (unsigned y = 0; y < kH; ++y)
    for (unsigned x = 1120; x < kW; ++x) ASSERT_EQ(px(dst, x, y)[0], 0) << x << "," << y;
  auto far = capturer(5000, 5000);  // beyond the screen: held at its edge, drawn nowhere
  ASSERT_TRUE(far->ReadBuffer(dst.data(), unsigned(dst.size()), &ts, &idx));
  EXPECT_EQ(px(dst, 1119, 719)[0], 10);
}

TEST(ScreenCapture, KeyColourIsTransparent) {
  // Three pixels: the key colour, one that differs from it by 1 in the last byte and must be
  // drawn, and an ordinary one.
  const uint8_t pixels[] = {255, 0, 255, 255, 0, 254, 1, 2, 3};
  CursorImage cursor(pixels, 3, 1, 3);
  std::vector<uint8_t> dst(4 * 2 * 3, 7);
  // The pointer goes to column 0 of row 1 in a 4 x 2 picture with 12-byte rows, so row 0 has to
  // keep its 7s.
  cursor.ComposeCursorPointer(0, 1, dst.data(), 12, 4, 2);
  const uint8_t row1[] = {7, 7, 7, 255, 0, 254, 1, 2, 3, 7, 7, 7};
  EXPECT_EQ(std::memcmp(&dst[12], row1, 12), 0);
  EXPECT_EQ(dst[0], 7);
  cursor.ComposeCursorPointer(-2, -1, dst.data(), 12, 4, 2);  // clipped away entirely
  cursor.ComposeCursorPointer(3, 1, dst.data(), 12, 4, 2);    // only its first column fits
  EXPECT_EQ(dst[12 + 9], 7);  // key colour: untouched
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[8] = {};
  // The fourth byte of each source pixel is dropped. Two pixels fill 6 of the 8 bytes in the
  // output row, and the last two stay as they were.
  Convert32to24(src, 8, out, 8, 2, 1);
  const uint8_t want[] = {1, 2, 3, 5, 6, 7, 0, 0};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
}

TEST(ScreenCapture, ShortDestinationsAreRefusedUntouched) {
  auto c = capturer(0, 0);
  std::vector<uint8_t> dst(kRow * kH, 0xAA);
  int64_t ts = 0, idx = 0;
  EXPECT_FALSE(c->ReadBuffer(dst.data(), unsigned(dst.size() - 1), &ts, &idx));
  // 1278 pixels make rows of 3836 bytes; a frame of that width has a stride of 3834.
  EXPECT_EQ(CScreenCaptureMac::rowBytes(1278), 3836u);
  c->setCaptureDimentions(1278, kH, true);
  std::vector<uint8_t> narrow(3834 * kH, 0xAA);
  // Sized for unpadded rows, the buffer is 2 * 720 = 1440 bytes short of what the padded rows
  // need.
  EXPECT_FALSE(c->ReadBuffer(narrow.data(), unsigned(narrow.size()), &ts, &idx));
  EXPECT_EQ(std::vector<uint8_t>(narrow.size(), 0xAA), narrow);
  EXPECT_STREQ(CaptureTypeStr(0), "Best");
  EXPECT_STREQ(CaptureTypeStr(2), "DXGI");
  EXPECT_STREQ(CaptureTypeStr(7), "Invalid");
}

TEST(PerformanceReport, CaptureNameLengthAndSwitchText) {
  FakeClock clock;
  FakeEngine& engine = FakeEngine::Registered();
  // Output printed while the settings are constructed is caught and thrown away, which keeps it
  // out of the test log.
  testing::internal::CaptureStdout();
  CRecordSettings settings;
  testing::internal::GetCapturedStdout();
  CVideoSwitch vs;
  CScreenCaptureInput screen(&vs);
  ASSERT_TRUE(vs.setInput("screen", &screen));
  engine.videoSwitch = &vs;
  IAppStatistics* s = getAppStatisticsInstance();
  s->BeginPerformanceSampling();
  // The second rate, 14.5, is the one the report sums up. With a single sample, mean, maximum and
  // minimum agree and the deviation is 0.
  s->SetFps(MS_UE, 15, 14.5);
  FakeClock::advance(65000);
  s->EndPerformanceSampling();
  const std::string basic = s->basicPCInfo();
  // rfind with position 0 is a prefix test: it can match at the start of the string and nowhere
  // else.
  EXPECT_EQ(basic.rfind("BeginTime:", 0), 0u) << basic;
  EXPECT_NE(basic.find(" Length:65000 DisplayInitial: DisplayFinal: DWMInitial: DWNFinal: ScrCapAPI:Best "
                       "HDDInitial: HDDFinal: "),
            std::string::npos)
      << basic;
  const std::string fps = s->fpsInfo();
  EXPECT_EQ(fps.rfind("UE: mean:14.500000 std:0.000000 max:14.500000 min:14.500000 count:1.000000\n", 0), 0u) << fps;
  EXPECT_EQ(s->GetVideoSwitchStatsString(), "InvalidFrames:0 DroppedFrame: 0 FreeFramesMean:0.000");
  EXPECT_EQ(s->GetVideoSwitchStats().freeFrames, 0);
  // The switch is local to this test while the engine is shared, so the pointer must be cleared
  // before the switch is destroyed.
  engine.videoSwitch = nullptr;
}

}  // namespace
