// GrabCut colour models and the depth quality check: blending, black and white bins, periods, grids, slices, scores.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "SyntheticScene.h"
#include "legacy/ColorHistogram3D.h"
#include "legacy/DepthQualityCheck.h"
#include "legacy/GrabCutColorModels.h"
#include "ue/UE_Config.h"

namespace {

using depth_test::SyntheticScene;

// A rendered frame as the colour stage hands it over: BGR bytes and labels (person 8, rest 1).
struct RenderedFrame {
  // Three bytes per pixel, row after row without padding, so pixel j starts at 3 * j; labels holds
  // one byte for the same j.
  std::vector<uint8_t> color;
  std::vector<uint8_t> labels;
  int width, height;

  // The scene is copied as one block of w * h * 3 bytes, so its rows must lie back to back. The
  // copy also lets the frame outlive the local planes.
  RenderedFrame(int w, int h, float fx) : width(w), height(h) {
    const auto planes = SyntheticScene(w, h, fx).Render();
    color.assign(planes.bgr.data, planes.bgr.data + size_t(w) * h * 3);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) labels.push_back(planes.truth.at<int32_t>(r, c) == depth_test::kScenePerson ? 8 : 1);
  }
  // Rows r0 to r1 - 1 and columns c0 to c1 - 1 get colour and label together. Nothing is clipped,
  // so the caller must keep the rectangle inside the picture.
  void Paint(int r0, int r1, int c0, int c1, cv::Vec3b bgr, uint8_t label) {
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) {
        const size_t j = size_t(r) * width + c;
        std::copy(bgr.val, bgr.val + 3, &color[3 * j]);
        labels[j] = label;
      }
  }
};

// Blue goes into the lowest byte and red into the third, the order Lookup is given here: (200, 90,
// 40) becomes 0x285ac8.
uint32_t Packed(cv::Vec3b bgr) { return bgr[0] | bgr[1] << 8 | bgr[2] << 16; }

// Must be a colour that occurs on the person and shares its bin with no background pixel; the
// first test expects the background model to stay exactly at the floor there.
const cv::Vec3b kShirt(200, 90, 40);

}  // namespace

// With period 6 a frame teaches when its number leaves 1 after division by 6: frames 1 and 7
// change the model here, frames 0 and 2 do not.
TEST(GrabCutColorModels, GlobalPairLearnsOnFramesOneAfterAPeriodAndFadesWithoutSamples) {
  UE_Config cfg;  // global pair of 32 bins, period 6
  GrabCutColorModels models;
  RenderedFrame frame(64, 48, 60.0f);
  models.Init(frame.width, frame.height, &cfg);
  // The reference stays in use across the updates below, so Current() is asked again each time
  // instead of keeping its result.
  const ColorHistogram3D& fg = *models.GlobalForeground();
  models.Update(frame.color, frame.labels, 0);
  EXPECT_EQ(models.Lookup(0, 0, Packed(kShirt)).globalForeground, ColorHistogram3D::kFloor);

  models.Update(frame.color, frame.labels, 1);
  const ColorModelLikelihoods shirt = models.Lookup(30, 40, Packed(kShirt));
  EXPECT_GT(shirt.globalForeground, 0.01f);
  EXPECT_EQ(shirt.globalBackground, ColorHistogram3D::kFloor);
  EXPECT_GT(models.Lookup(0, 0, Packed({128, 128, 128})).globalBackground, 0.1f);
  // A copy, because frame 7 has to be compared with the values from before it.
  const std::vector<float> learned(fg.Current().begin(), fg.Current().end());

  // No foreground pixel at all: three quarters of the last model, never below the floor.
  std::vector<uint8_t> background(frame.labels.size(), 1);
  models.Update(frame.color, background, 2);  // not a learning frame
  EXPECT_TRUE(std::equal(learned.begin(), learned.end(), fg.Current().begin()));
  // With no foreground pixel there is no new share to blend in, and the old quarter is not made
  // up. A bin already at the floor would sink to three quarters of it, hence the max in the
  // comparison.
  models.Update(frame.color, background, 7);
  for (size_t k = 0; k < learned.size(); ++k)
    ASSERT_EQ(fg.Current()[k], std::max(ColorHistogram3D::kFloor, 0.75f * learned[k])) << k;

  models.Reset();
  EXPECT_EQ(models.Lookup(30, 40, Packed(kShirt)).globalForeground, ColorHistogram3D::kFloor);
}

TEST(ColorHistogram3D, AllWhiteBackgroundLowersTheWhiteBinWhileItsNeighboursGain) {
  UE_Config cfg;
  constexpr int n = 32;
  ColorHistogram3D h;
  h.Init(16, 8, n, &cfg);
  const std::vector<uint8_t> white(16 * 8 * 3, 255), labels(16 * 8, 1);
  // Region passes keep white: give the white bin a value to lose.
  h.UpdateRegion(white, labels, 5, 0, 8, 0, 16);
  // Each axis ends at index 31: 31 * 1024 + 31 * 32 + 31 = 32767, the last bin.
  const int32_t w = h.BinOf(255, 255, 255);
  EXPECT_EQ(w, n * n * n - 1);
  const float before = h.Current()[size_t(w)];
  // All 128 pixels fall into this one bin, so its share is 1 and the first blend adds a quarter of
  // it.
  EXPECT_NEAR(before, 0.25f, 1e-6f);
  const std::vector<float> previous(h.Current().begin(), h.Current().end());

  h.Update(white, labels, 5);
  // 0.75 * 0.25 = 0.1875: the white samples are dropped before the shares are formed, so this bin
  // only fades.
  EXPECT_EQ(h.Current()[size_t(w)], 0.75f * before);
  // Each pixel gives 5 to white (dropped) and 1 to each of three neighbours: a third each.
  for (const int32_t k : {w - 1, w - n, w - n * n}) {
    // These bins were still at the floor, so a third of the new quarter, about 0.083, must raise
    // them.
    EXPECT_GT(h.Current()[size_t(k)], previous[size_t(k)]) << k;
    EXPECT_NEAR(h.Current()[size_t(k)], 0.75f * previous[size_t(k)] + 0.25f / 3.0f, 1e-6f) << k;
  }
  EXPECT_EQ(h.Lookup(0xffffff), 0.75f * before);

  // Black is dropped the same way.
  const std::vector<uint8_t> black(16 * 8 * 3, 0);
  h.Update(black, labels, 5);
  // Bin 0 had received nothing before, so dropping the black samples leaves it exactly at the
  // floor.
  EXPECT_EQ(h.Lookup(0), ColorHistogram3D::kFloor);
  // Bin 1 is black's neighbour along the third colour axis. Previous() gives the model as it was
  // before this update, so the blend can be recomputed from it.
  EXPECT_NEAR(h.Current()[1], 0.25f / 3.0f + 0.75f * h.Previous()[1], 1e-6f);
}

TEST(ColorHistogram3D, IncrementalSlicesMatchTheFullPassOnAFrameWithoutBlackOrWhite) {
  UE_Config cfg;
  cfg.color_model_incremental = true;
  RenderedFrame frame(64, 48, 60.0f);
  ColorHistogram3D full, sliced;
  full.Init(frame.width, frame.height, 32, &cfg);
  sliced.Init(frame.width, frame.height, 32, &cfg);
  full.Update(frame.color, frame.labels, 5);
  // Six calls make one whole pass. Lookups must keep answering from the old model, here the floor,
  // until the sixth call has completed it.
  for (int s = 0; s < 6; ++s) {
    sliced.UpdateIncremental(frame.color, frame.labels, 5, 6);
    if (s < 5) {
      EXPECT_EQ(sliced.Lookup(Packed({128, 128, 128})), ColorHistogram3D::kFloor) << s;
    }
  }
  // Compared bit for bit: the slices together have to count each pixel once and be normalised as
  // one pass, not slice by slice.
  EXPECT_TRUE(std::equal(full.Current().begin(), full.Current().end(), sliced.Current().begin()));
  EXPECT_GT(sliced.Lookup(Packed({128, 128, 128})), 0.1f);
  EXPECT_THROW(sliced.UpdateIncremental(frame.color, frame.labels, 5, 0), std::invalid_argument);
}

TEST(ColorHistogram3D, BinCountsAndPictureSizes) {
  UE_Config cfg;
  ColorHistogram3D h;
  // One step outside either end of the accepted range; 1 and 256 themselves are used further down.
  for (const int n : {0, 257}) EXPECT_THROW(h.Init(4, 4, n, &cfg), std::invalid_argument) << n;
  EXPECT_THROW(h.Init(4, 4, 8, nullptr), std::invalid_argument);
  // Three bins of 85: 255 / 85 = 3 is kept in the last bin.
  h.Init(4, 4, 3, &cfg);
  // Index 2 on each axis: 2 * 9 + 2 * 3 + 2 = 26. The next line shows that the third argument
  // moves the index by single steps.
  EXPECT_EQ(h.BinOf(255, 255, 255), 26);
  EXPECT_EQ(h.BinOf(0, 0, 255), 2);
  const std::vector<uint8_t> white(4 * 4 * 3, 255), labels(4 * 4, 1);
  h.UpdateRegion(white, labels, 1, -5, 100, -5, 100);  // clipped to the picture
  EXPECT_NEAR(h.Lookup(0xffffff), 0.25f, 1e-6f);
  // At 1 bin, black and white share the bin and it has no neighbours; at 256 every byte value has
  // its own. Init must also forget the 0.25 learnt above, or the lookup would stay over the floor.
  for (const int n : {1, 256}) {
    h.Init(4, 4, n, &cfg);
    h.Update(white, labels, 1);
    EXPECT_EQ(h.Lookup(0xffffff), ColorHistogram3D::kFloor) << n;
  }
  const std::vector<float> before(h.Current().begin(), h.Current().end());
  // 47 of the 48 colour bytes, then 15 of the 16 labels. Both are refused before a bin changes, as
  // the comparison below confirms.
  EXPECT_THROW(h.Update(std::span(white).first(47), labels, 1), std::invalid_argument);
  EXPECT_THROW(h.Update(white, std::span(labels).first(15), 1), std::invalid_argument);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), h.Current().begin()));
}

TEST(GrabCutColorModels, DisabledModelsLookUpAsZero) {
  RenderedFrame frame(32, 24, 30.0f);
  UE_Config cfg;
  GrabCutColorModels models;
  models.Init(frame.width, frame.height, &cfg);
  models.UpdateFull(frame.color, frame.labels);
  // A pair that is switched off answers 0, while an enabled pair without samples answers kFloor;
  // the two halves of this test tell these apart.
  ColorModelLikelihoods l = models.Lookup(3, 3, Packed({128, 128, 128}));
  EXPECT_GT(l.globalBackground, 0.0f);
  EXPECT_EQ(l.regionalForeground, 0.0f);
  EXPECT_EQ(l.regionalBackground, 0.0f);

  cfg.color_model_global = false;
  cfg.color_model_regional = true;
  // Init runs again after the switches change, so that the models are set up for the other pair.
  models.Init(frame.width, frame.height, &cfg);
  models.UpdateFull(frame.color, frame.labels);
  l = models.Lookup(3, 3, Packed({128, 128, 128}));
  EXPECT_EQ(l.globalForeground, 0.0f);
  EXPECT_EQ(l.globalBackground, 0.0f);
  EXPECT_GT(l.regionalBackground, 0.1f);
  EXPECT_EQ(l.regionalForeground, ColorHistogram3D::kFloor);
}

TEST(GrabCutColorModels, AGridThatDoesNotDivideTheSizeStaysInRange) {
  RenderedFrame frame(320, 240, 285.0f);
  const cv::Vec3b orange(10, 200, 250);
  // Cells are 320 / 3 = 106 columns wide, so columns 318 and 319 are left over. The four painted
  // pixels lie there.
  frame.Paint(238, 240, 318, 320, orange, 8);  // beyond the third cell's 3 x 106 columns
  UE_Config cfg;
  cfg.color_model_regional = true;
  cfg.color_model_grid = 3;
  GrabCutColorModels models;
  models.Init(frame.width, frame.height, &cfg);
  EXPECT_EQ(models.RegionalForeground().size(), 9u);
  models.Update(frame.color, frame.labels, 1);
  // The remainder belongs to the last row and column of cells, for learning and for lookups.
  int cellForeground = 0;  // rows 160 .. 239, columns 212 .. 319
  for (int r = 160; r < 240; ++r)
    for (int c = 212; c < 320; ++c) cellForeground += frame.labels[size_t(r) * 320 + c] == 8;
  // Four of the cell's foreground pixels are orange, and the first blend takes a quarter of that
  // share. 319 / 106 is 3, so the lookup has to be held at cell 2.
  EXPECT_NEAR(models.Lookup(319, 239, Packed(orange)).regionalForeground, 0.25f * 4 / float(cellForeground), 1e-6f);
  EXPECT_EQ(models.Lookup(0, 0, Packed(orange)).regionalForeground, ColorHistogram3D::kFloor);
  for (const auto& [c, r] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {-1, -1}, {400, 300}})
    EXPECT_TRUE(std::isfinite(models.Lookup(c, r, Packed({128, 128, 128})).regionalBackground)) << c << "," << r;

  // 241 cells on 240 rows would leave cells of height 0.
  for (const int grid : {0, 241}) {
    cfg.color_model_grid = grid;
    EXPECT_THROW(models.Init(frame.width, frame.height, &cfg), std::invalid_argument) << grid;
  }
  cfg.color_model_grid = 3;
  cfg.color_model_period = 0;
  models.Init(frame.width, frame.height, &cfg);
  // Init accepts the period of 0; it is Update that refuses it.
  EXPECT_THROW(models.Update(frame.color, frame.labels, 1), std::invalid_argument);
}

TEST(DepthQualityCheck, ScoresNearAndInvalidPixelsInSinglePrecision) {
  UE_Config cfg;  // near below 600 mm weighs 0.6, invalid 0.4, at most 0.2 passes
  DepthQualityCheck check;
  check.Init(10, 10, &cfg);
  struct Case {
    int nearCount, invalidCount;
    bool passes;
  };
  // Of 100 pixels: 0.6 * 0.30 + 0.4 * 0.05 = 0.2 just passes and 0.6 * 0.35 = 0.21 fails; 0.4 *
  // 0.50 = 0.2 passes and 0.4 * 0.51 = 0.204 fails. The limit itself counts as passing, so
  // rounding matters.
  for (const Case& c : {Case{30, 5, true}, Case{35, 0, false}, Case{0, 50, true}, Case{0, 51, false}, Case{0, 0, true}}) {
    cv::Mat depth(10, 10, CV_16SC1, cv::Scalar(1500));
    int k = 0;
    // 1 and 599 are the two ends of the near range; below, 0 and a negative depth both count as
    // invalid. k runs on through both loops, so the groups never overlap.
    for (int i = 0; i < c.nearCount; ++i, ++k) depth.at<int16_t>(k / 10, k % 10) = int16_t(i % 2 ? 1 : 599);
    for (int i = 0; i < c.invalidCount; ++i, ++k) depth.at<int16_t>(k / 10, k % 10) = int16_t(i % 2 ? 0 : -7);
    EXPECT_EQ(check.Passes(depth), c.passes) << c.nearCount << " near, " << c.invalidCount << " invalid";
  }
  EXPECT_THROW(check.Passes(cv::Mat(10, 9, CV_16SC1, cv::Scalar(0))), std::invalid_argument);
  EXPECT_THROW(check.Passes(cv::Mat(10, 10, CV_16UC1, cv::Scalar(0))), std::invalid_argument);

  check.Init(0, 0, &cfg);
  // An empty picture has no pixels to take a share of and passes, although a default cv::Mat is
  // not of the 16-bit type demanded above.
  EXPECT_TRUE(check.Passes(cv::Mat()));
  EXPECT_THROW(check.Init(-1, 4, &cfg), std::invalid_argument);
  EXPECT_THROW(check.Init(4, 4, nullptr), std::invalid_argument);
}
