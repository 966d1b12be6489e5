// Border colour check: threshold, reference colour, untouched frame edges, odd full sizes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdexcept>
#include <vector>

#include "legacy/EdgeColorCheck.h"
#include "ue/UE_Config.h"

namespace {

// Full = processing size (no crop, no downscale): alpha 255 left of column 10, so column 9 is
// the border; foreground (label 8, colour 100) left of it.
struct Scene {
  static constexpr int kW = 20, kH = 10;
  // The planes already have their sizes from the member initialisers when this body runs; it only
  // fills them.
  Scene() {
    // With both switched off, a pixel has the same coordinates in the colour plane and in the
    // processing planes, so tests can use one index for all.
    config.crop_enable = false;
    config.downscale_enable = false;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int p = y * kW + x;
        alphaIn[p] = x < 10 ? 255 : 0;
        post[p] = x < 10 ? 8 : 4;
        for (int k = 0; k < 3; ++k) rgb[3 * p + k] = x < 10 ? 100 : 0;
      }
    // The outputs start as copies of the inputs, so whatever differs after Run was written by the
    // check. The copy must follow the loop.
    alphaOut = alphaIn;
    colour = rgb;
  }
  // Builds a new checker for each run; it works in place on colour and alphaOut.
  void Run() {
    EdgeColorCheck check(kW, kH, kW, kH, &config);
    check.Run(colour, rgb, pre, post, alphaIn, alphaOut);
  }
  uint8_t* Pixel(int x, int y) { return &colour[3 * (y * kW + x)]; }
  UE_Config config;
  std::vector<uint8_t> alphaIn = std::vector<uint8_t>(kW * kH);
  std::vector<uint8_t> alphaOut;
  // Label 2 before the cut makes the border pixels uncertain, the state in which they may be
  // corrected.
  std::vector<uint8_t> pre = std::vector<uint8_t>(kW * kH, 2);
  std::vector<uint8_t> post = std::vector<uint8_t>(kW * kH);
  std::vector<uint8_t> rgb = std::vector<uint8_t>(3 * kW * kH);
  std::vector<uint8_t> colour;
};

TEST(EdgeColorCheck, ReplacesChannelsBeyond80WithTheForegroundMean) {
  Scene s;
  // The reference is the foreground colour 100, so 180 is exactly at the limit and 181 is the
  // first value beyond it.
  s.Pixel(9, 2)[0] = 180;  // difference 80: kept
  s.Pixel(9, 3)[1] = 181;  // 81: replaced
  s.Pixel(9, 0)[0] = 250;  // first row: never corrected
  s.Pixel(9, 9)[0] = 250;  // last row
  s.Pixel(5, 4)[2] = 250;  // not on the border
  // Label 8 before the cut exempts the pixel, though its value of 250 is far beyond the limit.
  s.pre[5 * Scene::kW + 9] = 8;  // certain before the cut: skipped
  s.Pixel(9, 5)[0] = 250;
  s.Run();
  EXPECT_EQ(s.Pixel(9, 2)[0], 180);
  EXPECT_EQ(s.alphaOut[2 * Scene::kW + 9], 255);
  EXPECT_EQ(s.Pixel(9, 3)[1], 100);
  // This channel was 100 from the start and equals the reference, so it looks the same whether or
  // not it was replaced.
  EXPECT_EQ(s.Pixel(9, 3)[0], 100);
  // A corrected pixel gets alpha 100; the kept one above stays at 255.
  EXPECT_EQ(s.alphaOut[3 * Scene::kW + 9], 100);
  EXPECT_EQ(s.Pixel(9, 0)[0], 250);
  EXPECT_EQ(s.Pixel(9, 9)[0], 250);
  EXPECT_EQ(s.Pixel(5, 4)[2], 250);
  EXPECT_EQ(s.Pixel(9, 5)[0], 250);
  int corrected = 0;
  // The input alpha is only 0 or 255, so counting 100s counts corrections and catches any at a
  // place not listed above.
  for (uint8_t a : s.alphaOut) corrected += a == 100;
  EXPECT_EQ(corrected, 1);
}

TEST(EdgeColorCheck, WithoutForegroundComparesWithGrey) {
  Scene s;
  // Without a label 8 there is no foreground to average, and the reference becomes 128.
  std::fill(s.post.begin(), s.post.end(), 4);
  s.Pixel(9, 2)[0] = 208;  // 80 from 128
  s.Pixel(9, 4)[2] = 209;
  s.Run();
  EXPECT_EQ(s.Pixel(9, 2)[0], 208);
  EXPECT_EQ(s.Pixel(9, 2)[1], 100);  // 28 from grey
  // 209 - 128 = 81 is over the limit, so the channel is set to 128 itself. The other border
  // pixels, at 100, differ by only 28 and stay.
  EXPECT_EQ(s.Pixel(9, 4)[2], 128);
  EXPECT_EQ(s.alphaOut[4 * Scene::kW + 9], 100);
}

TEST(EdgeColorCheck, OddFullSizeWithDefaultMarginsStaysInsideThePlanes) {
  UE_Config config;  // crop 24/24/40/40, shift 1
  // The margins take 48 columns and 80 rows: (641 - 48) >> 1 = 296 and (481 - 80) >> 1 = 200. Both
  // differences are odd, so the shift drops one column and one row.
  const int fw = 641, fh = 481, w = (fw - 48) >> 1, h = (fh - 80) >> 1;
  cv::RNG rng(7);
  std::vector<uint8_t> colour(3 * fw * fh), rgb(3 * w * h), pre(w * h, 2), post(w * h), alphaIn(fw * fh);
  // The cv::Mat wraps the vector's memory without a copy, so the random bytes land in colour
  // itself; the same goes for rgb below.
  rng.fill(cv::Mat(1, int(colour.size()), CV_8U, colour.data()), cv::RNG::UNIFORM, 0, 256);
  rng.fill(cv::Mat(1, int(rgb.size()), CV_8U, rgb.data()), cv::RNG::UNIFORM, 0, 256);
  for (int i = 0; i < w * h; ++i) post[i] = (i % 3) ? 8 : 4;
  // Squares of 3 x 3 pixels with alternating alpha put borders all over the plane, near its edges
  // too.
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) alphaIn[y * fw + x] = ((x / 3 + y / 3) % 2) ? 255 : 0;
  std::vector<uint8_t> alphaOut = alphaIn;
  EdgeColorCheck check(w, h, fw, fh, &config);
  check.Run(colour, rgb, pre, post, alphaIn, alphaOut);
  // Every correction lies on the alpha border of the real 641-wide plane.
  int corrected = 0;
  // Leaves out the outermost rows and columns, so each pixel passed to IsBorderPixel has all its
  // neighbours.
  for (int y = 1; y < fh - 1; ++y)
    for (int x = 1; x < fw - 1; ++x) {
      if (alphaOut[y * fw + x] != 100) continue;
      ++corrected;
      ASSERT_TRUE(check.IsBorderPixel(x, y, alphaIn.data())) << x << "," << y;
    }
  // Without at least one correction the loop above would pass without having tested anything.
  EXPECT_GT(corrected, 0);

  std::vector<uint8_t> shortAlpha(fw * fh - 1);
  EXPECT_THROW(check.Run(colour, rgb, pre, post, shortAlpha, alphaOut), std::invalid_argument);
  // The processing size has to agree with the full size and the config; one column more is refused
  // at construction.
  EXPECT_THROW(EdgeColorCheck(w + 1, h, fw, fh, &config), std::invalid_argument);
}

}  // namespace
