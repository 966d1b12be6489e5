// BGR colour histogram: neighbour votes at the cube's corners and inside, votes from cell counts,
// clearing, normalising.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "modules/BgrHistogram.h"

namespace {

// The bins have a single channel, so the whole sum is in element 0 of the returned scalar.
double Sum(const BgrHistogram& h) { return cv::sum(h.bins)[0]; }

TEST(BgrHistogram, SampleVotesForItsCellAndFaceNeighbours) {
  struct Case {
    uint8_t b, g, r;
    int cell;
    std::vector<int> neighbours;
    float total;
  };
  const int white = BgrHistogram::kBins - 1;
  // Each channel drops its two low bits: 200 >> 2 = 50, 150 >> 2 = 37, 100 >> 2 = 25. Red steps by
  // 4096, green by 64 and blue by 1.
  const int inside = 50 * 4096 + 37 * 64 + 25;
  const Case cases[] = {
      {0, 0, 0, 0, {1, 64, 4096}, 6.0f},
      {255, 255, 255, white, {white - 1, white - 64, white - 4096}, 6.0f},
      {100, 150, 200, inside, {inside - 1, inside + 1, inside - 64, inside + 64, inside - 4096, inside + 4096}, 9.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    BgrHistogram h;
    EXPECT_EQ(BgrHistogram::BinIndex(c.b, c.g, c.r), c.cell);
    h.AddSample(BgrHistogram::Pack(c.b, c.g, c.r) | 0xff000000u);  // the top byte is ignored
    // The total is 3 for the cell itself plus 1 for each face neighbour inside the cube: 3 + 3 = 6
    // at a corner, 3 + 6 = 9 inside.
    EXPECT_FLOAT_EQ(h.total, c.total);
    EXPECT_FLOAT_EQ(h.Bin(c.cell), 3.0f);
    for (int n : c.neighbours) EXPECT_FLOAT_EQ(h.Bin(n), 1.0f) << n;
    EXPECT_DOUBLE_EQ(Sum(h), c.total);  // nothing beyond the listed cells
  }
}

TEST(BgrHistogram, LowBitsShareACell) {
  BgrHistogram h;
  h.AddSample(BgrHistogram::Pack(100, 150, 200));
  // 103, 149 and 203 shift down to the same 25, 37 and 50, so the cell gets 3 + 3 and the total 9
  // + 9.
  h.AddSample(BgrHistogram::Pack(103, 149, 203));
  EXPECT_EQ(BgrHistogram::BinIndex(100, 150, 200), BgrHistogram::BinIndex(103, 149, 203));
  EXPECT_FLOAT_EQ(h.Bin(100, 150, 200), 6.0f);
  EXPECT_FLOAT_EQ(h.total, 18.0f);
}

TEST(BgrHistogram, ClearAndNormalize) {
  BgrHistogram h;
  h.Normalize();  // empty: nothing changes
  EXPECT_EQ(h.total, 0.0f);
  EXPECT_EQ(Sum(h), 0.0);

  cv::RNG rng(7);
  for (int i = 0; i < 1000; ++i) h.AddSample(rng.next());
  h.Normalize();
  EXPECT_EQ(h.total, 1.0f);
  EXPECT_NEAR(Sum(h), 1.0, 1e-5);

  const BgrHistogram copy(h);  // deep: its own bins
  h.Clear();
  EXPECT_EQ(h.total, 0.0f);
  EXPECT_EQ(Sum(h), 0.0);
  EXPECT_NEAR(Sum(copy), 1.0, 1e-5);
  // Copying a cv::Mat only shares its pixels, so the copy needs cloned bins and a binData pointer
  // set to them, not to the source's.
  EXPECT_EQ(copy.binData, copy.bins.ptr<float>());
  EXPECT_EQ(h.binData, h.bins.ptr<float>());
}

TEST(BgrHistogram, CellCountsVoteLikeThatManySamples) {
  // Corners, edges and the inside of the cube, some cells many times over.
  std::vector<uint32_t> counts(BgrHistogram::kBins, 0);
  BgrHistogram bySample, byCount;
  cv::RNG rng(7);
  for (int i = 0; i < 3000; ++i) {
    // Every third sample takes 0 or 255 per channel and so lands in one of the eight corner cells,
    // where the neighbours outside the cube must be left out.
    const bool edge = i % 3 == 0;
    const auto channel = [&] { return static_cast<uint8_t>(edge ? (rng.uniform(0, 2) ? 255 : 0) : rng.uniform(0, 256)); };
    const uint8_t b = channel(), g = channel(), r = channel();
    bySample.AddSample(BgrHistogram::Pack(b, g, r));
    ++counts[BgrHistogram::BinIndex(b, g, r)];
  }
  byCount.AddSample(BgrHistogram::Pack(40, 40, 40));  // adds to what is there
  bySample.AddSample(BgrHistogram::Pack(40, 40, 40));
  byCount.AddCounts(counts.data());
  // Exact equality holds because votes are small whole numbers, which float adds without rounding:
  // 3001 samples give at most 27009.
  EXPECT_EQ(cv::norm(bySample.bins, byCount.bins, cv::NORM_INF), 0.0);
  EXPECT_EQ(byCount.total, bySample.total);
}

}  // namespace
