// Intensity histogram: identical frames, the divergence from a uniform start, bin counts that do not divide 256.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legacy/IntensityHistogram.h"
#include "ue/UE_Config.h"

TEST(IntensityHistogram, IdenticalFramesScoreOneAndTheFirstIsMeasuredAgainstUniform) {
  UE_Config cfg;  // 8 bins, scale 10
  IntensityHistogram h;
  h.Init(4, 2, &cfg);
  EXPECT_EQ(h.Similarity(), 1.0f);
  const std::vector<uint8_t> black(4 * 2 * 3, 0);
  // One full bin against 1/8 each, seven empty bins counted as 1e-7.
  const double kl = std::log(8.0) + 7 * 1e-7 * std::log(1e-7 * 8);
  EXPECT_NEAR(h.LightingSimilarity(black), std::exp(-10 * kl), 1e-12);
  EXPECT_EQ(h.LightingSimilarity(black), 1.0f);
  EXPECT_EQ(h.Similarity(), 1.0f);

  std::vector<uint8_t> mixed = black;
  for (size_t i = 0; i < 12; ++i) mixed[i] = 200;  // half the pixels bright
  EXPECT_LT(h.LightingSimilarity(mixed), 0.1f);
  EXPECT_EQ(h.LightingSimilarity(mixed), 1.0f);
}

TEST(IntensityHistogram, BinCounts) {
  UE_Config cfg;
  IntensityHistogram h;
  for (int bins : {0, 257, -3}) {
    cfg.intensity_histogram_bins = bins;
    EXPECT_THROW(h.Init(2, 2, &cfg), std::invalid_argument) << bins;
  }
  // Seven bins are 36 wide: white (765 / 108 = 7) is kept in the last bin.
  cfg.intensity_histogram_bins = 7;
  h.Init(2, 2, &cfg);
  const std::vector<uint8_t> white(2 * 2 * 3, 255);
  const double kl = std::log(7.0) + 6 * 1e-7 * std::log(1e-7 * 7);
  EXPECT_NEAR(h.LightingSimilarity(white), std::exp(-10 * kl), 1e-12);
  EXPECT_EQ(h.LightingSimilarity(white), 1.0f);
  for (int bins : {1, 256}) {
    cfg.intensity_histogram_bins = bins;
    h.Init(2, 2, &cfg);
    EXPECT_EQ(h.BinCount(), bins);
    h.LightingSimilarity(white);
    EXPECT_EQ(h.LightingSimilarity(white), 1.0f);
  }
}

TEST(IntensityHistogram, PictureSizes) {
  UE_Config cfg;
  IntensityHistogram h;
  h.Init(0, 0, &cfg);
  EXPECT_EQ(h.LightingSimilarity({}), 1.0f);  // no pixels: nothing to compare
  EXPECT_THROW(h.Init(-1, 2, &cfg), std::invalid_argument);
  EXPECT_THROW(h.Init(2, 2, nullptr), std::invalid_argument);
  h.Init(2, 2, &cfg);
  const std::vector<uint8_t> shortPicture(11, 0);
  EXPECT_THROW(h.LightingSimilarity(shortPicture), std::invalid_argument);
  EXPECT_EQ(h.Similarity(), 1.0f);
}
