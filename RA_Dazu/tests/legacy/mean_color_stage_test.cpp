// Mean-colour matting: soft alpha across an uncertain band, hard-mask upsampling, border margin, prior.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/MeanColorStage.h"
#include "ue/UE_Config.h"

namespace {

// A colour picture with three interleaved bytes per pixel in the order b, g, r, and one label per
// pixel: 8 is foreground, 4 background, 2 uncertain. Both planes start at zero, which is none of
// these labels, so the tests set every pixel.
struct Planes {
  Planes(int w, int h) : width(w), height(h), rgb(3 * w * h), labels(w * h) {}
  void Set(int x, int y, uint8_t label, uint8_t b, uint8_t g, uint8_t r) {
    labels[y * width + x] = label;
    uint8_t* px = &rgb[3 * (y * width + x)];
    px[0] = b;
    px[1] = g;
    px[2] = r;
  }
  int width, height;
  std::vector<uint8_t> rgb, labels;
};

// With the colour history off, Run can be given null for the two data sets that the history test
// at the end supplies.
UE_Config WithoutHistory() {
  UE_Config c;
  c.color_history_enable = false;
  return c;
}

TEST(MeanColorStage, AlphaFallsAcrossAColourRampBand) {
  const UE_Config config = WithoutHistory();
  const int w = 64, h = 48;
  Planes p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x < 28) p.Set(x, y, 8, 200, 60, 40);
      else if (x >= 36) p.Set(x, y, 4, 40, 60, 200);
      else {
        // The band covers columns 28 to 35, so t goes from 0 to 140: blue falls from 200 to 60 and
        // red rises from 40 to 180. A further step of 20 would reach the background colour
        // exactly.
        const int t = (x - 28) * 20;  // the ramp from foreground to background colour
        p.Set(x, y, 2, uint8_t(200 - t), 60, uint8_t(40 + t));
      }
    }
  MeanColorStage stage(w, h, &config);
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(stage.Run(p.rgb, p.labels, nullptr, nullptr, nullptr), 0);
  ASSERT_GT(stage.freeCount, 0);
  // The band lies in columns 14 to 17 at half size. Three rows at the top and bottom are left out,
  // which keeps clear of the border margin, where uncertain pixels get zero.
  for (int r = 3; r < stage.halfHeight - 3; ++r) {
    const uint8_t* row = &stage.halfAlpha[r * stage.halfWidth];
    for (int c = 14; c < 17; ++c) EXPECT_GE(row[c], row[c + 1]) << r << "," << c;
    // Two thirds of 255 is 170 and one third is 85, so the ends of the band must be clearly
    // foreground and clearly background.
    EXPECT_GT(row[14], 170) << r;
    EXPECT_LT(row[17], 85) << r;
  }
}

TEST(MeanColorStage, WithoutUncertainPixelsTheMaskIsTheUpsampledHardMask) {
  const UE_Config config = WithoutHistory();
  for (auto [w, h] : {std::pair{40, 30}, std::pair{41, 31}, std::pair{5, 5}, std::pair{2, 2}}) {
    Planes p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.Set(x, y, x < w / 2 ? 8 : 4, 1, 2, 3);
    MeanColorStage stage(w, h, &config);
    stage.Run(p.rgb, p.labels, nullptr, nullptr, nullptr);
    EXPECT_EQ(stage.freeCount, 0);
    // Integer halves: a width of 41 gives 20 half columns, and a 2x2 picture gives a single half
    // pixel.
    const int hw = w / 2, hh = h / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t m = stage.mask[y * w + x];
        // The last half row and column have no further neighbour to blend with, so the mask is
        // zero from there on. For width 41 that is columns 38 to 40; for 2x2 it is the whole
        // picture.
        if (y >= 2 * (hh - 1) || x >= 2 * (hw - 1)) {
          ASSERT_EQ(m, 0) << w << "x" << h << " at " << x << "," << y;
          continue;
        }
        const int j = x / 2;
        const int a = stage.halfLabels[(y / 2) * hw + j] == 8 ? 255 : 0;
        const int right = stage.halfLabels[(y / 2) * hw + j + 1] == 8 ? 255 : 0;
        // Even columns take the half-size value, odd ones the mean with the right neighbour: at
        // width 40, column 19 lies between 255 and 0 and gets 127. The labels are the same in
        // every row, so blending between rows cannot change the result.
        ASSERT_EQ(m, x % 2 ? (a + right) / 2 : a) << w << "x" << h << " at " << x << "," << y;
      }
  }
  EXPECT_THROW(MeanColorStage(1, 5, &config), std::invalid_argument);
}

TEST(MeanColorStage, UncertainPixelInTheBorderMarginGetsZero) {
  const UE_Config config = WithoutHistory();
  const int w = 40, h = 30;
  Planes p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, 8, 90, 90, 90);
  p.Set(20, 4, 2, 90, 90, 90);   // half (2, 10): inside the margin of 2
  p.Set(20, 12, 2, 90, 90, 90);  // half (6, 10): free, surrounded by foreground
  MeanColorStage stage(w, h, &config);
  stage.Run(p.rgb, p.labels, nullptr, nullptr, nullptr);
  // Two pixels are labelled uncertain, but the one in the margin is not counted as free. It gets
  // zero even though everything around it is foreground.
  EXPECT_EQ(stage.freeCount, 1);
  EXPECT_EQ(stage.halfAlpha[2 * stage.halfWidth + 10], 0);
  EXPECT_GE(stage.halfAlpha[6 * stage.halfWidth + 10], 254);

  std::vector<uint8_t> shortLabels(w * h - 1);
  EXPECT_THROW(stage.Run(p.rgb, shortLabels, nullptr, nullptr, nullptr), std::invalid_argument);
}

TEST(MeanColorStage, PriorOnlyBelowTheMaximumDifference) {
  const UE_Config config;
  MeanColorStage stage(8, 8, &config);
  EXPECT_FLOAT_EQ(stage.ColorPrior(0), 20.0f);
  // At 39 the exponent is about -15.3 and the prior about 4.6e-6: tiny, but above zero, so the cut
  // at 40 is a real step.
  EXPECT_NEAR(stage.ColorPrior(39), 20.0f * std::exp(-100.0f * 39 / 255.0f), 1e-6);
  EXPECT_GT(stage.ColorPrior(39), 0.0f);
  EXPECT_EQ(stage.ColorPrior(40), 0.0f);
  EXPECT_EQ(stage.ColorPrior(300), 0.0f);
}

TEST(MeanColorStage, HistoryMeanPullsAMatchingFreePixelTowardsBackground) {
  const UE_Config config;  // colour history on
  const int w = 40, h = 30;
  Planes p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, 8, 90, 90, 90);
  p.Set(20, 12, 2, 90, 90, 90);
  DataFactoryPtr factory{CreateDataFactory()};
  factory->AddBuffer("colorhistory_mean", {w, h, 1003});
  UE_Data* set = factory->CreateData();
  UE_Buffer* mean = set->GetBuffer("colorhistory_mean");
  auto* bytes = static_cast<uint8_t*>(mean->DataNoWait());
  // Marked ready once for both rounds. The bytes are refilled before each Run on this same thread,
  // so no reader sees them half written.
  mean->SetReady();
  // A mean 14 above the picture in each channel differs by 42 in sum, past the limit of 40; 13
  // would give 39 and still count.
  for (auto [value, pulled] : {std::pair{90, true}, std::pair{90 + 14, false}}) {
    // Sum of channel differences 0: weight 20; 42: no prior.
    std::fill_n(bytes, 3 * w * h, uint8_t(value));
    // A new stage for each value, so nothing from the first round can influence the second.
    MeanColorStage stage(w, h, &config);
    stage.Run(p.rgb, p.labels, nullptr, set, set);
    const int alpha = stage.halfAlpha[6 * stage.halfWidth + 10];
    // Its surroundings are all foreground and would give about 255; only the match with the
    // history mean brings it below 250.
    if (pulled) EXPECT_LT(alpha, 250) << value;
    else EXPECT_GE(alpha, 254) << value;
  }
  set->Release();
}

}  // namespace
