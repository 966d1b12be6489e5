// Key symbols, the close cross, the tools icon and the toolbar, shortcut and quick-action faces.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QPainter>
#include <QtGui/QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;

// Colours passed to the drawing calls, kept far enough apart for colorNear to tell which argument
// reached which part.
const QColor kToolbarTestRed(220, 40, 40);
const QColor kToolbarTestBlue100(30, 80, 220);
const QColor kToolbarTestBlue40(140, 170, 240);
const QColor kToolbarTestBlue6(235, 240, 252);
const QColor kToolbarTestBlack60(90, 90, 90);
const QColor kToolbarTestBlack3(180, 180, 180);

// The allowance of 0.3 covers the blur of an antialiased edge, a little over one quarter-unit
// probe pixel.
bool toolbarTestWithin(const QRectF& ink, const QRectF& box) {
  return box.adjusted(-0.3, -0.3, 0.3, 0.3).contains(ink);
}

// White is the only paint, so these tests need alpha alone to tell the symbol from its holes and
// surroundings.
Rendered commandTestSymbol(QSizeF destination, QRectF frame, qint64 resizing) {
  return render(destination,
                [&](const Ctx& ctx) { StyleKitBrevast::drawCommandCanvasWithFrame(ctx, frame, resizing, Qt::white); });
}

TEST(CommandSymbol, FillsItsFittedCellAndNothingOutside) {
  struct CommandCase {
    const char* name;
    qint64 resizing;
    QRectF cell;
  };
  // The symbol's natural size is 12 by 12. Fitted to 24 by 24 it doubles and fills the frame. At
  // its natural size it is centred, with (24 - 12) / 2 = 6 units free on each side.
  for (const CommandCase& c : {CommandCase{"fit", 0, {0, 0, 24, 24}}, CommandCase{"natural", 3, {6, 6, 12, 12}}}) {
    const Rendered out = commandTestSymbol({24, 24}, {0, 0, 24, 24}, c.resizing);
    out.save(QStringLiteral("command-%1").arg(QString::fromLatin1(c.name)));
    const auto ink = out.ink();
    ASSERT_TRUE(ink.has_value()) << c.name;
    EXPECT_TRUE(toolbarTestWithin(*ink, c.cell)) << c.name;
    EXPECT_NEAR(ink->width(), c.cell.width(), 0.3) << c.name;
    EXPECT_NEAR(ink->height(), c.cell.height(), 0.3) << c.name;
    // The probes below are written in the symbol's own 12-unit grid. A unit is 2 in the fitted
    // cell and 1 in the natural one, so (6, 4.3) is read at (12, 8.6) and at (12, 10.3).
    const qreal unit = c.cell.width() / 12;
    const auto at = [&](qreal x, qreal y) { return out.at(c.cell.x() + x * unit, c.cell.y() + y * unit); };
    EXPECT_TRUE(colorNear(at(6, 4.3), Qt::white)) << c.name << ": bottom bar";
    EXPECT_TRUE(colorNear(at(0.5, 2.39), Qt::white)) << c.name << ": lower left loop";
    EXPECT_EQ(at(6, 6).alpha(), 0) << c.name << ": central square";
    EXPECT_EQ(at(9.61, 9.61).alpha(), 0) << c.name << ": upper right loop's hole";
    // A round hole would leave this corner painted. Together with the next probe, one unit nearer
    // the centre, it fixes where the hole ends and the solid joint begins.
    EXPECT_EQ(at(8.7, 8.7).alpha(), 0) << c.name << ": the hole's square corner";
    EXPECT_TRUE(colorNear(at(7.7, 7.7), Qt::white)) << c.name << ": where bars and loop meet";
    for (int y = 0; y < out.image.height(); ++y) {
      for (int x = 0; x < out.image.width(); ++x) {
        // The pixel's centre in drawing units, at four pixels to a unit and with the row count
        // turned to run upwards. The fitted cell covers the whole canvas, so it is the natural
        // case that has outside pixels to check.
        const QPointF unitPoint((x + 0.5) / 4, 24 - (y + 0.5) / 4);
        if (!c.cell.contains(unitPoint)) {
          // Exactly zero is required, with no edge allowance, because the cell's edges fall on
          // pixel boundaries: 6 units are 24 pixels.
          ASSERT_EQ(qAlpha(out.image.pixel(x, y)), 0) << c.name << " at " << unitPoint.x() << ", " << unitPoint.y();
        }
      }
    }
  }
}

TEST(CommandSymbol, TheLayerGivesTheSamePixelsAsOnePlainFill) {
  // The second frame stretches the symbol by 1.425 across and about 1.617 up, at a fractional
  // position. Its edges cut through pixels, and there a layer and a direct fill would be most
  // likely to round differently.
  for (const QRectF& frame : {QRectF(0, 0, 24, 24), QRectF(3.3, 1.7, 17.1, 19.4)}) {
    const Rendered layered = commandTestSymbol({24, 24}, frame, 2);
    const Rendered plain = render({24, 24}, [&](const Ctx& ctx) {
      // Rebuilds the symbol by hand with the same frame, resizing and 12 by 12 natural size. The
      // canvas object is a named local so that it lives until the fill is done.
      const tessivo::Canvas canvas(ctx, frame, 2, {12, 12});
      canvas.painter().setClipRect(QRectF(0, 0, 12, 12));
      tessivo::fillPath(ctx, tessivo::outline::commandSymbol(), Qt::white);
    });
    int worst = 0;
    for (int y = 0; y < plain.image.height(); ++y) {
      for (int x = 0; x < plain.image.width(); ++x) {
        // Both pictures are white, so any difference shows in the alpha. The largest one over the
        // whole picture is kept, and a difference of 2 in 255 is allowed for rounding.
        worst = std::max(worst, std::abs(qAlpha(plain.image.pixel(x, y)) - qAlpha(layered.image.pixel(x, y))));
      }
    }
    EXPECT_LE(worst, 2) << frame.x();
  }
}

TEST(CommandSymbol, LeavesNoClipOrLayerBehind) {
  const Rendered out = render({24, 24}, [](const Ctx& ctx) {
    // Compared after the call, because a caller goes on drawing with the same painter and would
    // inherit any transform left on it.
    const QTransform before = ctx.painter->transform();
    StyleKitBrevast::drawCommandCanvasWithFrame(ctx, {0, 0, 12, 12}, 3, Qt::white);
    EXPECT_FALSE(ctx.painter->hasClipping());
    EXPECT_EQ(ctx.painter->transform(), before);
    EXPECT_EQ(ctx.painter->device()->devType(), QInternal::Image);
    // The symbol occupies (0, 0, 12, 12). A clip left on that cell would swallow this square
    // without any error, and the probe at its centre (18, 18) would find nothing.
    ctx.painter->fillRect(QRectF(16, 16, 4, 4), Qt::red);  // outside the symbol's cell
  });
  EXPECT_TRUE(colorNear(out.at(18, 18), Qt::red));
  EXPECT_TRUE(colorNear(out.at(6, 4.3), Qt::white));
}

// Flat ends and mitred corners are properties of the pen, so they are probed where another cap or
// join would give a different answer.
TEST(OptionSymbol, EndsFlatAndMitersItsCorners) {
  const Rendered out = render({16, 16}, [](const Ctx& ctx) {
    StyleKitBrevast::drawOptionCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, Qt::white);
  });
  out.save(QStringLiteral("option-symbol"));
  struct OptionProbe {
    QPointF at;
    bool painted;
    const char* what;
  };
  // The end probes come in pairs a tenth of a unit either side of the edge, for example 2.1 and
  // 1.9 around x = 2. At four pixels to a unit these are neighbouring pixels, so a round or square
  // cap would paint the outer one and fail.
  for (const OptionProbe& probe : {
           OptionProbe{{2.1, 12.5}, true, "left end, inside"},
           OptionProbe{{1.9, 12.5}, false, "left end, outside"},
           OptionProbe{{13.9, 3.5}, true, "lower right end, inside"},
           OptionProbe{{14.1, 3.5}, false, "lower right end, outside"},
           OptionProbe{{10.1, 12.5}, true, "short stroke's left end"},
           OptionProbe{{9.9, 12.5}, false, "short stroke's left end, outside"},
           OptionProbe{{14.1, 12.5}, false, "short stroke's right end, outside"},
           // Past the bevel's chord, inside the miter: at (6, 12.5) up and right, at (8, 3.5) down and left.
           OptionProbe{{6.375, 12.875}, true, "upper corner's miter"},
           OptionProbe{{7.625, 3.125}, true, "lower corner's miter"},
       }) {
    EXPECT_EQ(out.painted(probe.at.x(), probe.at.y()), probe.painted) << probe.what;
  }
}

// The crossing is at (5, 5.5), half a unit above the middle of the 10 by 10 frame, and the ink
// reaches the frame's right and upper edges while staying half a unit from the other two.
TEST(CloseCross, CrossesAboveTheCentreWithRoundEnds) {
  const Rendered out = render({10, 10}, [](const Ctx& ctx) {
    StyleKitBrevast::drawCloseCanvasWithFrame(ctx, {0, 0, 10, 10}, 0, kToolbarTestRed);
  });
  out.save(QStringLiteral("close-cross"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 0.5, 0.3);
  EXPECT_NEAR(ink->top(), 0.5, 0.3);
  EXPECT_NEAR(ink->right(), 10, 0.3);
  EXPECT_NEAR(ink->bottom(), 10, 0.3);
  EXPECT_TRUE(colorNear(out.at(5, 5.5), kToolbarTestRed));
  // About 0.28 from the stroke's end, so a flat cap would leave it clear.
  EXPECT_TRUE(colorNear(out.at(0.8, 1.3), kToolbarTestRed));  // in the round cap past (1, 1.5)
  EXPECT_EQ(out.at(5, 2).alpha(), 0);

  const tessivo::LazyImage image = StyleKitBrevast::imageOfCloseCanvasWithMainRed(kToolbarTestRed);
  EXPECT_EQ(image.size(), QSizeF(10, 10));
  EXPECT_FALSE(image.flipped());
  // The image must repeat the direct drawing pixel for pixel. The conversion is needed because
  // QImage counts pictures of different formats as unequal.
  EXPECT_EQ(image.toImage(artwork_test::kProbeScale).convertToFormat(QImage::Format_ARGB32_Premultiplied), out.image);
}

// The two flags are adjacent booleans, highlight first and then selected, so a swapped call would
// still compile. Flipped turns the canvas to match images that report flipped().
Rendered toolsTestIcon(bool highlight, bool selected, bool flipped = false) {
  return render(
      {16, 16},
      [&](const Ctx& ctx) {
        StyleKitBrevast::drawQuickActionSettingIconCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, kToolbarTestBlue40,
                                                                   kToolbarTestBlue100, Qt::white, highlight, selected);
      },
      flipped);
}

TEST(ToolsIcon, TheWrenchFollowsTheFlagsAndTheScrewdriverNever) {
  struct ToolsCase {
    bool highlight;
    bool selected;
    QColor wrench;
  };
  // All four combinations of the flags. The wrench turns white as soon as either is set and is
  // blue only when both are clear, while the screwdriver keeps its lighter blue.
  for (const ToolsCase& c : {ToolsCase{false, false, kToolbarTestBlue100}, ToolsCase{true, false, Qt::white},
                             ToolsCase{false, true, Qt::white}, ToolsCase{true, true, Qt::white}}) {
    const Rendered out = toolsTestIcon(c.highlight, c.selected);
    EXPECT_TRUE(colorNear(out.at(5.5, 10.5), c.wrench)) << c.highlight << c.selected << ": handle";
    EXPECT_TRUE(colorNear(out.at(14.7, 4.0), c.wrench)) << c.highlight << c.selected << ": head";
    EXPECT_TRUE(colorNear(out.at(13.17, 13.74), kToolbarTestBlue40)) << c.highlight << c.selected << ": handle";
    EXPECT_TRUE(colorNear(out.at(3.0, 3.6), kToolbarTestBlue40)) << c.highlight << c.selected << ": blade";
    // The notch is a real gap in the wrench's head and shows bare canvas in every state.
    EXPECT_EQ(out.at(14.2, 1.8).alpha(), 0) << "the jaw's notch";
  }
  toolsTestIcon(false, false).save(QStringLiteral("tools-icon"));
}

TEST(ToolsIconImage, IsFlippedAndCapturesItsFlags) {
  // The image takes its flags when it is made, here not highlighted but selected, so its wrench
  // has to come out white when toImage draws it later.
  const tessivo::LazyImage image = StyleKitBrevast::imageOfQuickActionSettingIconCanvasWithMainBlue40(
      kToolbarTestBlue40, kToolbarTestBlue100, Qt::white, false, true);
  EXPECT_TRUE(image.flipped());
  EXPECT_EQ(image.size(), QSizeF(16, 16));
  EXPECT_EQ(image.toImage(artwork_test::kProbeScale).convertToFormat(QImage::Format_ARGB32_Premultiplied),
            toolsTestIcon(false, true, true).image);
}

TEST(ShortcutButton, HighlightSwapsBackgroundAndSymbol) {
  for (const bool highlight : {false, true}) {
    const Rendered out = render({56, 40}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawShortcutButtonCanvasWithFrame(ctx, {0, 0, 56, 40}, 0, kToolbarTestBlue100, Qt::white,
                                                         kToolbarTestBlue6, highlight);
    });
    // The two colours trade roles: without highlight a blue symbol stands on the pale face, with
    // it a white symbol on the blue face.
    const QColor background = highlight ? kToolbarTestBlue100 : kToolbarTestBlue6;
    const QColor symbol = highlight ? QColor(Qt::white) : kToolbarTestBlue100;
    EXPECT_TRUE(colorNear(out.at(5, 20), background)) << highlight;
    EXPECT_TRUE(colorNear(out.at(22.5, 18), symbol)) << highlight << ": between keys";
    EXPECT_TRUE(colorNear(out.at(37, 20), symbol)) << highlight << ": right of the last column";
    // The keys are holes in the keyboard, so the face's colour must show through them. The points
    // lie in different rows and columns, at heights 16.3, 20 and 23.6.
    for (const QPointF& key : {QPointF(20.7, 16.3), QPointF(35.3, 20), QPointF(28, 23.6), QPointF(24.3, 23.6)}) {
      EXPECT_TRUE(colorNear(out.at(key.x(), key.y()), background)) << highlight << ": key at " << key.x();
    }
    if (!highlight) {
      out.save(QStringLiteral("shortcut-button"));
    }
  }
}

// The highlight flag reaches the face but not the glyph. On a highlighted button the disc has the
// same blue as the face, and a glyph that did follow the flag would show white at (28, 12).
TEST(AboutButton, DrawsTheGlyphUnhighlightedAndUnflipped) {
  for (const bool highlight : {false, true}) {
    const Rendered out = render({56, 40}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawAboutButtonCanvasWithFrame(ctx, {0, 0, 56, 40}, 0, kToolbarTestBlue100, Qt::white,
                                                      kToolbarTestBlue6, highlight);
    });
    const QColor background = highlight ? kToolbarTestBlue100 : kToolbarTestBlue6;
    EXPECT_TRUE(colorNear(out.at(5, 20), background)) << highlight;
    EXPECT_TRUE(colorNear(out.at(28, 12), kToolbarTestBlue100)) << highlight << ": the disc";
    // The letter's dot lies low in the disc: the glyph stands on its head here.
    EXPECT_TRUE(colorNear(out.at(18 + 11.09, 10 + 5.88), background)) << highlight << ": the dot";
    if (!highlight) {
      out.save(QStringLiteral("about-button"));
    }
  }
}

TEST(MiniToolbarActiveButton, ShowsTheGearOrTheRedCross) {
  for (const bool inactive : {true, false}) {
    const Rendered out = render({56, 56}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(ctx, {0, 0, 56, 56}, 0, kToolbarTestRed,
                                                                  kToolbarTestBlue100, Qt::white, inactive);
    });
    out.save(QStringLiteral("mini-toolbar-active-%1").arg(inactive ? QStringLiteral("gear") : QStringLiteral("cross")));
    EXPECT_TRUE(colorNear(out.at(3, 28), Qt::white));
    // Single probes could miss a stray symbol, so the whole picture is searched. Exactly one of
    // the two colours may appear: blue for the gear when inactive, red for the cross otherwise.
    bool red = false, blue = false;
    for (int y = 0; y < out.image.height(); ++y) {
      for (int x = 0; x < out.image.width(); ++x) {
        const QColor pixel = out.image.pixelColor(x, y);
        red = red || colorNear(pixel, kToolbarTestRed, 8);
        blue = blue || colorNear(pixel, kToolbarTestBlue100, 8);
      }
    }
    EXPECT_EQ(blue, inactive);
    EXPECT_EQ(red, !inactive);
    if (inactive) {
      // The gear spans 17 to 39 on both axes around (28, 28), so this point is half a unit inside
      // the tip of its upper tooth.
      EXPECT_TRUE(colorNear(out.at(28, 38.5), kToolbarTestBlue100)) << "upper tooth";
      EXPECT_TRUE(colorNear(out.at(37.5, 33.5), kToolbarTestBlue100)) << "upper right tooth";
      EXPECT_TRUE(colorNear(out.at(28, 33.5), kToolbarTestBlue100)) << "rim";
      EXPECT_TRUE(colorNear(out.at(28, 28), Qt::white)) << "the hole";
      EXPECT_TRUE(colorNear(out.at(33, 36.6), Qt::white)) << "between two teeth";
      // Drawn again on a transparent face so that the ink is the gear alone. With the white face
      // the bounds would be those of the button.
      const auto ink = render({56, 56}, [](const Ctx& ctx) {
                         StyleKitBrevast::drawMiniToolbarActiveButtonCanvasWithFrame(
                             ctx, {0, 0, 56, 56}, 0, Qt::red, kToolbarTestBlue100, QColor(0, 0, 0, 0), true);
                       }).ink();
      ASSERT_TRUE(ink.has_value());
      EXPECT_TRUE(toolbarTestWithin(*ink, {17, 17, 22, 22}));
      EXPECT_NEAR(ink->width(), 22, 0.4);
      EXPECT_NEAR(ink->height(), 22, 0.4);
    } else {
      // The close cross at nine tenths of its size, placed at (24, 24). Its crossing (5, 5.5)
      // lands on (28.5, 28.95).
      EXPECT_TRUE(colorNear(out.at(24 + 5 * 0.9, 24 + 5.5 * 0.9), kToolbarTestRed)) << "the crossing";
    }
  }
}

TEST(MiniToolbarButton, KeepsItsTitleOnTheBand) {
  struct TitleCase {
    const char* name;
    QString title;
  };
  for (const TitleCase& c :
       {TitleCase{"short", QStringLiteral("Blur")}, TitleCase{"long", QString(2000, QLatin1Char('W'))}}) {
    const Rendered out = render({81, 57}, [&](const Ctx& ctx) {
      // The other three colours are transparent, which leaves the title as the only ink. The frame
      // starts at 0.5, so the title's band runs from 30.5 to 52.5.
      StyleKitBrevast::drawMiniToolbarButtonCanvasWithFrame(ctx, {0, 0.5, 81, 56}, 3, kToolbarTestBlack60,
                                                            QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), QColor(0, 0, 0, 0),
                                                            c.title, false);
    });
    const auto ink = out.ink();
    // A title too long for the band must still be drawn in part, since an empty picture fails
    // here.
    ASSERT_TRUE(ink.has_value()) << c.name;
    EXPECT_TRUE(toolbarTestWithin(*ink, {0, 30.5, 81, 22})) << c.name;
  }
  const Rendered face = render({81, 57}, [](const Ctx& ctx) {
    StyleKitBrevast::drawMiniToolbarButtonCanvasWithFrame(ctx, {0, 0.5, 81, 56}, 3, kToolbarTestBlack60,
                                                          kToolbarTestBlack3, Qt::white, kToolbarTestBlue6,
                                                          QStringLiteral("Blur"), true);
  });
  face.save(QStringLiteral("mini-toolbar-button"));
  // With the last flag set the body takes the final colour argument, the pale blue. The point is
  // below the title band, so no letter can cover it.
  EXPECT_TRUE(colorNear(face.at(40, 15), kToolbarTestBlue6));
  const auto ink = face.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->top(), 0, 0.3);  // the body's quarter-unit overhang and its border below the canvas
}

TEST(QuickActionPositionMark, OverhangsItsFrameUnclipped) {
  // The canvas is one unit larger than the frame on every side, which leaves room for the overhang
  // to show.
  const Rendered out = render({24, 19}, [](const Ctx& ctx) {
    StyleKitBrevast::drawQuickActionPositionCanvasWithFrame(ctx, {1, 1, 22, 17}, 0, kToolbarTestBlue100, Qt::white);
  });
  out.save(QStringLiteral("quick-action-position"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->left(), 1, 0.3);
  // The frame ends at 1 + 22 = 23 and the mark goes 0.28 past it. At the lower edge it goes 0.14
  // below the frame's 1. The left and upper edges stay on the frame, at 1 and 18.
  EXPECT_NEAR(ink->right(), 23.28, 0.3);
  EXPECT_NEAR(ink->top(), 0.86, 0.3);
  EXPECT_NEAR(ink->bottom(), 18, 0.3);
  // The leading 1 is the frame's origin, and the second number is the point in the mark's own
  // units.
  EXPECT_TRUE(colorNear(out.at(1 + 14, 1 + 11.5), Qt::white));
  EXPECT_TRUE(colorNear(out.at(1 + 5, 1 + 5), kToolbarTestBlue100));
}

}  // namespace
