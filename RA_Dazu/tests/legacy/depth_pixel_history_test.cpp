// Depth pixel history: becoming stable, confidence steps, tolerance edge, decay, user pixels, clearing near a label.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "legacy/DepthPixelHistory.h"
#include "ue/UE_Config.h"

namespace {

struct OnePixel {
  UE_Config cfg;
  DepthPixelHistory h;
  OnePixel() { h.Init(1, 1, &cfg); }
  void Frame(int depth, int32_t label) {
    cv::Mat d(1, 1, CV_16SC1, cv::Scalar(depth));
    const int32_t l[1] = {label};
    h.Update(d, l);
  }
  float Confidence() const { return h.Confidence()[0]; }
  bool Stable() const { return h.Stable()[0] == 1; }
  int StableDepth() const { return h.StableDepth()[0]; }
};

}  // namespace

TEST(DepthPixelHistory, BecomesStableAfterTwoAgreeingFramesThenGainsConfidence) {
  OnePixel p;
  p.Frame(1000, 0);  // first frame: only stores the depth
  EXPECT_EQ(p.h.Valid()[0], 1);
  EXPECT_EQ(p.h.Depth()[0], 1000);
  p.Frame(1000, 1);
  EXPECT_FALSE(p.Stable());
  p.Frame(1000, 0);
  ASSERT_TRUE(p.Stable());
  EXPECT_FLOAT_EQ(p.Confidence(), 0.25f);
  EXPECT_EQ(p.StableDepth(), 1000);
  for (int f = 1; f <= 15; ++f) {
    p.Frame(1000, 0);
    EXPECT_NEAR(p.Confidence(), 0.25f + 0.05f * f, 1e-5) << f;
  }
  p.Frame(1000, 0);
  EXPECT_EQ(p.Confidence(), 1.0f);
  EXPECT_EQ(p.h.Count()[0], 18u);
}

TEST(DepthPixelHistory, DifferenceEqualToTheToleranceDisagrees) {
  for (const auto& [depth, agrees] : {std::pair{1049, true}, {951, true}, {1050, false}, {950, false}}) {
    OnePixel p;
    for (int f = 0; f < 4; ++f) p.Frame(1000, 0);  // stable, confidence 0.30, count 3
    p.Frame(depth, 0);
    EXPECT_EQ(p.h.Count()[0], agrees ? 4u : 0u) << depth;
    EXPECT_NEAR(p.Confidence(), agrees ? 0.35f : 0.25f, 1e-5) << depth;
    // Either way the running average blends in a quarter of the new depth.
    EXPECT_EQ(p.h.Depth()[0], (depth + 3000) >> 2) << depth;
    EXPECT_EQ(p.StableDepth(), 1000) << depth;
  }
}

TEST(DepthPixelHistory, DecaysToZeroThenDropsTheStableDepth) {
  OnePixel p;
  for (int f = 0; f < 3; ++f) p.Frame(1000, 0);  // confidence 0.25
  // 0.05 a frame; float steps from 0.25 leave a residue of a few 1e-9 for one more frame.
  float last = p.Confidence();
  int frames = 0;
  while (p.Confidence() > 0.0f && frames < 10) {
    p.Frame(0, -1);
    ++frames;
    EXPECT_NEAR(last - p.Confidence(), frames <= 5 ? 0.05f : 0.0f, 1e-5) << frames;
    last = p.Confidence();
    EXPECT_TRUE(p.Stable());
    EXPECT_EQ(p.StableDepth(), 1000);
  }
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 6);
  p.Frame(0, -1);
  EXPECT_FALSE(p.Stable());
  EXPECT_EQ(p.StableDepth(), 0);
  EXPECT_EQ(p.h.Valid()[0], 1);  // the average stays; only the stable state is gone
  EXPECT_EQ(p.h.Depth()[0], 1000);
}

TEST(DepthPixelHistory, UserPixelsDecayOnlyAtOrBehindTheRememberedDepth) {
  const struct {
    int depth;
    bool decays;
  } rows[] = {{950, false}, {900, false}, {951, true}, {1000, true}, {1400, true}};
  for (const auto& r : rows) {
    OnePixel p;
    for (int f = 0; f < 4; ++f) p.Frame(1000, 0);  // confidence 0.30, count 3
    p.Frame(r.depth, 2);
    EXPECT_NEAR(p.Confidence(), r.decays ? 0.25f : 0.30f, 1e-5) << r.depth;
    EXPECT_EQ(p.h.Count()[0], r.decays ? 0u : 3u) << r.depth;
    EXPECT_EQ(p.h.Depth()[0], 1000) << r.depth;  // never blended
  }
  // Labels below -1 change nothing.
  OnePixel p;
  for (int f = 0; f < 4; ++f) p.Frame(1000, 0);
  p.Frame(0, -2);
  EXPECT_EQ(p.h.Count()[0], 3u);
}

TEST(DepthPixelHistory, ClearNearLabelWindow) {
  UE_Config cfg;  // radius 5
  constexpr int W = 14, H = 12;
  const cv::Mat stable(H, W, CV_16SC1, cv::Scalar(1000));
  std::vector<int32_t> zeros(W * H, 0);
  auto learned = [&] {
    auto h = std::make_unique<DepthPixelHistory>();
    h->Init(W, H, &cfg);
    for (int f = 0; f < 3; ++f) h->Update(stable, zeros);
    return h;
  };
  std::vector<int32_t> labels(W * H, 0);
  labels[6 * W + 7] = 3;  // (y 6, x 7)
  cv::Mat d = stable.clone();

  auto h = learned();
  h->ClearNearLabel(d, labels, 3, 0, H, 0, W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inside = y >= 1 && y < 11 && x >= 2 && x < 12;  // y - 5 .. y + 4, x - 5 .. x + 4
      EXPECT_EQ(h->Stable()[y * W + x], inside ? 0 : 1) << y << "," << x;
      EXPECT_EQ(h->Valid()[y * W + x], inside ? 0 : 1) << y << "," << x;
    }

  // A labelled pixel well in front of the stable depth clears nothing; one behind it does.
  for (const auto& [depth, clears] : {std::pair{950, false}, {951, true}, {3000, true}}) {
    h = learned();
    d.at<int16_t>(6, 7) = int16_t(depth);
    h->ClearNearLabel(d, labels, 3, 0, H, 0, W);
    EXPECT_EQ(h->Stable()[6 * W + 7], clears ? 0 : 1) << depth;
  }

  // The window leaves out its end row and column; a window past the picture is refused.
  h = learned();
  h->ClearNearLabel(d, labels, 3, 0, 6, 0, W);
  h->ClearNearLabel(d, labels, 3, 0, H, 0, 7);
  EXPECT_EQ(h->Stable()[6 * W + 7], 1);
  EXPECT_THROW(h->ClearNearLabel(d, labels, 3, 0, H + 1, 0, W), std::invalid_argument);
  EXPECT_THROW(h->ClearNearLabel(d, labels, 3, -1, H, 0, W), std::invalid_argument);
}

TEST(DepthPixelHistory, RefusesBadSizesBeforeWriting) {
  UE_Config cfg;
  DepthPixelHistory h;
  EXPECT_THROW(h.Init(0, 1, &cfg), std::invalid_argument);
  EXPECT_THROW(h.Init(1, 1, nullptr), std::invalid_argument);
  h.Init(4, 2, &cfg);
  std::vector<int32_t> labels(8, 0);
  EXPECT_THROW(h.Update(cv::Mat(2, 3, CV_16SC1, cv::Scalar(1000)), labels), std::invalid_argument);
  EXPECT_THROW(h.Update(cv::Mat(2, 4, CV_32SC1, cv::Scalar(1000)), labels), std::invalid_argument);
  EXPECT_THROW(h.Update(cv::Mat(2, 4, CV_16SC1, cv::Scalar(1000)), std::span(labels).first(7)),
               std::invalid_argument);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h.Valid()[i], 0);
}
