// Fitting a natural canvas into a caller's frame.
#include <QtCore/QRectF>

#include <gtest/gtest.h>

#include <limits>

#include "StyleKit/StyleKitBrevast.h"

namespace {

using tessivo::StyleKitBrevast;
using Behavior = StyleKitBrevast::ResizingBehavior;

// Checks how a canvas rectangle is placed in a target frame and which raw numbers name a resizing
// behaviour. Each ApplyCase row holds a behaviour, a natural canvas, a frame and the rectangle
// that apply must return, and one parameterised test compares the four numbers of the result. A
// separate test covers the conversion from raw values. No state is shared between cases, so a new
// rule needs only a new row.
struct ApplyCase {
  const char* name;
  Behavior behavior;
  QRectF rect;
  QRectF target;
  QRectF expected;
};

class ResizingApply : public testing::TestWithParam<ApplyCase> {};

// EXPECT_DOUBLE_EQ allows for rounding in the last places only. The row's name goes into each
// message because the generated test names show just an index.
TEST_P(ResizingApply, FitsAndCentresTheCanvas) {
  const ApplyCase& c = GetParam();
  const QRectF got = StyleKitBrevast::apply(c.behavior, c.rect, c.target);
  EXPECT_DOUBLE_EQ(got.x(), c.expected.x()) << c.name;
  EXPECT_DOUBLE_EQ(got.y(), c.expected.y()) << c.name;
  EXPECT_DOUBLE_EQ(got.width(), c.expected.width()) << c.name;
  EXPECT_DOUBLE_EQ(got.height(), c.expected.height()) << c.name;
}

const QRectF kTile(0, 0, 152, 56);

// The tile is 152 x 56, so a 304 x 56 frame gives scales 2 and 1. Fit takes 1 and is centred at x
// = (304 - 152) / 2 = 76; fill takes 2 and overhangs by y = (56 - 112) / 2 = -28. The mirrored
// frame has its middle at x = -152, so a width of 304 starts at -304.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizingApply,
    testing::Values(
        ApplyCase{"fit wide", Behavior::aspectFit, kTile, {0, 0, 304, 56}, {76, 0, 152, 56}},
        ApplyCase{"fill wide", Behavior::aspectFill, kTile, {0, 0, 304, 56}, {0, -28, 304, 112}},
        ApplyCase{"stretch wide", Behavior::stretch, kTile, {0, 0, 304, 56}, {0, 0, 304, 56}},
        ApplyCase{"center wide", Behavior::center, kTile, {0, 0, 304, 56}, {76, 0, 152, 56}},
        ApplyCase{"fit with an origin", Behavior::aspectFit, kTile, {10, 20, 76, 28}, {10, 20, 76, 28}},
        ApplyCase{"fit takes the smaller scale", Behavior::aspectFit, {0, 0, 10, 10}, {0, 0, 20, 5}, {7.5, 0, 5, 5}},
        ApplyCase{"fill takes the larger scale", Behavior::aspectFill, {0, 0, 10, 10}, {0, 0, 20, 5},
                  {0, -7.5, 20, 20}},
        ApplyCase{"equal target, fill", Behavior::aspectFill, kTile, kTile, kTile},
        ApplyCase{"equal target, center", Behavior::center, {5, 7, 152, 56}, {5, 7, 152, 56}, {5, 7, 152, 56}},
        // The early return keeps the canvas as given, origin included.
        ApplyCase{"zero target", Behavior::stretch, {3, 4, 152, 56}, {0, 0, 0, 0}, {3, 4, 152, 56}},
        ApplyCase{"mirrored target keeps a positive size", Behavior::stretch, kTile, {0, 0, -304, 56},
                  {-304, 0, 304, 56}}));

TEST(ResizingBehavior, OnlyTheFourRawValuesHaveABehaviour) {
  EXPECT_EQ(StyleKitBrevast::resizingBehavior(0), Behavior::aspectFit);
  EXPECT_EQ(StyleKitBrevast::resizingBehavior(1), Behavior::aspectFill);
  EXPECT_EQ(StyleKitBrevast::resizingBehavior(2), Behavior::stretch);
  EXPECT_EQ(StyleKitBrevast::resizingBehavior(3), Behavior::center);
  // 4 and -1 lie just outside the range. The two extremes catch a narrowing to 32 bits before the
  // check: the minimum would become 0 and pass for aspectFit.
  for (const qint64 raw : {qint64{4}, qint64{-1}, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}) {
    EXPECT_FALSE(StyleKitBrevast::resizingBehavior(raw).has_value()) << raw;
  }
}

}  // namespace
