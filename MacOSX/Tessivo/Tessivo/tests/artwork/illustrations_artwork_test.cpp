// The illustration, the why-mirror picture and its arrow, the progress bar and the sign-in marks.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "routine_contract.h"
#include "style_colors.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// Opaque colours the two sign-in marks are checked against. They are held here because the mark
// routines take no colour arguments. Channels are fractions, so 0.851 becomes about 217 of 255.
const QColor kGoogleRed = QColor::fromRgbF(0.851f, 0.31f, 0.239f, 1.0f);
const QColor kGoogleYellow = QColor::fromRgbF(0.949f, 0.753f, 0.259f, 1.0f);
const QColor kGoogleBlue = QColor::fromRgbF(0.314f, 0.522f, 0.929f, 1.0f);
const QColor kGoogleGreen = QColor::fromRgbF(0.341f, 0.655f, 0.361f, 1.0f);
const QColor kTwitchPurple = QColor::fromRgbF(0.392f, 0.255f, 0.647f, 1.0f);

// Fixes the palette so that the routine has the plain (ctx, frame, resizing) shape that
// pictureRoutines stores. The five colours go in by position, so two exchanged ones would still
// compile and show up just in the pixels.
void drawWhyMirror(const Ctx& ctx, const QRectF& frame, qint64 resizing) {
  StyleKitBrevast::drawWhyMirrorCanvasWithFrame(ctx, frame, resizing, style::mainBlue40, style::mainBlue100,
                                                style::mainBlue6, style::mainBlue60, style::black20);
}

void drawIllustration(const Ctx& ctx, const QRectF& frame, qint64 resizing) {
  StyleKitBrevast::drawIllustrationCanvasWithFrame(ctx, frame, resizing, style::mainBlue100, style::mainBlue6,
                                                   style::mainBlue60);
}

// The title stays a parameter because the progress tests vary it; pictureRoutines binds one in a
// lambda to get the common shape.
void drawProgress(const Ctx& ctx, const QRectF& frame, qint64 resizing, const QString& title) {
  StyleKitBrevast::drawProgressCanvasWithFrame(ctx, frame, resizing, style::black100, style::mainGreen,
                                               style::mainGreenLight, title);
}

// The why-mirror picture as its image gives it at one pixel a unit (y downward).
class WhyMirrorPicture : public testing::Test {
 protected:
  // Runs once before the fixture's first test, so the picture is drawn a single time and the tests
  // then read the same pixels. Ratio 1 makes one natural unit one pixel, which the sample points
  // below depend on.
  static void SetUpTestSuite() {
    picture_ = StyleKitBrevast::imageOfWhyMirrorCanvasWithMainBlue40(style::mainBlue40, style::mainBlue100,
                                                                     style::mainBlue6, style::mainBlue60,
                                                                     style::black20)
                   .toImage(1);
  }
  // Frees the pixels after the fixture's last test instead of leaving them to static destruction.
  static void TearDownTestSuite() { picture_ = QImage(); }

  // The pixel under the natural point (x, y), y upward.
  static QColor at(qreal x, qreal y) {
    // Image rows count downward, so y is turned over: y 240 reads row 44 and y 231.5 reads row 52.
    // The point must have y above 0, since y 0 would give row 284, one past the last.
    return picture_.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(284 - y)));
  }

  // Static because the suite setup is static and each test gets a fresh fixture object.
  static QImage picture_;
};

QImage WhyMirrorPicture::picture_;

TEST_F(WhyMirrorPicture, TheLeftCellIsTheRightOneMirrored) {
  // Fatal on a mismatch, because the loops below index raw scan lines up to row 283 and column
  // 449.
  ASSERT_EQ(picture_.size(), QSize(450, 284));
  picture_.save(QStringLiteral(TESSIVO_BINARY_DIR "/test-output/artwork/why-mirror-1x.png"));
  // Stored (premultiplied) values: faint edge pixels differ little in what they add to the picture
  // even where their unpremultiplied colours drift apart.
  const QImage stored = picture_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int differing = 0;
  // Rows 64 to 283 cover y 220 down to 0, below the arrow. Columns 0 to 189 are paired with 449
  // down to 260, which leaves the middle strip with its separator out of the comparison.
  for (int row = 64; row < 284; ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(stored.constScanLine(row));
    for (int column = 0; column < 190; ++column) {
      const QRgb left = line[column];
      const QRgb right = line[449 - column];
      // The raw premultiplied channels are put into a QColor just to reuse colorNear; the result
      // is not the colour as seen.
      const QColor l(qRed(left), qGreen(left), qBlue(left), qAlpha(left));
      const QColor r(qRed(right), qGreen(right), qBlue(right), qAlpha(right));
      if (!colorNear(l, r)) {
        // 283 - row is the y of the pixel's lower edge, so row 64 is reported as 219.
        ADD_FAILURE() << "(" << column << ", " << 283 - row << "): " << colorNear(l, r).message();
        // Gives up at the eleventh differing pixel, so a broken mirror does not flood the log with
        // thousands of failures.
        if (++differing > 10) {
          return;
        }
      }
    }
  }
}

TEST_F(WhyMirrorPicture, EachCellCutsItsBackdropOffAtItsEdges) {
  // Both copies' windows reach past their cells; between the cells only the arrow and the
  // separator are drawn.
  EXPECT_EQ(at(200, 100).alpha(), 0);
  // Columns 200 and 250 lie on either side of the separator at x 224.5, and y 150 is well below
  // the arrow.
  EXPECT_EQ(at(250, 150).alpha(), 0);
  EXPECT_GT(at(10, 100).alpha(), 0);
  EXPECT_GT(at(440, 100).alpha(), 0);
}

TEST_F(WhyMirrorPicture, TheSeparatorIsDashedDownFromTheArrow) {
  // Above the first dash and below the arc's crest there is a clear stretch.
  EXPECT_EQ(at(224.5, 240).alpha(), 0);
  // The pattern repeats every 8 units, 4 of dash and 4 of gap, and both samples hit the middle of
  // their part. The first round reads y 231.5 and 227.5; the last has top 9.5 and reads 7.5 and
  // 3.5.
  for (qreal top = 233.5; top > 8; top -= 8) {
    EXPECT_TRUE(colorNear(at(224.5, top - 2), style::black20)) << "dash below y " << top;
    EXPECT_EQ(at(224.5, top - 6).alpha(), 0) << "gap below y " << top - 4;
  }
}

TEST_F(WhyMirrorPicture, TheArrowStaysInItsGroupAboveTheCells) {
  // Starting values that the first painted pixel replaces. If nothing is painted, right stays -1
  // and the assertion after the loop stops the test.
  int left = 450, right = -1, top = 284;
  // Rows above y 221; the separator's dashes show there too, inside the arrow's group.
  for (int row = 0; row < 63; ++row) {
    for (int column = 0; column < 450; ++column) {
      // Counts even the faintest antialiased pixel, so the bounds are those of everything touched.
      if (picture_.pixelColor(column, row).alpha() > 0) {
        left = std::min(left, column);
        right = std::max(right, column);
        top = std::min(top, row);
      }
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_GE(left, 166);
  // right is a pixel index, so its far edge is right + 1. The group then runs from x 166 to 279,
  // the 113 units of the arrow's own natural width.
  EXPECT_LE(right + 1, 279);
  // 284 - top is the y of the highest painted row's upper edge; top 28 gives 256, within the
  // allowed 254 to 257.
  EXPECT_GE(284 - top, 254);  // the arc's crest
  EXPECT_LE(284 - top, 257);
  EXPECT_LE(left, 168);  // both heads reach their group's sides
  EXPECT_GE(right + 1, 277);
  EXPECT_TRUE(colorNear(at(167, 240), style::mainBlue40));  // the left head's upright stroke
}

TEST(IllustrationArtwork, PaintsItsFaintBackdropBeyondTheCard) {
  // The illustration placed at (50, 50) of a larger picture: nothing clips it.
  const Rendered out = render({340, 300}, [](const Ctx& ctx) { drawIllustration(ctx, {50, 50, 190, 220}, 0); });
  out.save(QStringLiteral("illustration-alone"));
  // Takes points relative to the illustration's own frame and adds its offset of 50.
  const auto faint = [&out](qreal x, qreal y) { return out.at(50 + x, 50 + y); };
  // These points lie left of, above and right of the 190 by 220 frame.
  for (const QPointF beyond : {QPointF(-30, 100), QPointF(160, 228), QPointF(230, 100), QPointF(-30, 200)}) {
    const QColor got = faint(beyond.x(), beyond.y());
    // One layer at a tenth gives 255 × 0.1, about 26. Two such layers give 1 - 0.9 × 0.9 = 0.19,
    // about 48, the value expected further down where two shapes overlap.
    EXPECT_NEAR(got.alpha(), 26, 4) << beyond.x() << ", " << beyond.y();
    // Alpha is dropped so that just the hue is compared. The tolerance is wide because a colour
    // recovered from so low an alpha is coarse: one premultiplied step at alpha 26 is nearly 10
    // levels.
    EXPECT_TRUE(colorNear(QColor(got.red(), got.green(), got.blue()), style::mainBlue100, 8))
        << beyond.x() << ", " << beyond.y();
  }
  // The left building's foot over a window pane: two tenths over each other.
  EXPECT_NEAR(faint(-5, 40).alpha(), 48, 4);
  // The gaps between the panes stay clear.
  EXPECT_EQ(faint(-18.9, 100).alpha(), 0);
  EXPECT_EQ(faint(240, 80.65).alpha(), 0);
  // Inside the card: the card's colour under the backdrop, the person at full strength.
  EXPECT_TRUE(colorNear(faint(115.85, 125.3), QColor::fromRgbF(0.988f, 0.894f, 0.843f, 1.0f)));
  EXPECT_TRUE(colorNear(faint(40, 20), style::mainBlue60));
  EXPECT_TRUE(colorNear(faint(118, 172), QColor::fromRgbF(0.184f, 0.18f, 0.255f, 1.0f)));
  const std::optional<QRectF> ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // Outer limits with half a unit of slack; the backdrop may end sooner. With the offset they come
  // to 7.27, 326.6 and 289.35, inside the 340 by 300 picture, so its border does not hide an
  // overrun.
  EXPECT_GE(ink->left(), 50 - 42.73 - 0.5);
  EXPECT_LE(ink->right(), 50 + 276.6 + 0.5);
  EXPECT_LE(ink->bottom(), 50 + 239.35 + 0.5);
}

TEST(MirrorArrowArtwork, IsAnArcBetweenTwoHeads) {
  const Rendered out = render({113, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMirrorArrowCanvasWithFrame(ctx, {0, 0, 113, 24}, 0, style::mainBlue40);
  });
  // The crest of the arc, then two strokes of the left head and two of the right.
  for (const QPointF stroke : {QPointF(56.87, 23), QPointF(1, 7), QPointF(6, 1.4), QPointF(112, 7), QPointF(106, 1.4)}) {
    EXPECT_TRUE(colorNear(out.at(stroke.x(), stroke.y()), style::mainBlue40)) << stroke.x() << ", " << stroke.y();
  }
  // Under the arc and inside the left head must be empty, which a filled shape would fail.
  EXPECT_FALSE(out.painted(56.87, 12));
  EXPECT_FALSE(out.painted(6, 8));
}

TEST(ProgressArtwork, FillsTheSameShareOfTheTrackWhateverItsTitle) {
  for (const QString& title : {QString(), QStringLiteral("10%"), QStringLiteral("100%")}) {
    const Rendered out = render({547, 18}, [&title](const Ctx& ctx) { drawProgress(ctx, {0, 0, 547, 18}, 0, title); });
    EXPECT_TRUE(colorNear(out.at(50, 9.5), style::mainGreen)) << title.toStdString();
    EXPECT_TRUE(colorNear(out.at(105, 9.5), style::mainGreen)) << title.toStdString();
    // The fill ends between x 105 and 109. The titles, one of them empty, name different
    // percentages, yet that edge must not move.
    EXPECT_TRUE(colorNear(out.at(109, 9.5), style::mainGreenLight)) << title.toStdString();
    EXPECT_TRUE(colorNear(out.at(300, 9.5), style::mainGreenLight)) << title.toStdString();
    // x 503 is past the track's end and before the title's box at 507; y 13 is above the thin bar.
    EXPECT_FALSE(out.painted(503, 9.5)) << title.toStdString();
    EXPECT_FALSE(out.painted(300, 13)) << title.toStdString();
  }
}

TEST(ProgressArtwork, ItsTitleStaysInItsBox) {
  const QString longTitle = QStringLiteral("Downloading the update, please wait a little longer");
  const Rendered out = render({547, 18}, [&](const Ctx& ctx) { drawProgress(ctx, {0, 0, 547, 18}, 0, longTitle); });
  out.save(QStringLiteral("progress-long-title"));
  // Some text must really appear, or the empty strips below would prove nothing.
  EXPECT_TRUE(out.anyPixelIn({507, 2, 40, 13}, [](const QColor& c) { return c.alpha() > 100; }));
  // Strips left of, below and above the box, which spans y 2 to 15. No strip is needed on the
  // right, where the box ends at 547 with the picture.
  for (const QRectF outside : {QRectF(500, 0, 7, 18), QRectF(507, 0, 40, 1.9), QRectF(507, 15.1, 40, 2.9)}) {
    EXPECT_FALSE(out.anyPixelIn(outside, [](const QColor& c) { return c.alpha() > 0; }))
        << outside.x() << ", " << outside.y();
  }
}

TEST(SignInMarks, TheGoogleMarkShowsItsFourColoursRoundAnOpenMiddle) {
  const Rendered out = render({16, 16}, [](const Ctx& ctx) { StyleKitBrevast::drawGoogleIconCanvasWithFrame(ctx, {0, 0, 16, 16}, 0); });
  out.save(QStringLiteral("google-mark"));
  struct Sample {
    QPointF at;
    QColor want;
  };
  // y runs upward, so the red samples are high in the mark and the green ones low.
  for (const Sample& s : {Sample{{8, 14}, kGoogleRed}, Sample{{3, 13}, kGoogleRed}, Sample{{1.8, 8}, kGoogleYellow},
                          Sample{{8, 2}, kGoogleGreen}, Sample{{3, 3.5}, kGoogleGreen}, Sample{{12, 8}, kGoogleBlue},
                          Sample{{14, 6}, kGoogleBlue}}) {
    EXPECT_TRUE(colorNear(out.at(s.at.x(), s.at.y()), s.want)) << s.at.x() << ", " << s.at.y();
  }
  EXPECT_FALSE(out.painted(6, 8));
  EXPECT_FALSE(out.painted(13, 11));  // the G's opening above the crossbar
  const std::optional<QRectF> ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // The mark covers 14.44 by 14.66 units of its 16-unit frame. y runs upward, so bottom() is the
  // upper edge.
  EXPECT_NEAR(ink->left(), 0.67, 0.3);
  EXPECT_NEAR(ink->right(), 15.11, 0.3);
  EXPECT_NEAR(ink->bottom(), 15.33, 0.3);
  EXPECT_NEAR(ink->top(), 0.67, 0.3);
}

TEST(SignInMarks, TheTwitchMarkIsABubbleWithTwoEyes) {
  const Rendered out = render({16, 16}, [](const Ctx& ctx) { StyleKitBrevast::drawTwitchCanvasWithFrame(ctx, {0, 0, 16, 16}, 0); });
  out.save(QStringLiteral("twitch-mark"));
  for (const QPointF filled : {QPointF(7.19, 10.14), QPointF(10.77, 10.14), QPointF(2, 10), QPointF(8, 15.3),
                               QPointF(14.3, 12), QPointF(4.9, 0.8)}) {
    EXPECT_TRUE(colorNear(out.at(filled.x(), filled.y()), kTwitchPurple)) << filled.x() << ", " << filled.y();
  }
  // The first point lies midway between the two eyes, which are the first two filled points at the
  // same height.
  for (const QPointF empty : {QPointF(9, 10.14), QPointF(5, 12), QPointF(12.5, 9), QPointF(6.5, 4.2)}) {
    EXPECT_FALSE(out.painted(empty.x(), empty.y())) << empty.x() << ", " << empty.y();
  }
}

// Every routine of the pictures, for what all of them owe their caller.
struct PictureRoutine {
  artwork_test::ContractRoutine routine;
  // The frame size at which the routine draws at scale 1.
  QSizeF natural;
};

const std::vector<PictureRoutine>& pictureRoutines() {
  // Built on the first call and shared by the three tests below. The two sign-in routines go in
  // directly, since they already have the common signature.
  static const std::vector<PictureRoutine> routines = {
      {{"illustration", drawIllustration}, {190, 220}},
      {{"why-mirror", drawWhyMirror}, {450, 284}},
      {{"mirror arrow",
        [](const Ctx& c, const QRectF& f, qint64 r) {
          StyleKitBrevast::drawMirrorArrowCanvasWithFrame(c, f, r, style::mainBlue40);
        }},
       {113, 24}},
      {{"progress", [](const Ctx& c, const QRectF& f, qint64 r) { drawProgress(c, f, r, QStringLiteral("5%")); }},
       {547, 18}},
      {{"google", StyleKitBrevast::drawGoogleIconCanvasWithFrame}, {16, 16}},
      {{"twitch", StyleKitBrevast::drawTwitchCanvasWithFrame}, {16, 16}},
  };
  return routines;
}

TEST(PictureRoutines, LeaveThePainterAsTheyFoundIt) {
  for (const PictureRoutine& picture : pictureRoutines()) {
    // The check reports through the test framework, so the loop goes on to the remaining routines
    // after a failed expectation.
    artwork_test::expectLeavesPainterAsFound(picture.routine);
  }
}

TEST(PictureRoutines, DrawNothingWithoutAPainterABadFrameOrABadBehaviour) {
  for (const PictureRoutine& picture : pictureRoutines()) {
    artwork_test::expectDrawsNothingWhenUnusable(picture.routine);
  }
}

TEST(PictureRoutines, ScaleWithTheirFrame) {
  // Twice the natural size, aspect fit: the same picture at twice the scale.
  for (const PictureRoutine& picture : pictureRoutines()) {
    const artwork_test::ContractRoutine& routine = picture.routine;
    const QSizeF doubled = picture.natural * 2;
    // The picture is exactly as large as the frame, so the illustration's overflow is cut at the
    // border in both renderings alike and the doubling still holds.
    const Rendered big = render(doubled, [&](const Ctx& ctx) { routine.draw(ctx, QRectF(QPointF(), doubled), 0); });
    const std::optional<QRectF> ink = big.ink();
    ASSERT_TRUE(ink.has_value()) << routine.name;
    const Rendered natural = render(picture.natural, [&](const Ctx& ctx) {
      routine.draw(ctx, QRectF(QPointF(), picture.natural), 0);
    });
    const std::optional<QRectF> naturalInk = natural.ink();
    ASSERT_TRUE(naturalInk.has_value()) << routine.name;
    // One unit of slack covers edge pixels that round differently at the two scales.
    EXPECT_NEAR(ink->width(), naturalInk->width() * 2, 1) << routine.name;
    EXPECT_NEAR(ink->height(), naturalInk->height() * 2, 1) << routine.name;
  }
}

}  // namespace
