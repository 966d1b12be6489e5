// Processing-step display: step registration and selection with its printed line, ignored pictures,
// the colour scale's golden bytes and the user overlay.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/Buffer2D.h"
#include "legacy/StepDisplay.h"
#include "ue/UE_Config.h"

namespace {

std::array<int, 3> PixelAt(const uint8_t* image, int width, int x, int y) {
  const uint8_t* p = image + (size_t(y) * width + x) * 3;
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(StepDisplay, StepsAreRegisteredOnceAndPagedWithAPrintedLine) {
  UE_Config cfg;
  StepDisplay display(4, 2, &cfg);
  display.SetEnabled(true);
  testing::internal::CaptureStdout();
  display.NextStep();
  display.PreviousStep();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(display.SelectedStep(), 0);

  const std::vector<uint8_t> mask(8, 1);
  for (const char* name : {"depth", "users", "depth", "classes"}) display.ShowMask(name, mask.data(), 4, 2);
  EXPECT_EQ(display.StepCount(), 3);
  EXPECT_EQ(display.RegisterStep("depth").index, 0);
  EXPECT_EQ(display.RegisterStep("classes").index, 2);

  testing::internal::CaptureStdout();
  display.NextStep();
  display.NextStep();
  display.NextStep();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Display step 2/3: users\nDisplay step 3/3: classes\nDisplay step 3/3: classes\n");
  EXPECT_EQ(display.SelectedStep(), 2);
  testing::internal::CaptureStdout();
  display.PreviousStep();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display step 2/3: users\n");

  // Only the selected step renders; the mask's 1 shows as 255 (its static twin renders 255 too).
  const std::vector<uint8_t> two(8, 2);
  display.ShowMask("depth", two.data(), 4, 2);
  EXPECT_EQ(PixelAt(display.Image(), 4, 0, 0), (std::array<int, 3>{255, 255, 255}));  // the first show's
  display.ShowMask("users", two.data(), 3, 2);
  EXPECT_EQ(PixelAt(display.Image(), 3, 0, 0), (std::array<int, 3>{254, 254, 254}));
  EXPECT_EQ(display.ShownWidth(), 3);
  std::array<uint8_t, 3> twin{};
  StepDisplay::RenderMask(twin.data(), two.data(), 1, 1);
  EXPECT_EQ(twin[0], 255);
}

TEST(StepDisplay, DisabledOrOversizedPicturesAreIgnoredAndNotRegistered) {
  UE_Config cfg;
  StepDisplay display(4, 2, &cfg);
  const std::vector<int16_t> depth(9, 1000);
  display.ShowDepth("off", depth.data(), 2, 2);
  EXPECT_EQ(display.StepCount(), 0);
  display.SetEnabled(true);
  display.ShowDepth("big", depth.data(), 3, 3);  // 9 pixels on an 8-pixel display
  EXPECT_EQ(display.StepCount(), 0);
  display.ShowDepth("tall", depth.data(), 1, 8);  // as many pixels, another shape
  EXPECT_EQ(display.StepCount(), 1);
  testing::internal::CaptureStdout();
  display.NextStep();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Display step 1/1: tall\n");
}

TEST(StepDisplay, GoldenBytesOfTheColourScale) {
  UE_Config cfg;  // max_depth 3750, depth_clip 20000
  std::array<uint8_t, 12> out{};
  // Depth: 0, 10000 and negative black; 1100 is hue 0.2933 at lightness one half.
  const int16_t depth[4] = {0, 10000, 1100, -5};
  StepDisplay::RenderDepth(out.data(), depth, 4, 1, cfg);
  EXPECT_EQ(out, (std::array<uint8_t, 12>{0, 0, 0, 0, 0, 0, 61, 255, 0, 0, 0, 0}));

  // Classes at depth 0 (lightness 0.25): 2 green-ish, 4 blue-ish, 8 red-ish, others grey.
  const int16_t zero[4] = {0, 0, 0, 0};
  const uint8_t classes[4] = {2, 4, 8, 5};
  StepDisplay::RenderDepthClasses(out.data(), zero, classes, 4, 1, cfg);
  EXPECT_EQ(out, (std::array<uint8_t, 12>{56, 127, 0, 0, 20, 127, 127, 0, 0, 63, 63, 63}));

  // The same classes over a colour: byte 1, 2 or 0 tinted.
  const uint8_t colour[12] = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
  StepDisplay::RenderColourClasses(out.data(), colour, classes, 4, 1);
  EXPECT_EQ(out, (std::array<uint8_t, 12>{5, 137, 15, 5, 10, 142, 132, 10, 15, 5, 10, 15}));

  // Grey between two bounds, reversed colour, users over a reversed colour.
  const int32_t values[4] = {-3, 0, 50, 200};
  StepDisplay::RenderIntGrey(out.data(), values, 0, 100, 4, 1);
  EXPECT_EQ(out, (std::array<uint8_t, 12>{0, 0, 0, 0, 0, 0, 127, 127, 127, 255, 255, 255}));
  StepDisplay::RenderBgr(out.data(), colour, 4, 1);
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[2], 10);
  const int32_t labels[4] = {-1, 0, 1, 3};
  StepDisplay::RenderColourUsers(out.data(), colour, labels, 2, 4, 1);
  EXPECT_EQ(out[0], 15);  // label -1: halved, reversed
  EXPECT_EQ(out[2], 5);
}

TEST(StepDisplay, UserOverlayOutlinesTheBodyAndMarksTheHead) {
  UE_Config cfg;
  userInfo u;
  u.body.top = 2, u.body.bottom = 17, u.body.left = 3, u.body.right = 40;  // right past the picture
  u.windowValid[0] = true;
  u.windows[0] = {.top = 6, .bottom = 10, .right = 14, .left = 10, .centerX = 12, .centerY = 8, .width = 4,
                  .height = 4};
  std::vector<uint8_t> out(20 * 20 * 3);
  const std::vector<int16_t> depth(20 * 20, 0);
  StepDisplay::RenderDepthWithUsers(out.data(), depth.data(), {u}, 20, 20, cfg);
  EXPECT_EQ(PixelAt(out.data(), 20, 3, 10), (std::array<int, 3>{255, 255, 255}));   // left column
  EXPECT_EQ(PixelAt(out.data(), 20, 19, 10), (std::array<int, 3>{255, 255, 255}));  // right, clamped
  EXPECT_EQ(PixelAt(out.data(), 20, 11, 8), (std::array<int, 3>{255, 0, 0}));       // left of the centre
  EXPECT_EQ(PixelAt(out.data(), 20, 5, 5), (std::array<int, 3>{0, 0, 0}));

  // Colour: the centre and the two widened rectangles; a head taken from the second list.
  const std::vector<uint8_t> colour(20 * 20 * 3, 0);
  userInfo headless = u;
  headless.windowValid[0] = false;
  StepDisplay::RenderColourWithUserLists(out.data(), colour.data(), {headless}, {u}, 20, 20, cfg);
  EXPECT_EQ(PixelAt(out.data(), 20, 12, 8), (std::array<int, 3>{0, 255, 255}));
  EXPECT_EQ(PixelAt(out.data(), 20, 8, 9), (std::array<int, 3>{0, 255, 0}));    // left - 2, inner
  EXPECT_EQ(PixelAt(out.data(), 20, 9, 12), (std::array<int, 3>{255, 255, 0}));  // left - 1, bottom + 2
}

TEST(StepDisplay, BufferClassesUseTheBuffersOwnSizeOnceReady) {
  UE_Config cfg;
  StepDisplay display(4, 2, &cfg);
  display.SetEnabled(true);
  Buffer2D classes(2, 1, 4);
  static_cast<uint8_t*>(classes.DataNoWait())[0] = 8;
  static_cast<uint8_t*>(classes.DataNoWait())[1] = 0;
  const uint8_t colour[6] = {0, 0, 0, 0, 0, 0};
  display.ShowBufferClasses("map", colour, classes);
  EXPECT_EQ(display.StepCount(), 0);
  classes.SetReady();
  display.ShowBufferClasses("map", colour, classes);
  EXPECT_EQ(display.ShownWidth(), 2);
  EXPECT_EQ(PixelAt(display.Image(), 2, 0, 0), (std::array<int, 3>{127, 0, 0}));
}
