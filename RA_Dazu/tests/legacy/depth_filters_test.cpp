// Legacy depth filters: downsampling, shadow filling and the confidence classification.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "legacy/DepthConfidenceFilter.h"
#include "legacy/DepthDownsampler.h"
#include "legacy/DepthView.h"
#include "legacy/Frame.h"
#include "legacy/KinectConfig.h"
#include "legacy/ShadowFiller.h"
#include "legacy/UserDetector.h"
#include "ue/UE_Config.h"

namespace {

// Four owned planes behind a view.
struct Planes {
  int width, height;
  std::vector<int16_t> x, y, depth, infrared;
  DepthView view;
  Planes(int w, int h, int16_t z = 0, int16_t ir = 0)
      : width(w), height(h), x(size_t(w) * h), y(size_t(w) * h), depth(size_t(w) * h, z), infrared(size_t(w) * h, ir) {
    view = {x, y, depth, infrared, w, h};
  }
  int16_t& Z(int c, int r) { return depth[size_t(r) * width + c]; }
  int16_t& Ir(int c, int r) { return infrared[size_t(r) * width + c]; }
};

Planes Row(const std::vector<int16_t>& row) {
  Planes p(int(row.size()), 1);
  p.depth = row;
  p.view.depth = p.depth;
  return p;
}

}  // namespace

TEST(DepthDownsampler, SamplesEveryOtherPixelAndRefusesSizesThatDoNotDivide) {
  UE_Config cfg;
  cfg.depth_downscale_enable = true;
  cfg.depth_downscale_shift = 1;
  DepthDownsampler down;
  EXPECT_THROW(down.Init(641, 481, &cfg), std::invalid_argument);
  EXPECT_THROW(down.Init(640, 481, &cfg), std::invalid_argument);
  cfg.depth_downscale_shift = 16;
  EXPECT_THROW(down.Init(640, 480, &cfg), std::invalid_argument);
  cfg.depth_downscale_shift = -1;
  EXPECT_THROW(down.Init(640, 480, &cfg), std::invalid_argument);

  for (const bool infrared : {true, false}) {
    SCOPED_TRACE(infrared ? "with infrared" : "without infrared");
    cfg.depth_downscale_shift = 1;
    cfg.use_ir = infrared;
    down.Init(640, 480, &cfg);
    ASSERT_EQ(down.Width(), 320);
    ASSERT_EQ(down.Height(), 240);
    Frame frame(640, 480, 640, 480, &cfg);
    for (int r = 0; r < 480; ++r)
      for (int c = 0; c < 640; ++c) {
        const size_t i = size_t(r) * 640 + c;
        frame.raw->xTable[i] = int16_t(c);
        frame.raw->yTable[i] = int16_t(r);
        frame.raw->depth[i] = int16_t(1000 + c + r);
        frame.raw->fourth[i] = int16_t(c * r % 3000);
      }
    Planes out(320, 240, 0, -7);
    down.Run(frame, out.view);
    for (const auto& [c, r] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}, {100, 57}}) {
      const size_t i = size_t(r) * 320 + c;
      EXPECT_EQ(out.x[i], 2 * c);
      EXPECT_EQ(out.y[i], 2 * r);
      EXPECT_EQ(out.depth[i], 1000 + 2 * c + 2 * r);
      EXPECT_EQ(out.infrared[i], infrared ? int16_t(4 * c * r % 3000) : -7);
    }
    Planes wrong(320, 239);
    EXPECT_THROW(down.Run(frame, wrong.view), std::invalid_argument);
    Frame other(320, 240, 320, 240, &cfg);
    EXPECT_THROW(down.Run(other, out.view), std::invalid_argument);
  }

  // Without downscaling the planes are copied whole, whatever the shift says.
  cfg.depth_downscale_enable = false;
  down.Init(641, 481, &cfg);
  EXPECT_EQ(down.Width(), 641);
}

TEST(ShadowFiller, GapsFillOneShortOfTheirLimitWithTheFarDepth) {
  const KinectConfig kinect;  // 6500 beside a nearer right side, -13000 beside a nearer left side
  struct Case {
    const char* name;
    std::vector<int16_t> in, out;
  };
  const std::vector<Case> cases = {
      {"a gap of one is never filled", {3000, 0, 1000}, {3000, 0, 1000}},
      {"nearer right side: far left depth, limit 4", {3000, 0, 0, 0, 1000}, {3000, 3000, 3000, 0, 1000}},
      {"nearer right side, long gap: the limit less one", {3000, 0, 0, 0, 0, 0, 0, 1000},
       {3000, 3000, 3000, 3000, 0, 0, 0, 1000}},
      {"nearer left side: far right depth, limit 8", {1000, 0, 0, 0, 3000}, {1000, 0, 3000, 3000, 3000}},
      {"depths too close for a shadow", {3000, 0, 0, 0, 2500}, {3000, 0, 0, 0, 2500}},
      {"a gap from column 0 has no left side", {0, 0, 0, 3000}, {0, 0, 0, 3000}},
      {"a gap still open at the row's end", {1000, 0, 0, 0}, {1000, 0, 0, 0}},
      {"-1 closes a gap without filling", {3000, 0, 0, -1, 0, 0, 1000}, {3000, 0, 0, -1, 0, 0, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes p = Row(c.in);
    ShadowFiller filler;
    filler.Init(p.width, 1, &kinect);
    filler.Fill(p.view);
    EXPECT_EQ(p.depth, c.out);
    // The configuration's own scales are 0: nothing is ever filled.
    const UE_Config plain;
    Planes q = Row(c.in);
    filler.Init(q.width, 1, &plain);
    filler.Fill(q.view);
    EXPECT_EQ(q.depth, c.in);
  }

  // The first column of a row is a row start even when the row above ends with depth.
  Planes two(4, 2);
  two.depth = {1000, 0, 0, 3000, 0, 0, 0, 3000};
  two.view.depth = two.depth;
  ShadowFiller filler;
  filler.Init(4, 2, &kinect);
  filler.Fill(two.view);
  EXPECT_EQ(two.depth, (std::vector<int16_t>{1000, 0, 3000, 3000, 0, 0, 0, 3000}));

  // A range fills only inside itself; one reaching outside is refused unchanged.
  Planes p = Row({3000, 0, 0, 0, 1000});
  filler.Init(5, 1, &kinect);
  EXPECT_TRUE(filler.FillRange(p.view, 0, 1, 1, 5));  // the gap now starts the range
  EXPECT_EQ(p.depth, (std::vector<int16_t>{3000, 0, 0, 0, 1000}));
  for (const auto& [r0, r1, c0, c1] : {std::tuple{-1, 1, 0, 5}, {0, 2, 0, 5}, {0, 1, -1, 5}, {0, 1, 0, 6}})
    EXPECT_FALSE(filler.FillRange(p.view, r0, r1, c0, c1));
  EXPECT_EQ(p.depth, (std::vector<int16_t>{3000, 0, 0, 0, 1000}));
  Planes wrong(4, 1);
  EXPECT_THROW(filler.Fill(wrong.view), std::invalid_argument);
}

TEST(DepthConfidenceFilter, VarianceAtFourAndAHalfMetresMatchesADoubleReference) {
  // 121 squared depths near 4.5 m sum to 2.6e9: past 32 bits.
  UE_Config cfg;
  cfg.confidence_classify = true;
  cfg.confidence_mean_radius = 5;
  cfg.confidence_max_variance = 1 << 30;
  const int w = 320, h = 240;
  Planes p(w, h, 0, 1000);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.Z(c, r) = int16_t(4500 + (c * 37 + r * 91) % 240);
  p.Z(40, 40) = -1;  // invalid depth counts as 0
  const std::vector<int16_t> depth = p.depth;
  DepthConfidenceFilter filter;
  filter.Init(w, h, &cfg);
  filter.Run(p.view);
  const int radius = 5;
  for (const auto& [x, y] : {std::pair{160, 120}, {0, 0}, {319, 239}, {3, 200}, {42, 38}, {200, 1}}) {
    double sum = 0, squares = 0, n = 0;
    for (int r = std::max(y - radius, 0); r <= std::min(y + radius, h - 1); ++r)
      for (int c = std::max(x - radius, 0); c <= std::min(x + radius, w - 1); ++c) {
        const double z = std::max<int16_t>(depth[size_t(r) * w + c], 0);
        sum += z;
        squares += z * z;
        ++n;
      }
    const double mean = sum / n, variance = squares / n - mean * mean;
    EXPECT_NEAR(filter.Variance()[size_t(y) * w + x], variance, 1e-3 * variance + 1.0) << x << "," << y;
  }
  EXPECT_GT(filter.Variance()[size_t(40) * w + 40], 100000.0f);  // the hole stands out
}

TEST(DepthConfidenceFilter, ClassifiesAndDemotes) {
  UE_Config cfg;
  cfg.confidence_classify = true;
  cfg.depth_clip = 5000;
  cfg.confidence_support_radius = 3;
  cfg.confidence_mean_radius = 1;
  const int w = 40, h = 20;
  Planes p(w, h, 1200, 500);  // near and bright everywhere: confident
  p.Z(5, 5) = 6000;           // past the clip
  for (int r = 0; r < h; ++r)
    for (int c = 20; c < 40; ++c) {
      if (c < 28) p.Ir(c, r) = 50;  // near but dark, columns 20..27
      else p.Z(c, r) = 3000;        // far and bright from column 28 on
    }
  p.Ir(36, 10) = 50;  // far and dark
  p.Z(11, 15) = 4000;  // a spike: high variance around it
  DepthConfidenceFilter filter;
  filter.Init(w, h, &cfg);
  filter.Run(p.view);
  auto cls = [&](int c, int r) { return filter.Classes()[size_t(r) * w + c]; };
  EXPECT_EQ(p.Z(5, 5), -1);
  EXPECT_EQ(cls(2, 2), 2);
  EXPECT_EQ(cls(11, 16), -1);  // high variance
  EXPECT_EQ(p.Z(11, 16), -1);
  EXPECT_EQ(cls(22, 10), 1);   // dark, with confident pixels within the support radius
  EXPECT_EQ(cls(24, 10), -1);  // dark and unsupported
  EXPECT_EQ(p.Z(24, 10), -1);
  EXPECT_EQ(cls(36, 10), -1);  // far and dark
  EXPECT_EQ(cls(37, 15), 0);   // far and bright

  // Near-but-dark user pixels become uncertain, except inside a found head's box.
  std::vector<uint8_t> roi(size_t(w) * h, 8);
  UserDetector none;
  filter.ApplyToLabels(roi, none);
  EXPECT_EQ(roi[size_t(10) * w + 22], 2);
  EXPECT_EQ(roi[size_t(10) * w + 10], 8);

  // With classification off only the clip runs and the labels stay.
  UE_Config off;
  off.depth_clip = 5000;
  Planes q(w, h, 1200, 50);
  q.Z(5, 5) = 6000;
  DepthConfidenceFilter plain;
  plain.Init(w, h, &off);
  plain.Run(q.view);
  EXPECT_EQ(q.Z(5, 5), -1);
  EXPECT_EQ(q.Z(6, 5), 1200);
  std::vector<uint8_t> kept(size_t(w) * h, 8);
  plain.ApplyToLabels(kept, none);
  EXPECT_EQ(kept, std::vector<uint8_t>(size_t(w) * h, 8));
  Planes wrong(w, h + 1);
  EXPECT_THROW(plain.Run(wrong.view), std::invalid_argument);
  std::vector<uint8_t> small(10);
  EXPECT_THROW(plain.ApplyToLabels(small, none), std::invalid_argument);
}

TEST(DepthConfidenceFilter, SampleColourReadsTheMirroredColourPosition) {
  UE_Config cfg;
  cfg.depth_downscale_enable = true;
  cfg.depth_downscale_shift = 1;
  Frame frame(8, 4, 8, 4, &cfg);  // colour 8 x 4, depth 8 x 4, processing 4 x 2
  for (int i = 0; i < 8 * 4 * 3; ++i) frame.raw->color[i] = uint8_t(i);
  std::fill_n(frame.raw->uv, 2 * 8 * 4, -1.0f);
  // Processing pixel (1, 1) reads the map at full-size (2, 2).
  const size_t full = size_t(2) * 8 + 2;
  frame.raw->uv[2 * full] = 0.3f;      // mirrored: column trunc(0.7 x 8 + 0.5) = 6
  frame.raw->uv[2 * full + 1] = 0.5f;  // row trunc(0.5 x 4 + 0.5) = 2
  DepthConfidenceFilter filter;
  filter.Init(4, 2, &cfg);
  uint8_t colour[3] = {};
  ASSERT_TRUE(filter.SampleColour(frame, 1, 1, colour));
  const int at = (2 * 8 + 6) * 3;
  EXPECT_EQ(colour[0], at);
  EXPECT_EQ(colour[2], at + 2);
  EXPECT_FALSE(filter.SampleColour(frame, 0, 0, colour));  // negative coordinates
  EXPECT_FALSE(filter.SampleColour(frame, 4, 0, colour));  // outside the processing size
  Frame noColour;
  EXPECT_THROW(filter.SampleColour(noColour, 1, 1, colour), std::invalid_argument);
}
