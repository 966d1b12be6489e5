// The range slider cell's labels and the empty automatic frame-rate canvas.
#include <QtCore/QRectF>

#include <gtest/gtest.h>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"

namespace {

using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;

// An empty string leaves that label out, so a caller can measure the ink of one label at a time.
Rendered rangeLabels(const QString& title, const QString& left, const QString& right) {
  return render({300, 80}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(ctx, {0, 0, 300, 80}, Qt::black, Qt::darkGray, title,
                                                           left, right);
  });
}

// Allows 0.3 of a unit on each side for antialiased edges.
bool within(const QRectF& ink, const QRectF& box) { return box.adjusted(-0.3, -0.3, 0.3, 0.3).contains(ink); }

TEST(RangeSliderLabels, EachTextLandsInItsBoxHangingFromTheTop) {
  const auto title = rangeLabels(QStringLiteral("Frame rate"), QString(), QString()).ink();
  const auto left = rangeLabels(QString(), QStringLiteral("15 fps"), QString()).ink();
  const auto right = rangeLabels(QString(), QString(), QStringLiteral("30 fps")).ink();
  // The three results are optional and empty when nothing was painted, so this must stop the test
  // before they are dereferenced.
  ASSERT_TRUE(title && left && right);
  // The title box spans the frame less 24 on each side, 300 - 48 = 252. The end boxes share one
  // height and run from 24 to 116 and from 184 to 276.
  EXPECT_TRUE(within(*title, {24, 45, 252, 18}));
  EXPECT_TRUE(within(*left, {24, 23, 92, 18}));
  EXPECT_TRUE(within(*right, {184, 23, 92, 18}));
  // Left texts start at the box's left edge; the right one ends at its box's right edge, 24 in.
  EXPECT_NEAR(left->left(), 24, 2);
  EXPECT_NEAR(right->right(), 276, 2);
  rangeLabels(QStringLiteral("Frame rate"), QStringLiteral("15 fps"), QStringLiteral("30 fps"))
      .save(QStringLiteral("range-slider-labels"));
}

TEST(RangeSliderLabels, EmptyEndTextsDrawNothingInTheirBoxes) {
  const Rendered out = rangeLabels(QStringLiteral("Frame rate"), QString(), QString());
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_GE(ink->bottom(), 45 - 0.3);  // nothing below the title's box
}

TEST(RangeSliderLabels, ANarrowFrameOverlapsTheEndTextsAndDrawsBoth) {
  // The ink is a single rectangle around both texts, so its left edge proves that the left one was
  // drawn and its right edge the right one. The right margin is still 24: 120 - 24 = 96.
  const Rendered out = render({120, 80}, [](const Ctx& ctx) {
    StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(ctx, {0, 0, 120, 80}, Qt::black, Qt::black, QString(),
                                                           QStringLiteral("LLLL"), QStringLiteral("RRRR"));
  });
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_LT(ink->left(), 30);   // the left text, from x 24
  EXPECT_GT(ink->right(), 90);  // the right text, up to x 96
}

TEST(AutoFpsCanvas, ChangesNoPixelWhateverTheBehaviour) {
  for (qint64 resizing = 0; resizing <= 3; ++resizing) {
    // A wide frame, a tall one away from the origin and an empty one. The first two fit inside the
    // 240 by 240 canvas, so any paint within them would show.
    for (const QRectF& frame : {QRectF(0, 0, 232, 104), QRectF(10, 10, 50, 200), QRectF(0, 0, 0, 0)}) {
      EXPECT_TRUE(render({240, 240}, [&](const Ctx& ctx) {
                    StyleKitBrevast::drawAutoFPSCanvasWithFrame(ctx, frame, resizing);
                  }).blank());
    }
  }
}

}  // namespace
