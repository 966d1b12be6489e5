// IntegralImage: builders and the clamped box, rectangle and mean queries on small grids, borders included.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/IntegralImage.h"

namespace {

// Brute-force total over [x0, x1] x [y0, y1] of a row-major grid.
int Brute(const std::vector<int32_t>& v, int w, int x0, int y0, int x1, int y1) {
  int s = 0;
  // Both ends are inclusive, so an inverted range such as x0 = 1, x1 = 0 adds nothing.
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s += v[size_t(y) * w + x];
  return s;
}

IntegralImage Ones(int w, int h) {
  IntegralImage ii;
  ii.Create(w, h);
  std::vector<int32_t> ones(size_t(w) * h, 1);
  // Counts the cells whose value is at least 1, which is each one here, so a query on this grid
  // returns the number of cells it covers.
  ii.BuildAtLeast(ones.data(), 1);
  return ii;
}

}  // namespace

TEST(IntegralImage, BoxSumAtBordersLeavesOutRowAndColumnZero) {
  IntegralImage three = Ones(3, 3);
  // Radius 1 at (1, 1) spans 0 .. 2 on both axes, but the low corner is clamped to 1, which leaves
  // 1 .. 2, so 2 x 2 cells.
  EXPECT_EQ(three.BoxSum(1, 1, 1), 4);  // not 9
  IntegralImage five = Ones(5, 5);
  EXPECT_EQ(five.BoxSum(2, 2, 1), 9);
  EXPECT_EQ(five.BoxSumInside(2, 2, 1), 9);
  EXPECT_FLOAT_EQ(five.BoxMean(2, 2, 1), 1.0f);
  EXPECT_EQ(five.BoxSum(0, 0, 1), 1);   // only (1, 1)
  EXPECT_EQ(five.BoxSum(4, 4, 1), 4);   // right and bottom clamp inclusively
  EXPECT_EQ(five.BoxSum(4, 4, 100), 16);
  EXPECT_EQ(five.BoxSum(-50, 2, 1), 0);
  // Clamping turns 0 .. 0 into 1 .. 0, an empty box, so the mean is NaN and a caller has to test
  // for it.
  EXPECT_TRUE(std::isnan(five.BoxMean(0, 0, 0)));
  EXPECT_EQ(five.BoxSum(2, 2, 2147483647), 16);  // no overflow in the clamp
}

TEST(IntegralImage, RectSum) {
  IntegralImage five = Ones(5, 5);
  EXPECT_EQ(five.RectSum(1, 1, 3, 3), 9);
  // The arguments are two inclusive corners, not a corner and a size, and are clamped as in
  // BoxSum: 0 .. 2 becomes 1 .. 2.
  EXPECT_EQ(five.RectSum(0, 0, 2, 2), 4);
  EXPECT_EQ(five.RectSum(2, 0, 2, 4), 4);
  EXPECT_EQ(five.RectSum(1, 1, 9, 9), 16);
}

TEST(IntegralImage, QueriesMatchBruteForceAwayFromTheBorders) {
  const int w = 7, h = 5;
  std::vector<int32_t> v(w * h);
  for (int i = 0; i < w * h; ++i) v[i] = (i * 37) % 11 - 3;  // some negative
  IntegralImage ii;
  ii.Create(w, h);
  ii.BuildSum32(v.data());
  std::vector<int32_t> pos(v);
  // BuildSum32 counts negative pixels as 0, so the reference grid needs the same cut before it is
  // summed.
  for (auto& p : pos) p = std::max(p, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int r = 0; r < 3; ++r) {
        const int x0 = std::max(x - r, 1), y0 = std::max(y - r, 1);
        const int x1 = std::min(x + r, w - 1), y1 = std::min(y + r, h - 1);
        const int expected = x0 > x1 || y0 > y1 ? 0 : Brute(pos, w, x0, y0, x1, y1);
        EXPECT_EQ(ii.BoxSum(x, y, r), expected) << x << "," << y << " r " << r;
      }
  EXPECT_EQ(ii.RectSum(2, 1, 5, 3), Brute(pos, w, 2, 1, 5, 3));
}

TEST(IntegralImage, Builders) {
  IntegralImage ii;
  ii.Create(4, 3);
  std::vector<int16_t> minusFive(12, -5);
  ii.BuildSum16(minusFive.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ii.Table()[i], 0);

  const std::vector<uint8_t> mask = {0, 1, 2, 3, 4, 255, 0, 8, 16, 0, 2, 1};
  // The second argument selects bits: a byte counts when it shares a set bit with it. So 0 counts
  // nothing, and 2 counts 3 and 255 but not 4, 8 or 16.
  ii.BuildFromMask(mask.data(), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ii.Table()[i], 0);
  ii.BuildFromMask(mask.data(), 255);
  EXPECT_EQ(ii.Table()[11], 9);  // non-zero bytes
  ii.BuildFromMask(mask.data(), 2);
  EXPECT_EQ(ii.Table()[11], 4);  // 2, 3, 255, 2

  std::vector<int16_t> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12};
  ii.BuildSum16(values.data());
  EXPECT_EQ(ii.Table()[3], 10);       // first row running total
  // The table has one entry per pixel at y * width + x and no zero border. Unlike the queries, its
  // totals include row and column 0.
  EXPECT_EQ(ii.Table()[4 + 1], 14);   // 1 + 2 + 5 + 6
  EXPECT_EQ(ii.Table()[11], 66);      // negative pixel counts 0

  std::vector<int32_t> at = {5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 11, 12};
  ii.BuildAtLeast(at.data(), 7);
  EXPECT_EQ(ii.Table()[11], 6);  // 7, 8, 9, 10, 11, 12
}

TEST(IntegralImage, RefusesBadUse) {
  IntegralImage ii;
  // Before Create a query answers 0, while a builder throws.
  EXPECT_EQ(ii.BoxSum(0, 0, 1), 0);
  std::vector<int32_t> v(4, 1);
  EXPECT_THROW(ii.BuildSum32(v.data()), std::logic_error);
  EXPECT_THROW(ii.Create(0, 5), std::invalid_argument);
  EXPECT_THROW(ii.Create(1 << 20, 1 << 20), std::invalid_argument);
  ii.Create(2, 2);
  EXPECT_THROW(ii.BuildSum32(nullptr), std::invalid_argument);
  ii.BuildSum32(v.data());
  EXPECT_EQ(ii.RectSum(0, 0, 1, 1), 1);
  ii.Release();
  EXPECT_EQ(ii.Width(), 0);
  EXPECT_EQ(ii.Table(), nullptr);
}
