// The window title strip, the option row with its circles, and the information glyph.
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <algorithm>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;

// The four hues and greys lie far apart, so a probe that lands on the wrong part of a drawing
// cannot pass for the right one. Black100 has equal channels of 20, which lets the label test
// below compare the red channel alone.
const QColor kTitleTestBlack100(20, 20, 20);
const QColor kTitleTestGreen(0, 160, 60);
const QColor kTitleTestGreenLight(150, 230, 170);
const QColor kTitleTestBlack20(200, 200, 200);
const QColor kTitleTestBlue100(30, 80, 220);

bool titleTestWithin(const QRectF& ink, const QRectF& box) { return box.adjusted(-0.3, -0.3, 0.3, 0.3).contains(ink); }

// The destination is separate from the frame so that a test can leave canvas around the frame and
// see where the drawing lands. White is the one colour passed in, and unpainted canvas is told
// apart by its alpha of 0.
Rendered titleTestStrip(QRectF frame, QSizeF destination, const QString& title, bool logo) {
  return render(destination, [&](const Ctx& ctx) {
    StyleKitBrevast::drawTQWindowTitleCanvasWithFrame(ctx, frame, Qt::white, title, logo);
  });
}

TEST(WindowTitleStrip, TheMarkSitsAtTheTopRightOnlyWhenAsked) {
  const Rendered withMark = titleTestStrip({0, 0, 300, 40}, {300, 40}, QStringLiteral("Preferences"), true);
  const Rendered withoutMark = titleTestStrip({0, 0, 300, 40}, {300, 40}, QStringLiteral("Preferences"), false);
  withMark.save(QStringLiteral("window-title-mark"));
  // This point is 2 right of and 12.5 above the mark's lower left corner at (275.5, 15.5), in a
  // solid part of the bubble. Without the mark the same point must be clear although the title is
  // drawn, because the title's box ends at x = 254.
  EXPECT_TRUE(colorNear(withMark.at(277.5, 28), Qt::white));
  EXPECT_EQ(withoutMark.at(277.5, 28).alpha(), 0);
  // The figures and the head are cut out of the bubble.
  EXPECT_EQ(withMark.at(275.5 + 10.06, 15.5 + 15.03).alpha(), 0);
  // An empty title leaves the mark as the only ink, so its bounds can be measured directly.
  const auto markOnly = titleTestStrip({0, 0, 300, 40}, {300, 40}, QString(), true).ink();
  ASSERT_TRUE(markOnly.has_value());
  EXPECT_TRUE(titleTestWithin(*markOnly, {275.5, 15.5, 23.84, 19}));
  EXPECT_NEAR(markOnly->left(), 275.5, 0.3);
  // Coordinates run upwards here, so QRectF's top() is the smaller y and therefore the visual
  // lower edge: 40 - 24.5 = 15.5. Its bottom() is the visual upper edge, 15.5 + 19 = 34.5.
  EXPECT_NEAR(markOnly->top(), 15.5, 0.3);
  EXPECT_NEAR(markOnly->bottom(), 34.5, 0.3);
  EXPECT_TRUE(titleTestStrip({0, 0, 300, 40}, {300, 40}, QString(), false).blank());
}

TEST(WindowTitleStrip, KeepsItsSizesInAnyFrame) {
  // The frame (40, 10, 400, 100): the mark 24.5 in from its top right corner, unscaled.
  const auto ink = titleTestStrip({40, 10, 400, 100}, {460, 120}, QString(), true).ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 440 - 24.5, 0.3);
  EXPECT_NEAR(ink->bottom(), 110 - 24.5 + 19, 0.3);
  EXPECT_NEAR(ink->width(), 23.84, 0.4);
}

TEST(WindowTitleStrip, TitlesStayInsideTheirBox) {
  struct TitleCase {
    const char* name;
    QString title;
  };
  // The title box belonging to the (0, 0, 300, 40) frame. It ends 46 short of the right edge,
  // clear of the mark that starts at 275.5.
  const QRectF box(0, 17, 254, 22);
  // The three titles cover one line, wrapping at spaces, and a single word with no space to break
  // at. Each must leave some ink and none outside the box, so an overlong title has to be cut and
  // may not vanish.
  for (const TitleCase& c :
       {TitleCase{"short", QStringLiteral("Preferences")},
        TitleCase{"wrapping", QStringLiteral("A dialog title far too long to stand on one line of it")},
        TitleCase{"ten thousand characters", QString(10000, QLatin1Char('W'))}}) {
    const Rendered out = titleTestStrip({0, 0, 300, 40}, {300, 40}, c.title, false);
    const auto ink = out.ink();
    ASSERT_TRUE(ink.has_value()) << c.name;
    EXPECT_TRUE(titleTestWithin(*ink, box)) << c.name;
  }
  titleTestStrip({0, 0, 300, 40}, {300, 40}, QStringLiteral("Preferences"), false)
      .save(QStringLiteral("window-title-text"));
}

TEST(WindowTitleStrip, ANarrowFrameDrawsTheMarkAndNoTitle) {
  // The 300-wide frame leaves 46 units beside its title box, and taking the same 46 from 40 gives
  // -6. The mark still starts at 40 - 24.5 = 15.5. Any title text set from the frame's left edge
  // would pull the ink's left bound below that.
  const auto ink = titleTestStrip({0, 0, 40, 40}, {60, 40}, QStringLiteral("Title"), true).ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 15.5, 0.3);  // the mark alone; the title box has no width left
}

// Draws one option row with the fixed test colours. The tests pass 0 for a row at its natural 300
// by 20 and 2 to stretch it to the frame.
Rendered radioTestRow(QRectF frame, QSizeF destination, qint64 resizing, const QString& title, bool selected) {
  return render(destination, [&](const Ctx& ctx) {
    StyleKitBrevast::drawTQRadioButtonWithFrame(ctx, frame, resizing, kTitleTestBlack100, kTitleTestGreen,
                                                kTitleTestGreenLight, kTitleTestBlack20, title, selected);
  });
}

struct RadioCase {
  // Goes into the saved picture's name as it stands, and into the test's name with its hyphens
  // replaced.
  const char* name;
  bool selected;
  qreal scale;  // 1 at the natural size, 2 in (0, 0, 600, 40) stretched
  // Fully transparent for an unselected row: its circle has a ring and an empty middle.
  QColor centre;
  QColor ring;
};

class RadioRow : public testing::TestWithParam<RadioCase> {};

TEST_P(RadioRow, DrawsItsCircleByState) {
  const RadioCase& c = GetParam();
  const QSizeF size(300 * c.scale, 20 * c.scale);
  // The empty title keeps the label out of the picture, so the ink bounds below are those of the
  // circle. Both axes grow by the same factor, and at scale 2 the probes move to (20, 20) and (7,
  // 20) and the expected bounds to 6 and 34.
  const Rendered out = radioTestRow({QPointF(0, 0), size}, size, c.scale == 1 ? 0 : 2, QString(), c.selected);
  out.save(QStringLiteral("radio-row-%1").arg(QString::fromLatin1(c.name)));
  EXPECT_TRUE(colorNear(out.at(10 * c.scale, 10 * c.scale), c.centre)) << "centre";
  // Half a unit inside the circle's left edge at x = 3. The bounds 3 and 17 make it 14 wide around
  // x = 10.
  EXPECT_TRUE(colorNear(out.at(3.5 * c.scale, 10 * c.scale), c.ring)) << "ring";
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 3 * c.scale, 0.3);
  EXPECT_NEAR(ink->right(), 17 * c.scale, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    States, RadioRow,
    testing::Values(RadioCase{"selected", true, 1, kTitleTestGreen, kTitleTestGreenLight},
                    RadioCase{"unselected", false, 1, QColor(0, 0, 0, 0), kTitleTestBlack20},
                    RadioCase{"selected-stretched", true, 2, kTitleTestGreen, kTitleTestGreenLight},
                    RadioCase{"unselected-stretched", false, 2, QColor(0, 0, 0, 0), kTitleTestBlack20}),
    [](const testing::TestParamInfo<RadioCase>& info) {
      // GoogleTest accepts letters, digits and underscores in a parameterised test's name, so
      // "selected-stretched" has to become "selected_stretched".
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(RadioRowLabel, StaysInItsBoxInTheLabelColour) {
  const Rendered out = radioTestRow({0, 0, 300, 20}, {300, 20}, 0, QStringLiteral("High quality (1080p)"), false);
  out.save(QStringLiteral("radio-row-label"));
  // Ten thousand letters without a space overflow the box in any font, which tests the cut at its
  // right edge, x = 296. The selected state is used here and the unselected one above, so both are
  // covered.
  const Rendered label = radioTestRow({0, 0, 300, 20}, {300, 20}, 0, QString(10000, QLatin1Char('M')), true);
  // Everything right of the circle is the label, inside (25, 2, 271, 16).
  for (const Rendered* picture : {&out, &label}) {
    for (int y = 0; y < picture->image.height(); ++y) {
      // Starts at x = 20, between the circle's right edge at 17 and the label box at 25, so ink
      // that strays to the left of the box is caught as well.
      for (int x = static_cast<int>(20 * artwork_test::kProbeScale); x < picture->image.width(); ++x) {
        if (qAlpha(picture->image.pixel(x, y)) == 0) {
          continue;
        }
        // Converts a pixel's centre to drawing units. Image rows count down while units count up,
        // hence the subtraction from the row's height of 20: row 0 is y = 19.875 at four pixels to
        // a unit.
        const qreal ux = (x + 0.5) / artwork_test::kProbeScale;
        const qreal uy = 20 - (y + 0.5) / artwork_test::kProbeScale;
        // There is no edge allowance here: a pixel with the faintest alpha must have its centre
        // inside the box. ASSERT stops at the first stray pixel instead of reporting thousands.
        ASSERT_TRUE(QRectF(25, 2, 271, 16).contains(ux, uy)) << ux << ", " << uy;
      }
    }
  }
  // The label's darkest pixel is the label colour.
  int darkest = 255;
  for (int y = 0; y < out.image.height(); ++y) {
    for (int x = static_cast<int>(25 * artwork_test::kProbeScale); x < out.image.width(); ++x) {
      const QColor pixel = out.image.pixelColor(x, y);
      // Partly covered edge pixels are left out, since only a fully opaque pixel shows the text
      // colour unmixed. If the label had no opaque pixel, darkest would stay 255 and the check
      // below would fail.
      if (pixel.alpha() == 255) {
        darkest = std::min(darkest, pixel.red());
      }
    }
  }
  EXPECT_LE(darkest, kTitleTestBlack100.red() + 2);
}

TEST(RadioRowImage, DrawsTheRowAtItsNaturalSizeWithWhatItCaptured) {
  QString title = QStringLiteral("Medium");
  const tessivo::LazyImage image = StyleKitBrevast::imageOfTQRadioButtonWithBlack100(
      kTitleTestBlack100, kTitleTestGreen, kTitleTestGreenLight, kTitleTestBlack20, title, true);
  // The image draws when toImage is called, after this change. It must still show "Medium", which
  // holds only if the title was captured by value.
  title = QStringLiteral("changed after the call");
  EXPECT_EQ(image.size(), QSizeF(300, 20));
  EXPECT_FALSE(image.flipped());
  const QImage picture = image.toImage(artwork_test::kProbeScale);
  const Rendered direct = radioTestRow({0, 0, 300, 20}, {300, 20}, 0, QStringLiteral("Medium"), true);
  // QImage equality compares the format as well as the pixels, so the picture is converted first.
  EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), direct.image);
  const tessivo::LazyImage again = StyleKitBrevast::imageOfTQRadioButtonWithBlack100(
      kTitleTestBlack100, kTitleTestGreen, kTitleTestGreenLight, kTitleTestBlack20, title, true);
  EXPECT_NE(again.toImage(1), image.toImage(1));  // a new image drawing its own title
}

// Highlight chooses white for the disc and its absence blue. With flipped false, y runs upwards
// and the letter stands on its head, its dot lowest.
Rendered infoTestGlyph(bool highlight, bool flipped) {
  return render(
      {20, 20},
      [&](const Ctx& ctx) {
        StyleKitBrevast::drawInfoImageCanvasWithFrame(ctx, {0, 0, 20, 20}, 0, kTitleTestBlue100, Qt::white, highlight);
      },
      flipped);
}

TEST(InformationGlyph, FillsTheDiscByHighlightAndCutsTheLetterOut) {
  for (const bool highlight : {true, false}) {
    const Rendered out = infoTestGlyph(highlight, false);
    EXPECT_TRUE(colorNear(out.at(10, 2), highlight ? QColor(Qt::white) : kTitleTestBlue100)) << highlight;
    // The letter is a hole and not a second colour, so its probes look for alpha 0. In glyph units
    // the dot is at 5.88, the stem at 11.5 and the foot at 14.5.
    EXPECT_EQ(out.at(11.09, 5.88).alpha(), 0) << "dot";
    EXPECT_EQ(out.at(10.0, 11.5).alpha(), 0) << "stem";
    EXPECT_EQ(out.at(11.0, 14.5).alpha(), 0) << "foot";
    EXPECT_TRUE(out.painted(10, 17)) << "disc above the letter";
    EXPECT_FALSE(out.painted(0.5, 10)) << "outside the disc";
  }
}

TEST(InformationGlyphImage, IsFlippedSoTheDotStandsAboveTheStem) {
  const tessivo::LazyImage image =
      StyleKitBrevast::imageOfInfoImageCanvasWithMainBlue100(kTitleTestBlue100, Qt::white, false);
  EXPECT_TRUE(image.flipped());
  EXPECT_EQ(image.size(), QSizeF(20, 20));
  const QImage picture = image.toImage(artwork_test::kProbeScale);
  // The direct drawing has to be rendered flipped too, or the two pictures would be mirror images
  // of each other.
  const Rendered flipped = infoTestGlyph(false, true);
  flipped.save(QStringLiteral("info-glyph-flipped"));
  EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), flipped.image);
  // Rows count down from the top: the dot's hole at row 5.88, the stem's below it.
  EXPECT_EQ(picture.pixelColor(static_cast<int>(11.09 * 4), static_cast<int>(5.88 * 4)).alpha(), 0);
  EXPECT_EQ(picture.pixelColor(static_cast<int>(10.0 * 4), static_cast<int>(11.5 * 4)).alpha(), 0);
  EXPECT_GT(picture.pixelColor(static_cast<int>(10.0 * 4), static_cast<int>(17.0 * 4)).alpha(), 127);
}

}  // namespace
