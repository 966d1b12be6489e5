// Colour-stage edge history: learning, matching, forgetting in the foreground, strong-edge loss.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "legacy/EdgeHistory.h"
#include "ue/UE_Config.h"

namespace {

constexpr uint8_t kBg = 1, kCutBg = 4, kUncertain = 2, kFg = 8;

struct EdgeFrame {
  EdgeFrame(int w, int h, uint8_t label)
      : w(w), colour(size_t(w) * size_t(h) * 3, 0), labels(size_t(w) * size_t(h), label) {}
  // Grey level g on all three channels: neighbouring differences are 3 x |g - g'|.
  void Grey(int x, int y, uint8_t g) {
    for (int c = 0; c < 3; ++c) colour[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = g;
  }
  int w;
  std::vector<uint8_t> colour, labels;
};

}  // namespace

TEST(EdgeHistory, FirstBackgroundUpdateLearnsEveryInnerEdge) {
  UE_Config cfg;
  constexpr int W = 4, H = 3;
  EdgeHistory h(W, H, &cfg);
  EdgeFrame f(W, H, kBg);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f.Grey(x, y, uint8_t(10 * x + 40 * y));
  f.labels[0] = kCutBg;  // both background codes count
  h.Update(f.colour, f.labels);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = y * W + x;
      const EdgeHistoryEntry left = h.LeftEntry(i), up = h.UpEntry(i);
      EXPECT_EQ(left.valid, x > 0 ? 1 : 0) << i;
      EXPECT_EQ(up.valid, y > 0 ? 1 : 0) << i;
      if (x > 0) {
        EXPECT_EQ(left.value, 30);
        EXPECT_EQ(left.confidence, 1.0f);
      }
      if (y > 0) {
        EXPECT_EQ(up.value, 120);
        EXPECT_EQ(up.confidence, 1.0f);
      }
    }
}

TEST(EdgeHistory, MatchingMismatchingAndMixedEdges) {
  UE_Config cfg;  // difference 30, step 0.05
  EdgeHistory h(2, 1, &cfg);
  EdgeFrame f(2, 1, kBg);
  h.Update(f.colour, f.labels);  // learns 0
  ASSERT_EQ(h.LeftEntry(1).confidence, 1.0f);

  // Exactly 30 apart is another edge; the value follows by a quarter, rounded down.
  f.Grey(1, 0, 10);  // difference 30
  h.Update(f.colour, f.labels);
  EXPECT_FLOAT_EQ(h.LeftEntry(1).confidence, 0.95f);
  EXPECT_EQ(h.LeftEntry(1).value, 7);
  // 29 from 7 matches: the confidence rises back, capped at 1.
  f.Grey(1, 0, 12);  // difference 36
  h.Update(f.colour, f.labels);
  EXPECT_EQ(h.LeftEntry(1).confidence, 1.0f);
  EXPECT_EQ(h.LeftEntry(1).value, (36 + 21) / 4);

  // A background pixel beside an uncertain or foreground one, and uncertain pixels, change nothing.
  const EdgeHistoryEntry kept = h.LeftEntry(1);
  for (auto [a, b] : {std::pair{kBg, kUncertain}, {kBg, kFg}, {kUncertain, kBg}, {kFg, kBg}, {kUncertain, kUncertain}}) {
    f.labels = {a, b};
    f.Grey(1, 0, 200);
    h.Update(f.colour, f.labels);
    EXPECT_EQ(h.LeftEntry(1).value, kept.value);
    EXPECT_EQ(h.LeftEntry(1).confidence, kept.confidence);
    EXPECT_EQ(h.LeftEntry(1).valid, 1);
  }
}

TEST(EdgeHistory, TwentyMismatchesTakeConfidenceToZero) {
  UE_Config cfg;
  EdgeHistory h(2, 1, &cfg);
  EdgeFrame f(2, 1, kBg);
  h.Update(f.colour, f.labels);
  // Alternating black and white stays far from the value, which follows half-way.
  for (int k = 1; k <= 20; ++k) {
    f.Grey(1, 0, k % 2 ? 255 : 0);
    h.Update(f.colour, f.labels);
    if (k == 19) {
      EXPECT_GT(h.LeftEntry(1).confidence, 0.0f);
    }
  }
  EXPECT_EQ(h.LeftEntry(1).confidence, 0.0f);
  f.Grey(1, 0, 255);
  h.Update(f.colour, f.labels);
  EXPECT_EQ(h.LeftEntry(1).confidence, 0.0f);  // never below 0
  EXPECT_EQ(h.LeftEntry(1).valid, 1);
}

TEST(EdgeHistory, ForegroundForgetsMatchingEdges) {
  UE_Config cfg;
  cfg.edge_history_confidence_step = 0.5f;
  EdgeHistory h(1, 2, &cfg);
  EdgeFrame f(1, 2, kBg);
  f.Grey(0, 1, 20);  // upper difference 60
  h.Update(f.colour, f.labels);
  ASSERT_EQ(h.UpEntry(1).value, 60);

  f.labels = {kFg, kFg};
  f.Grey(0, 1, 100);  // 300: not this edge, kept
  h.Update(f.colour, f.labels);
  EXPECT_EQ(h.UpEntry(1).confidence, 1.0f);
  f.Grey(0, 1, 25);  // 75: matches
  h.Update(f.colour, f.labels);
  EXPECT_EQ(h.UpEntry(1).confidence, 0.5f);
  EXPECT_EQ(h.UpEntry(1).value, 60);
  h.Update(f.colour, f.labels);
  EXPECT_EQ(h.UpEntry(1).confidence, 0.0f);
  EXPECT_EQ(h.UpEntry(1).valid, 1);
  h.Update(f.colour, f.labels);  // a match at 0 clears it
  const EdgeHistoryEntry cleared = h.UpEntry(1);
  EXPECT_EQ(cleared.valid, 0);
  EXPECT_EQ(cleared.value, 0);
  EXPECT_EQ(cleared.confidence, 0.0f);
}

namespace {

// 21 x 21 black/grey checkerboard (differences of 60 everywhere) learnt over background, then 100
// pixels at odd rows and columns counted as strong edges.
struct StrongScene {
  static constexpr int W = 21;
  StrongScene() : h(W, W, &cfg), f(W, W, kBg) {
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) f.Grey(x, y, (x + y) % 2 ? 20 : 0);
    h.Update(f.colour, f.labels);
    std::vector<uint8_t> labels(size_t(W * W), kUncertain);
    for (int y = 1; y < W; y += 2)
      for (int x = 1; x < W; x += 2) labels[size_t(y * W + x)] = kBg;
    const auto [lost, share] = h.UpdateStrongEdges(labels);
    EXPECT_FALSE(lost);
    EXPECT_EQ(share, 0.0f);
    EXPECT_EQ(h.StrongCount(), 100);
  }
  // Flattens the colours around the first n strong pixels until their edges sum to 48; returns
  // the labels used (background only there).
  std::vector<uint8_t> Flatten(int n) {
    EdgeFrame flat(W, W, kUncertain);
    for (int k = 0; k < n; ++k) {
      const int y = 1 + 2 * (k / 10), x = 1 + 2 * (k % 10);
      for (int i : {y * W + x, y * W + x - 1, (y - 1) * W + x}) flat.labels[size_t(i)] = kBg;
    }
    for (int k = 0; k < 3; ++k) h.Update(flat.colour, flat.labels);  // 60 -> 45 -> 33 -> 24
    return flat.labels;
  }
  std::pair<bool, float> Lose(int n) { return h.UpdateStrongEdges(Flatten(n)); }
  UE_Config cfg;
  EdgeHistory h;
  EdgeFrame f;
};

}  // namespace

TEST(EdgeHistory, StrongEdgeLoss) {
  {
    UE_Config cfg;
    EdgeHistory fresh(3, 3, &cfg);
    EXPECT_EQ(fresh.UpdateStrongEdges(std::vector<uint8_t>(9, kBg)), std::make_pair(false, 0.0f));
  }
  struct Case {
    int lost;
    bool reported;
  };
  for (const Case c : {Case{11, true}, Case{10, false}}) {
    StrongScene s;
    const auto [reported, share] = s.Lose(c.lost);
    EXPECT_EQ(reported, c.reported) << c.lost;
    EXPECT_FLOAT_EQ(share, c.lost / 100.0f);
  }
}

TEST(EdgeHistory, StrongEdgeUnderForegroundKeepsItsFlag) {
  StrongScene s;
  const int pos = 1 * StrongScene::W + 1;
  std::vector<uint8_t> labels = s.Flatten(1);
  ASSERT_EQ(s.h.LeftEntry(pos).value + s.h.UpEntry(pos).value, 48);
  labels[size_t(pos)] = kFg;
  EXPECT_EQ(s.h.UpdateStrongEdges(labels), std::make_pair(false, 0.0f));
  EXPECT_TRUE(s.h.IsStrongEdge(pos));
  EXPECT_EQ(s.h.StrongCount(), 100);
  labels[size_t(pos)] = kBg;  // background again: now it is lost
  EXPECT_EQ(s.h.UpdateStrongEdges(labels), std::make_pair(false, 0.01f));
  EXPECT_FALSE(s.h.IsStrongEdge(pos));
  s.h.Reset();
  EXPECT_EQ(s.h.StrongCount(), 0);
  EXPECT_EQ(s.h.LeftEntry(pos + 1).valid, 0);
}

TEST(EdgeHistory, RefusesBadSizes) {
  UE_Config cfg;
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-2, 2}, {1 << 16, 1 << 15}})
    EXPECT_THROW(EdgeHistory(w, h, &cfg), std::invalid_argument);
  EXPECT_THROW(EdgeHistory(2, 2, nullptr), std::invalid_argument);

  constexpr int W = 6, H = 4;
  EdgeHistory h(W, H, &cfg);
  const std::vector<uint8_t> colour(W * H * 3, 0), labels(W * H, kBg);
  const std::vector<uint8_t> shortColour(W * (H - 1) * 3, 0), shortLabels(W * (H - 1), kBg);
  EXPECT_THROW(h.Update(shortColour, labels), std::invalid_argument);
  EXPECT_THROW(h.Update(colour, shortLabels), std::invalid_argument);
  EXPECT_THROW(h.Update(std::span(colour).first(colour.size() - 1), labels), std::invalid_argument);
  EXPECT_THROW(h.UpdateStrongEdges(shortLabels), std::invalid_argument);
  EXPECT_EQ(h.LeftEntry(W * H - 1).valid, 0);  // nothing was learnt
  EXPECT_THROW(h.UpEntry(W * H), std::out_of_range);
  EXPECT_THROW(h.LeftEntry(-1), std::out_of_range);
}
