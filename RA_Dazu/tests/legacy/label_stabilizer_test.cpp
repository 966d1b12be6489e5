// Colour-stage label stabilizer: which flipped pixels get their previous label back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "legacy/LabelStabilizer.h"
#include "ue/UE_Config.h"

namespace {

constexpr int W = 6, H = 6;
constexpr uint8_t kBg = 4, kUncertain = 2, kFg = 8;

struct Case {
  const char* name;
  int x, y;             // the flipped pixel
  uint8_t before, after;
  uint8_t region;       // its label before the cut
  int colourChange;     // sum over the channels
  int fgLeft;           // columns < fgLeft are foreground around it (the rest background)
  bool restored;
};

}  // namespace

TEST(LabelStabilizer, RestoresOnlyUncertainBorderPixelsThatKeptTheirColour) {
  const Case cases[] = {
      // 4 x 4 window rows/columns 1..4 around (3, 3): columns 1..2 foreground make it mixed.
      {"mixed window", 3, 3, kFg, kBg, kUncertain, 19, 3, true},
      {"colour change at the limit", 3, 3, kFg, kBg, kUncertain, 20, 3, false},
      {"decided before the cut", 3, 3, kFg, kBg, kBg, 0, 3, false},
      {"solid foreground window", 3, 3, kBg, kFg, kUncertain, 19, W, false},
      {"window without foreground", 3, 3, kFg, kBg, kUncertain, 19, 0, false},
      // The window reaches up-left only: foreground in columns 0 only lies outside it.
      {"foreground two columns up-left", 2, 2, kFg, kBg, kUncertain, 0, 1, true},
      {"foreground just outside up-left", 3, 3, kFg, kBg, kUncertain, 0, 1, false},
      // Top-left corner: the window is 2 x 2, all foreground once the pixel is.
      {"corner, clipped solid", 0, 0, kBg, kFg, kUncertain, 0, W, false},
      {"corner, clipped mixed", 0, 0, kFg, kBg, kUncertain, 0, W, true},
      // Bottom-right corner: rows/columns 3..5, mixed by column 3.
      {"bottom-right, clipped mixed", 5, 5, kFg, kBg, kUncertain, 0, 4, true},
      {"bottom-right, clipped solid", 5, 5, kBg, kFg, kUncertain, 0, W, false},
  };
  UE_Config cfg;  // radius 1, colour difference 20
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelStabilizer s(W, H, &cfg);
    std::vector<uint8_t> labels(W * H), colour(W * H * 3, 100), region(W * H, kBg);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) labels[size_t(y * W + x)] = x < c.fgLeft ? kFg : kBg;
    const size_t i = size_t(c.y * W + c.x);
    labels[i] = c.before;
    s.SetRegionLabels(region);
    s.Stabilize(colour, labels);  // first call only stores
    EXPECT_TRUE(s.HasPrevious());
    EXPECT_EQ(labels[i], c.before);

    labels[i] = c.after;
    region[i] = c.region;
    colour[3 * i] = uint8_t(100 + c.colourChange / 2);
    colour[3 * i + 2] = uint8_t(100 - (c.colourChange - c.colourChange / 2));
    s.SetRegionLabels(region);
    const std::vector<uint8_t> others = labels;
    s.Stabilize(colour, labels);
    EXPECT_EQ(labels[i], c.restored ? c.before : c.after);
    for (size_t k = 0; k < labels.size(); ++k)
      if (k != i) {
        EXPECT_EQ(labels[k], others[k]) << k;
      }
  }
}

TEST(LabelStabilizer, RestoredLabelsAreTheNextPrevious) {
  UE_Config cfg;
  LabelStabilizer s(W, H, &cfg);
  std::vector<uint8_t> labels(W * H, kBg), colour(W * H * 3, 50), region(W * H, kUncertain);
  for (int y = 0; y < H; ++y) labels[size_t(y * W)] = kFg;
  s.SetRegionLabels(region);
  s.Stabilize(colour, labels);
  labels[1] = kFg;  // flips and is restored
  s.Stabilize(colour, labels);
  ASSERT_EQ(labels[1], kBg);
  labels[1] = kFg;  // flips again against the restored label
  s.Stabilize(colour, labels);
  EXPECT_EQ(labels[1], kBg);
}

TEST(LabelStabilizer, RefusesBadSizes) {
  UE_Config cfg;
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {1 << 16, 1 << 15}})
    EXPECT_THROW(LabelStabilizer(w, h, &cfg), std::invalid_argument);
  EXPECT_THROW(LabelStabilizer(2, 2, nullptr), std::invalid_argument);

  LabelStabilizer s(W, H, &cfg);
  std::vector<uint8_t> labels(W * H, kBg), colour(W * H * 3, 0);
  std::vector<uint8_t> shortLabels(W * (H - 1), kBg), shortColour(W * (H - 1) * 3, 0);
  EXPECT_THROW(s.SetRegionLabels(shortLabels), std::invalid_argument);
  EXPECT_THROW(s.Stabilize(shortColour, labels), std::invalid_argument);
  EXPECT_THROW(s.Stabilize(colour, shortLabels), std::invalid_argument);
  EXPECT_FALSE(s.HasPrevious());
  // Without region labels for the frame nothing is restored.
  s.Stabilize(colour, labels);
  labels[7] = kFg;
  s.Stabilize(colour, labels);
  EXPECT_EQ(labels[7], kFg);
}
