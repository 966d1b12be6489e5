// The left panel's icons, the titled button, the remove badge, the check mark and the check box.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "painter_state.h"
#include "style_colors.h"

namespace {

using artwork_test::anyPixelNear;
using artwork_test::colorNear;
using artwork_test::kProbeScale;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// The largest difference of any channel between two pictures of one size.
int leftPanelLargestDifference(const QImage& a, const QImage& b) {
  // Channels run from 0 to 255, so 256 exceeds every real difference and a size mismatch fails
  // whatever tolerance the caller applies.
  if (a.size() != b.size()) {
    return 256;
  }
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                          std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
    }
  }
  return largest;
}

// --- Left-panel icons -------------------------------------------------------------------------

using LeftIcon = void (*)(const Ctx&, QRectF, qint64, const QColor&, const QColor&, bool);

// One icon with its probe points, in units of the 24 by 24 canvas with y upward. The name also
// goes into the saved pictures' file names.
struct LeftIconCase {
  const char* name;
  LeftIcon draw;
  std::vector<QPointF> strokes;  // points on the icon's strokes
  std::vector<QPointF> gaps;     // points the icon leaves clear
};

class LeftPanelIcon : public testing::TestWithParam<LeftIconCase> {};

TEST_P(LeftPanelIcon, OneColourBySelectionSameGeometry) {
  const LeftIconCase& c = GetParam();
  // Both colours are passed every time and just the selected flag changes, so any difference
  // between the two pictures comes from that flag.
  const auto draw = [&](bool selected) {
    return render({24, 24}, [&](const Ctx& ctx) {
      c.draw(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::black80, selected);
    });
  };
  const Rendered on = draw(true);
  const Rendered off = draw(false);
  on.save(QStringLiteral("left-icon-%1-selected").arg(QLatin1String(c.name)));
  off.save(QStringLiteral("left-icon-%1").arg(QLatin1String(c.name)));
  for (const QPointF p : c.strokes) {
    EXPECT_TRUE(colorNear(on.at(p.x(), p.y()), style::mainGreen)) << p.x() << ", " << p.y();
    EXPECT_TRUE(colorNear(off.at(p.x(), p.y()), style::black80)) << p.x() << ", " << p.y();
  }
  // Checking the selected picture is enough here, because the alpha comparison below carries the
  // result over to the other one.
  for (const QPointF p : c.gaps) {
    EXPECT_FALSE(on.painted(p.x(), p.y())) << p.x() << ", " << p.y();
  }
  // Two blank pictures would have equal ink and equal alpha, so the test first makes sure that
  // something was painted.
  ASSERT_TRUE(on.ink().has_value());
  EXPECT_EQ(on.ink(), off.ink());
  // Colours differ between the two pictures, so coverage is compared through alpha alone. This
  // needs both colours to have the same alpha. The ASSERT stops at the first differing pixel
  // instead of reporting thousands.
  for (int y = 0; y < on.image.height(); ++y) {
    for (int x = 0; x < on.image.width(); ++x) {
      ASSERT_EQ(on.image.pixelColor(x, y).alpha(), off.image.pixelColor(x, y).alpha()) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Icons, LeftPanelIcon,
    testing::Values(
        // The rays' square caps make bars of segments a fraction of a unit long.
        LeftIconCase{"quick-start",
                     &StyleKitBrevast::drawQuickStartCanvasWithFrame,
                     {{2.2, 12}, {21.8, 12}, {12, 21.8}, {6, 12}, {12, 18}, {12, 2}, {10, 4}},
                     {{12, 12}, {4, 12}, {12, 20}}},
        // The dot, a hundredth of a unit long, shows as a round dot of diameter 2 above the stem.
        LeftIconCase{"info",
                     &StyleKitBrevast::drawInfoCanvasWithFrame,
                     {{2, 12}, {12, 21.9}, {12, 10}, {12, 16}, {11.3, 16}, {12.6, 16.5}},
                     {{12, 14}, {12, 17.4}, {10.5, 16}, {12, 6.6}}},
        LeftIconCase{"picture",
                     &StyleKitBrevast::drawPictureCanvasWithFrame,
                     {{3, 12}, {21, 12}, {12, 3}, {7, 15.5}, {10.5, 8.5}, {18.5, 11.5}},
                     {{8.5, 15.5}, {12, 12}, {16, 6}}}),
    [](const testing::TestParamInfo<LeftIconCase>& info) {
      // GoogleTest does not accept a hyphen in a parameter name, so "quick-start" becomes
      // "quickstart" here while the saved pictures keep the hyphen. Names must stay unique after
      // the removal.
      std::string name = info.param.name;
      std::erase(name, '-');
      return name;
    });

// --- Titled button ----------------------------------------------------------------------------

struct TitledButtonCase {
  // One look of the button and the colours expected for it. A default QColor in title is invalid
  // and stands for the fixed grey of the plain look, which the test fills in.
  const char* name;
  bool highlight;
  QColor body;
  QColor border;
  QColor title;
};

class TitledButton : public testing::TestWithParam<TitledButtonCase> {};

TEST_P(TitledButton, BodyBorderAndTitleByLook) {
  const TitledButtonCase& c = GetParam();
  const QColor plainGrey = QColor::fromRgbF(0.561f, 0.627f, 0.682f, 1.0f);
  const QColor title = c.title.isValid() ? c.title : plainGrey;
  // Each probe is given in natural 242 by 48 units and multiplied by the scale, so both sizes are
  // checked at the same spots: (200, 4) is read at (100, 2) at half scale.
  for (const qreal scale : {1.0, 0.5}) {
    const QSizeF size(242 * scale, 48 * scale);
    const Rendered out = render(size, [&](const Ctx& ctx) {
      StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(ctx, QRectF(QPointF(0, 0), size), 0, style::mainGreen,
                                                        style::black10, style::white100, QStringLiteral("HHHH"),
                                                        c.highlight);
    });
    out.save(QStringLiteral("titled-button-%1-%2").arg(QLatin1String(c.name)).arg(scale * 100));
    SCOPED_TRACE(scale);
    EXPECT_TRUE(colorNear(out.at(10 * scale, 24 * scale), c.body));
    EXPECT_TRUE(colorNear(out.at(200 * scale, 4 * scale), c.body));
    // The border, one unit wide (half a unit at half scale), lies inside the natural rectangle.
    EXPECT_TRUE(colorNear(out.at(0.5 * scale, 24 * scale), c.border));
    // The border covers y 47 to 48 at full scale, so 47.5 is the middle of the line, just as x 0.5
    // is on the left side.
    EXPECT_TRUE(colorNear(out.at(121 * scale, 47.5 * scale), c.border));
    // Radius 8: the corners stay clear.
    EXPECT_FALSE(out.painted(0.6 * scale, 0.6 * scale));
    // The title in its colour, in the middle of the body.
    const QRectF titleArea(100 * scale, 16 * scale, 42 * scale, 18 * scale);
    // The exact place of the glyphs depends on the font, so the area is searched for one pixel of
    // the title colour instead of probing a fixed point. In both looks that colour differs from
    // the body's.
    EXPECT_TRUE(anyPixelNear(out, titleArea, title));
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, TitledButton,
                         testing::Values(TitledButtonCase{"plain", false, style::white100, style::black10, QColor()},
                                         TitledButtonCase{"highlighted", true, style::mainGreen, style::mainGreen,
                                                          style::white100}),
                         [](const testing::TestParamInfo<TitledButtonCase>& info) { return info.param.name; });

TEST(TitledButtonTitle, IsCentredAndStaysInsideItsBox) {
  const auto titleInk = [](const QString& title) {
    return render({242, 48}, [&](const Ctx& ctx) {
             // The plain look: only the title's fixed grey is opaque.
             StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(ctx, {0, 0, 242, 48}, 0, Qt::transparent,
                                                               Qt::transparent, Qt::transparent, title, false);
           })
        .ink();
  };
  // No title means no ink at all, which shows that the transparent body and border add nothing to
  // the bounds measured below.
  EXPECT_FALSE(titleInk(QString()).has_value());
  const auto word = titleInk(QStringLiteral("Update"));
  ASSERT_TRUE(word.has_value());
  // 121 is half the width of 242. The tolerance leaves room for the uneven blank space at the
  // sides of the first and last glyph.
  EXPECT_NEAR(word->center().x(), 121, 1.5);
  // Ten thousand wide letters cannot fit in 242 units, so this reaches the limits of the title's
  // box, 27 high from y 11. The quarter unit added on each side allows for partly covered edge
  // pixels.
  const auto flood = titleInk(QString(10000, QLatin1Char('W')));
  ASSERT_TRUE(flood.has_value());
  EXPECT_TRUE(QRectF(0, 11, 242, 27).adjusted(-0.25, -0.25, 0.25, 0.25).contains(*flood)) << flood->x() << " "
                                                                                         << flood->y();
}

// --- Remove badge and check mark -------------------------------------------------------------

TEST(RemoveBadge, CrossKeepsItsGreyWhateverTheBody) {
  // The cross takes no colour from the caller: this grey is about 68 of 255 in each channel, and
  // it has to stay the same for all three bodies.
  const QColor crossGrey = QColor::fromRgbF(0.267f, 0.267f, 0.267f, 1.0f);
  for (const QColor& body : {style::white100, style::mainRed, style::mainBlue100}) {
    const Rendered out = render({24, 24}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawRemoveBackgroundCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, body);
    });
    EXPECT_TRUE(colorNear(out.at(3, 12), body));
    EXPECT_TRUE(colorNear(out.at(12, 12), crossGrey));
    // (8, 16) and (16, 8) lie on one diagonal through the centre (12, 12). The probe at (12, 14)
    // sits in the notch between two arms, where the body must show through.
    EXPECT_TRUE(colorNear(out.at(8, 16), crossGrey));
    EXPECT_TRUE(colorNear(out.at(16, 8), crossGrey));
    EXPECT_TRUE(colorNear(out.at(12, 14), body));
    EXPECT_FALSE(out.painted(0.5, 0.5));  // radius 7
  }
  render({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawRemoveBackgroundCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::white100);
  }).save(QStringLiteral("remove-badge"));
}

TEST(CheckMark, CornerIsTheLowestPoint) {
  const Rendered out = render({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCheckmarkCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen);
  });
  out.save(QStringLiteral("check-mark"));
  // The mark runs from (6, 11) down to (10, 6) and up to (20, 19). The other two points are the
  // midpoints of those strokes: (8, 8.5) and (15, 12.5).
  for (const QPointF p : {QPointF(6, 11), QPointF(10, 6), QPointF(8, 8.5), QPointF(15, 12.5), QPointF(20, 19)}) {
    EXPECT_TRUE(colorNear(out.at(p.x(), p.y()), style::mainGreen)) << p.x() << ", " << p.y();
  }
  // This point and the next lie inside the triangle of the mark's three points, so they would be
  // painted if the path were filled instead of stroked.
  EXPECT_FALSE(out.painted(15, 15));
  EXPECT_FALSE(out.painted(10, 10));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // The stroke reaches one unit beyond its points: the corner at y 6 gives a lowest ink of 5, and
  // the left end at x 6 gives a leftmost ink of 5.
  EXPECT_NEAR(ink->y(), 5, 0.3);  // the corner, with its round cap
  EXPECT_NEAR(ink->x(), 5, 0.3);
}

// --- Their images ------------------------------------------------------------------------------

struct LeftImageCase {
  // Pairs an image factory with a direct call of the drawing routine. Both must be given the same
  // colours, title and flags, or the pictures differ for reasons unrelated to the image.
  const char* name;
  // A function instead of a ready image, so the image is made inside the test body and not while
  // the parameter list is built.
  std::function<tessivo::LazyImage()> image;
  std::function<void(const Ctx&)> draw;
  QSizeF size;
};

class LeftPanelImage : public testing::TestWithParam<LeftImageCase> {};

TEST_P(LeftPanelImage, RendersAsTheRoutineAtItsNaturalSize) {
  const LeftImageCase& c = GetParam();
  const tessivo::LazyImage image = c.image();
  EXPECT_EQ(image.size(), c.size);
  EXPECT_FALSE(image.flipped());
  const QImage drawn = render(c.size, c.draw).image;
  // The image is rendered at the probe's own scale because pictures of different sizes count as a
  // difference of 256. Two steps out of 255 are allowed for rounding.
  EXPECT_LE(leftPanelLargestDifference(image.toImage(kProbeScale), drawn), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Images, LeftPanelImage,
    testing::Values(
        LeftImageCase{"TitledButton",
                      [] {
                        // The empty title keeps text rendering out of the comparison, which then
                        // covers the body and the border in the highlighted look.
                        return StyleKitBrevast::imageOfUpgradeButtonCanvasWithMainGreen(
                            style::mainGreen, style::black10, style::white100, QString(), true);
                      },
                      [](const Ctx& ctx) {
                        StyleKitBrevast::drawUpgradeButtonCanvasWithFrame(ctx, {0, 0, 242, 48}, 0, style::mainGreen,
                                                                          style::black10, style::white100, QString(),
                                                                          true);
                      },
                      {242, 48}},
        LeftImageCase{"RemoveBadge", [] { return StyleKitBrevast::imageOfRemoveBackgroundCanvasWithWhite100(style::white100); },
                      [](const Ctx& ctx) {
                        StyleKitBrevast::drawRemoveBackgroundCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::white100);
                      },
                      {24, 24}},
        LeftImageCase{"CheckMark", [] { return StyleKitBrevast::imageOfCheckmarkCanvasWithMainGreen(style::mainGreen); },
                      [](const Ctx& ctx) {
                        StyleKitBrevast::drawCheckmarkCanvasWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen);
                      },
                      {24, 24}}),
    [](const testing::TestParamInfo<LeftImageCase>& info) { return info.param.name; });

TEST(TitledButtonImage, KeepsItsOwnCopyOfTheTitle) {
  QString title = QStringLiteral("HHHH");
  const tessivo::LazyImage image = StyleKitBrevast::imageOfUpgradeButtonCanvasWithMainGreen(
      style::mainGreen, style::black10, style::white100, title, true);
  const QImage before = image.toImage(2);
  // Overwrites the caller's string after the image was made. QString detaches before it writes, so
  // a copy held by the image still reads "HHHH", whereas a reference would now give blanks and a
  // different picture.
  title.fill(QLatin1Char(' '));
  EXPECT_EQ(leftPanelLargestDifference(before, image.toImage(2)), 0);
}

// --- Check box ------------------------------------------------------------------------------

Rendered checkbox(QSizeF canvas, QRectF frame, const QString& title, bool highlight, bool selected,
                  bool flipped = false) {
  // Gives the five colour parameters fixed values so that a probed colour tells which part was
  // painted: mainBlue40 is the plain outline, mainBlue100 the highlighted one, mainGreen the
  // selected box, and white100 both the unselected fill and the tick.
  return render(
      canvas,
      [&](const Ctx& ctx) {
        StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, frame, style::mainBlue40, style::black100, style::mainGreen,
                                                     style::mainBlue100, style::white100, title, highlight, selected);
      },
      flipped);
}

// The colours expected for one pair of flags. Selection outranks highlight: both selected rows
// expect a green outline, whether highlighted or not.
struct CheckboxStateCase {
  bool highlight;
  bool selected;
  QColor fill;
  QColor outline;
};

TEST(Checkbox, BoxColoursAndTickByState) {
  for (const CheckboxStateCase& c : {CheckboxStateCase{false, false, style::white100, style::mainBlue40},
                                     CheckboxStateCase{true, false, style::white100, style::mainBlue100},
                                     CheckboxStateCase{false, true, style::mainGreen, style::mainGreen},
                                     CheckboxStateCase{true, true, style::mainGreen, style::mainGreen}}) {
    SCOPED_TRACE(testing::Message() << "highlight " << c.highlight << " selected " << c.selected);
    const Rendered out = checkbox({200, 20}, {0, 0, 200, 20}, QString(), c.highlight, c.selected);
    out.save(QStringLiteral("checkbox-%1-%2").arg(c.highlight).arg(c.selected));
    // The box (0.5, 2.5, 15.5, 15): its outline on its edges, its fill inside.
    EXPECT_TRUE(colorNear(out.at(0.5, 10), c.outline));
    // The right edge is at 0.5 + 15.5 = 16 and the upper one at 2.5 + 15 = 17.5. The probes sit a
    // tenth of a unit inside those lines.
    EXPECT_TRUE(colorNear(out.at(15.9, 10), c.outline));
    EXPECT_TRUE(colorNear(out.at(8, 2.5), c.outline));
    EXPECT_TRUE(colorNear(out.at(8, 17.4), c.outline));
    // This point is inside the box but clear of the tick, so it shows the fill in all four states.
    EXPECT_TRUE(colorNear(out.at(13, 14), c.fill));
    const auto ink = out.ink();
    ASSERT_TRUE(ink.has_value());
    // The outline is one unit wide and centred on the box's edges, so the ink goes half a unit
    // further out: 0.5 - 0.5 = 0 on the left, 16 + 0.5 = 16.5 on the right, 2 and 18 in height.
    EXPECT_NEAR(ink->x(), 0, 0.3);
    EXPECT_NEAR(ink->right(), 16.5, 0.3);
    EXPECT_NEAR(ink->y(), 2, 0.3);
    EXPECT_NEAR(ink->bottom(), 18, 0.3);
    // The tick's three points.
    if (c.selected) {
      // The fourth point, (5.5, 11), is the midpoint of the first stroke, so the line itself is
      // checked as well as its ends.
      for (const QPointF p : {QPointF(4, 9.5), QPointF(7, 12.5), QPointF(12, 7.5), QPointF(5.5, 11)}) {
        EXPECT_TRUE(colorNear(out.at(p.x(), p.y()), style::white100)) << p.x() << ", " << p.y();
      }
      // Lies between the tick's arms, inside the triangle of its points, so green here shows that
      // the tick is stroked and not filled.
      EXPECT_TRUE(colorNear(out.at(7, 9.5), style::mainGreen));
    }
  }
}

// A frame and the title rectangle expected for it. The rectangle starts 24 units into the frame
// and ends at 95% of its width: 190 of 200, or 285 of 300, which leaves 261. It is 16 high and
// centred: in the frame 24 high at y 5 it starts at 5 + 4 = 9.
struct CheckboxTitleCase {
  const char* what;
  QSizeF canvas;
  QRectF frame;
  QRectF titleRect;
};

TEST(Checkbox, TitleRectangleFollowsTheFrame) {
  // Lines of full blocks fill the title's rectangle: the clip then shows where the rectangle is.
  QString flood;
  // The space after every three blocks gives the text places to break, and 400 groups are far more
  // than the rectangle can hold.
  for (int i = 0; i < 400; ++i) {
    flood += QString(3, QChar(0x2588)) + QLatin1Char(' ');
  }
  for (const CheckboxTitleCase& c : {CheckboxTitleCase{"at the origin", {200, 20}, {0, 0, 200, 20}, {24, 2, 166, 16}},
                                     CheckboxTitleCase{"moved", {320, 40}, {10, 5, 300, 24}, {34, 9, 261, 16}},
                                     CheckboxTitleCase{"16 high", {200, 20}, {0, 2, 200, 16}, {24, 2, 166, 16}}}) {
    SCOPED_TRACE(c.what);
    const Rendered out = render(c.canvas, [&](const Ctx& ctx) {
      // Just the title colour is opaque, so the ink's bounds are those of the clipped title
      // without the box.
      StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, c.frame, Qt::transparent, style::black100, Qt::transparent,
                                                   Qt::transparent, Qt::transparent, flood, false, false);
    });
    const auto ink = out.ink();
    ASSERT_TRUE(ink.has_value());
    EXPECT_NEAR(ink->x(), c.titleRect.x(), 1.5);
    EXPECT_LE(ink->right(), c.titleRect.right() + 0.01);
    // A line breaks between groups, so it may end short of the right edge by part of a group. The
    // check above is strict the other way: nothing may pass the edge.
    EXPECT_GE(ink->right(), c.titleRect.right() - 30);
    EXPECT_NEAR(ink->y(), c.titleRect.y(), 0.3);
    EXPECT_NEAR(ink->bottom(), c.titleRect.bottom(), 0.3);
  }
}

TEST(Checkbox, BoxFollowsTheFrameAndNarrowFramesShowNoTitle) {
  const Rendered moved = checkbox({320, 40}, {10, 5, 300, 24}, QString(), false, false);
  // The box keeps its size and moves with the frame: its left edge is at 10 + 0.5, and its middle
  // is that of the frame, 5 + 12 = 17. Half its height of 15 below that gives the lower edge at
  // 9.5.
  EXPECT_TRUE(colorNear(moved.at(10.5, 17), style::mainBlue40));
  EXPECT_FALSE(moved.painted(9.8, 17));
  EXPECT_TRUE(colorNear(moved.at(10.5 + 15.5, 17), style::mainBlue40));
  EXPECT_TRUE(colorNear(moved.at(18, 9.5), style::mainBlue40));

  // Width 24: a title rectangle of width 0, so only the box shows.
  const Rendered narrow = checkbox({60, 20}, {0, 0, 24, 20}, QStringLiteral("Remember me"), false, false);
  const auto ink = narrow.ink();
  ASSERT_TRUE(ink.has_value());
  // The box's ink ends at 16.5 and a title would begin at 24, so any larger value means that some
  // of the title was painted.
  EXPECT_LE(ink->right(), 16.6);
}

TEST(Checkbox, TickIsATickInAFlippedButton) {
  // The sign-in window draws it in a flipped button: y grows downward and the middle point is the
  // lowest of the three.
  const Rendered out = checkbox({200, 20}, {0, 0, 200, 20}, QString(), false, true, true);
  out.save(QStringLiteral("checkbox-flipped"));
  // These are the same coordinates as in the upright test. The routine does not mirror its points,
  // so the corner at y 12.5 is the highest of the three when y runs upward and the lowest here.
  EXPECT_TRUE(colorNear(out.at(4, 9.5), style::white100));
  EXPECT_TRUE(colorNear(out.at(7, 12.5), style::white100));
  EXPECT_TRUE(colorNear(out.at(12, 7.5), style::white100));
  EXPECT_TRUE(colorNear(out.at(7, 9.5), style::mainGreen));
}

TEST(Checkbox, LeavesThePainterAsItFoundIt) {
  // Uses a painter of its own instead of render, because the state has to be read from the same
  // painter before and after the call.
  QImage image(200, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Pen and brush get unusual colours so that a routine that reset them to defaults, instead of
  // restoring them, would be noticed.
  painter.setPen(QColor(1, 2, 3));
  painter.setBrush(QColor(4, 5, 6));
  const auto before = artwork_test::PainterState::of(painter);
  // Title, highlight and selection are all on, so the fill, the outline, the tick and the text
  // each get a chance to disturb the state.
  StyleKitBrevast::drawCheckboxCanvasWithFrame(Ctx{&painter, true}, {0, 0, 200, 20}, style::mainBlue40,
                                               style::black100, style::mainGreen, style::mainBlue100, style::white100,
                                               QStringLiteral("Remember me"), true, true);
  EXPECT_TRUE(before == artwork_test::PainterState::of(painter));
}

TEST(Checkbox, LongTitleStaysInItsRectangle) {
  // Unlike the blocks above, this title has no spaces and so offers no word break. It must still
  // stay within x 24 to 190 and y 2 to 18.
  const Rendered out = render({200, 20}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, {0, 0, 200, 20}, Qt::transparent, style::black100,
                                                 Qt::transparent, Qt::transparent, Qt::transparent,
                                                 QString(10000, QLatin1Char('x')), false, false);
  });
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_TRUE(QRectF(24, 2, 166, 16).adjusted(-0.25, -0.25, 0.25, 0.25).contains(*ink));
}

}  // namespace
