// The redevur artworks: position and preset cards, their titles, the preset tile and the figures.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "clip_probe.h"
#include "routine_contract.h"
#include "style_colors.h"

namespace {

using artwork_test::anyPixelNear;
using artwork_test::clipsSetBy;
using artwork_test::colorNear;
using artwork_test::hasClip;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

constexpr double kRedevurNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kRedevurInf = std::numeric_limits<double>::infinity();

// The canvas is exactly the card's size, so whatever the card draws past its own edge is cut off
// and probe positions are plain card units.
Rendered positionCard(qreal iconType, bool highlight) {
  return render({71, 54}, [=](const Ctx& ctx) {
    StyleKitBrevast::drawRedevurPositionCanvasWithFrame(ctx, {0, 0, 71, 54}, 0, style::mainBlue40, style::mainBlue100,
                                                        style::white100, iconType, highlight);
  });
}

// Kept apart from the function that renders it, because some tests need the picture and others
// need the clips set while the same card is drawn.
void drawPresetCard(const Ctx& ctx, qreal iconType, bool highlight, QPointF location) {
  StyleKitBrevast::drawPresetIconCanvasWithFrame(ctx, {0, 0, 115, 79}, 0, style::mainBlue40, style::mainBlue100,
                                                 style::white100, style::mainBlue6, style::mainBlue60, iconType,
                                                 highlight, location);
}

// The default location is the origin, which puts the tile at (0, 22, 40, 40) in the card.
Rendered presetCard(qreal iconType, bool highlight, QPointF location = {}) {
  return render({115, 79}, [=](const Ctx& ctx) { drawPresetCard(ctx, iconType, highlight, location); });
}

void drawPositionArtwork(const Ctx& ctx, const QRectF& frame, const QString& title, qreal iconType, bool highlight) {
  StyleKitBrevast::drawRedevurPositionWithFrame(ctx, frame, 0, style::mainBlue40, style::black60, style::mainBlue100,
                                                style::white100, title, iconType, highlight);
}

void drawPresetArtwork(const Ctx& ctx, const QRectF& frame, const QString& title, qreal iconType, bool highlight,
                       QPointF location = {}) {
  StyleKitBrevast::drawPositionPresetWithFrame(ctx, frame, 0, style::mainBlue40, style::black60, style::mainBlue100,
                                               style::white100, style::mainBlue6, style::mainBlue60, title, iconType,
                                               highlight, location);
}

TEST(PositionCard, ClearShowsABlueMarkerOnAWhiteCard) {
  const Rendered out = positionCard(3, false);
  out.save(QStringLiteral("position-card-clear"));
  // Type 3 centres the marker: it starts at 23.5 and is 24 wide, so its middle is 35.5, half of
  // 71.
  EXPECT_TRUE(colorNear(out.at(35.5, 38.5), style::mainBlue40));
  EXPECT_TRUE(colorNear(out.at(35.5, 10), style::white100));
  EXPECT_TRUE(colorNear(out.at(35.5, 0.6), style::mainBlue40));  // the border, inside the canvas
}

// The same three probes as for the clear card. Marker and card change colour together, and the
// border takes the card's blue.
TEST(PositionCard, HighlightedShowsAWhiteMarkerOnABlueCard) {
  const Rendered out = positionCard(3, true);
  EXPECT_TRUE(colorNear(out.at(35.5, 38.5), style::white100));
  EXPECT_TRUE(colorNear(out.at(35.5, 10), style::mainBlue100));
  EXPECT_TRUE(colorNear(out.at(35.5, 0.6), style::mainBlue100));
}

// The left edge is 8 times the type less 0.5. Type 2.5 gives 19.5, so fractions are not rounded,
// and type 6 gives 47.5, so the marker ends at 71.5, past the card's edge, and is not pulled back.
TEST(PositionCard, TheMarkerMovesEightAUnitAndIsNeverClamped) {
  struct Case {
    qreal iconType;
    qreal left;
  };
  for (const Case c : {Case{0, -0.5}, Case{1, 7.5}, Case{2.5, 19.5}, Case{3, 23.5}, Case{5, 39.5}, Case{6, 47.5}}) {
    const Rendered out = positionCard(c.iconType, false);
    EXPECT_TRUE(colorNear(out.at(c.left + 12, 38.5), style::mainBlue40)) << c.iconType;
    EXPECT_TRUE(colorNear(out.at(c.left + 4, 45.5), style::mainBlue40)) << c.iconType;
    // Just outside the marker: the card (or nothing beyond it).
    for (const qreal x : {c.left - 0.6, c.left + 24.6}) {
      // Skips points on the border or outside the card. Type 0 would look at -1.1 and type 6 at
      // 72.1, where no card colour can be expected, while the other side of each marker is still
      // checked.
      if (x > 1.5 && x < 69.5) {
        EXPECT_TRUE(colorNear(out.at(x, 38.5), style::white100)) << c.iconType << " at " << x;
      }
    }
    // Just below the marker, to fix its lower edge as well as its sides.
    EXPECT_TRUE(colorNear(out.at(c.left + 12, 29.9), style::white100)) << c.iconType;
  }
}

TEST(PositionCard, AMarkerFarOffOrNotANumberLeavesTheCardAlone) {
  // Type 100 puts the marker at 799.5 on a card 71 wide, so this picture is the card alone. The
  // extreme values must match it exactly.
  const QImage bare = positionCard(100, false).image;  // the marker is past the picture's edge
  for (const qreal iconType : {1e9, -1e9, 1e300, kRedevurInf, -kRedevurInf, kRedevurNan}) {
    EXPECT_EQ(positionCard(iconType, false).image, bare) << iconType;
  }
}

TEST(PositionArtwork, TheCardHangsMirroredAboveItsTitle) {
  const Rendered out = render({72, 82}, [](const Ctx& ctx) {
    drawPositionArtwork(ctx, {0, 0, 72, 82}, QStringLiteral("Center"), 3, false);
  });
  out.save(QStringLiteral("redevur-position"));
  // The card's (35.5, 38.5) lands at (0.5 + 35.5, 28.5 + 54 - 38.5).
  EXPECT_TRUE(colorNear(out.at(36, 44), style::mainBlue40));
  // Mirrored back into the card this is height 28.5 + 54 - 72 = 10.5, below the marker, so it
  // reads the card's own colour.
  EXPECT_TRUE(colorNear(out.at(36, 72), style::white100));
  EXPECT_TRUE(anyPixelNear(out, {0, 0, 72, 18}, style::black60));
  // The strip from 18.1 to 28.4 lies between the top of the title box and the bottom of the card
  // at 28.5. Ink there would mean that one of them left its place.
  EXPECT_FALSE(out.anyPixelIn({0, 18.1, 72, 10.3}, [](const QColor& c) { return c.alpha() > 0; }));
}

TEST(RedevurArtworks, TheirTitlesStayInTheirBoxesInOneColourWhateverTheCard) {
  const QString longTitle = QStringLiteral("A title far too long for the little box under the card");
  // Brings both artworks to the same shape. The draw functions capture the long title by
  // reference, which holds because title and table live until the test ends.
  struct Artwork {
    const char* name;
    QSizeF size;
    QRectF titleBox;
    std::function<void(const Ctx&, qreal, bool)> draw;
  };
  const std::vector<Artwork> artworks = {
      {"position", {72, 82}, {0, 0, 72, 18},
       [&](const Ctx& ctx, qreal iconType, bool highlight) {
         drawPositionArtwork(ctx, {0, 0, 72, 82}, longTitle, iconType, highlight);
       }},
      {"preset", {116, 106}, {1, 0, 115, 18},
       [&](const Ctx& ctx, qreal iconType, bool highlight) {
         drawPresetArtwork(ctx, {0, 0, 116, 106}, longTitle, iconType, highlight);
       }},
  };
  for (const Artwork& artwork : artworks) {
    const Rendered first = render(artwork.size, [&](const Ctx& ctx) { artwork.draw(ctx, 1, false); });
    first.save(QStringLiteral("redevur-long-title-") + QLatin1String(artwork.name));
    // A height of 26 stays under both cards, which start at 28.5 and 26.5. With its lower edge
    // raised past the title box, the area checked runs from 18.1 to 26.
    const QRectF belowCard(0, 0, artwork.size.width(), 26);
    EXPECT_TRUE(anyPixelNear(first, artwork.titleBox, style::black60)) << artwork.name;
    EXPECT_FALSE(first.anyPixelIn(belowCard.adjusted(0, artwork.titleBox.bottom() + 0.1, 0, 0),
                                  [](const QColor& c) { return c.alpha() > 0; }))
        << artwork.name;
    // Image rows count from the top, so the lowest 26 units are the last rows of the picture. They
    // are cut out here and serve as the reference for the other combinations.
    const QImage titleRows = first.image.copy(0, first.image.height() - 26 * artwork_test::kProbeScale,
                                              first.image.width(), 26 * artwork_test::kProbeScale);
    for (const qreal iconType : {2.0, 3.0}) {
      for (const bool highlight : {false, true}) {
        const Rendered other = render(artwork.size, [&](const Ctx& ctx) { artwork.draw(ctx, iconType, highlight); });
        // The whole strip must be identical, so neither the icon type nor the highlight may affect
        // the title's colour, its position or the place where it is cut.
        EXPECT_EQ(other.image.copy(0, other.image.height() - 26 * artwork_test::kProbeScale, other.image.width(),
                                   26 * artwork_test::kProbeScale),
                  titleRows)
            << artwork.name << " " << iconType << " " << highlight;
      }
    }
  }
}

TEST(PresetCard, HighlightColoursTheCardAndTheTile) {
  struct Case {
    bool highlight;
    QColor card, tile;
  };
  for (const Case c : {Case{false, style::white100, style::mainBlue6}, Case{true, style::mainBlue100, style::white100}}) {
    // Type 0 draws no figure, so the probe inside the tile cannot land on a line.
    const Rendered out = presetCard(0, c.highlight);
    EXPECT_TRUE(colorNear(out.at(5, 45), c.tile)) << c.highlight;
    EXPECT_TRUE(colorNear(out.at(80, 40), c.card)) << c.highlight;
    EXPECT_TRUE(colorNear(out.at(57.5, 0.7), c.highlight ? style::mainBlue100 : style::mainBlue40)) << c.highlight;
    // The five-curve corners keep the very corner clear.
    EXPECT_FALSE(out.painted(0.4, 0.4)) << c.highlight;
    EXPECT_FALSE(out.painted(114.6, 78.6)) << c.highlight;
  }
}

TEST(PresetCard, DrawsAFigureOnlyForTypesOneAndTwo) {
  // The figure's group in the card, with the location (0, 0); the figure is always highlighted.
  const QRectF figureArea(13, 30, 14, 24);
  struct Case {
    qreal iconType;
    bool figure;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{0, false}, Case{3, false}, Case{1.5, false},
                       Case{kRedevurNan, false}}) {
    // The search is sound on a highlighted card too, although the card itself then has the
    // figure's blue: the area lies wholly inside the tile, which is white in that state.
    for (const bool highlight : {false, true}) {
      const Rendered out = presetCard(c.iconType, highlight);
      EXPECT_EQ(anyPixelNear(out, figureArea, style::mainBlue100), c.figure) << c.iconType << " " << highlight;
    }
  }
  presetCard(1, false).save(QStringLiteral("preset-card-standing"));
  presetCard(2, true).save(QStringLiteral("preset-card-seated"));
}

TEST(PresetCard, TheLocationMovesTheTileAndTheFigureTogether) {
  // Clips give the exact rectangle of each group, which a few colour probes could not. From a
  // location of (0, 0) the tile's (0, 22) moves to (10, 27) and the standing figure's (14, 30) to
  // (24, 35).
  const auto clips = clipsSetBy({115, 79}, [](const Ctx& ctx) { drawPresetCard(ctx, 1, false, {10, 5}); });
  EXPECT_TRUE(hasClip(clips, {10, 27, 40, 40}));
  EXPECT_TRUE(hasClip(clips, {24, 35, 12, 24}));
  const auto seated = clipsSetBy({115, 79}, [](const Ctx& ctx) { drawPresetCard(ctx, 2, false, {10, 5}); });
  // The seated figure is 14 wide against 12 for the standing one and starts one unit further left,
  // so both are centred on x 30 here.
  EXPECT_TRUE(hasClip(seated, {23, 35, 14, 24}));
  // Past the card's edge the tile is drawn all the same.
  const Rendered out = render({160, 100}, [](const Ctx& ctx) {
    StyleKitBrevast::drawPresetIconCanvasWithFrame(ctx, {0, 0, 115, 79}, 3, style::mainBlue40, style::mainBlue100,
                                                   style::white100, style::mainBlue6, style::mainBlue60, 0, false,
                                                   QPointF(100, 0));
  });
  // The tile now runs from 100 to 140 while the card ends at 115, so this point is on the tile but
  // outside the card. The canvas is larger than the card to make it visible.
  EXPECT_TRUE(colorNear(out.at(135, 40), style::mainBlue6));
}

TEST(PresetCard, ALocationThatIsNotANumberOrFarOffDrawsNoTileOrFigure) {
  const QImage far = presetCard(1, false, {1000, 0}).image;
  // Confirms that the reference really has no tile: this point would be on the tile at the default
  // location but shows the card's white.
  EXPECT_TRUE(colorNear(presetCard(1, false, {1000, 0}).at(5, 45), style::white100));
  for (const QPointF location : {QPointF(kRedevurNan, 0), QPointF(0, kRedevurInf), QPointF(-kRedevurInf, 0),
                                 QPointF(1e12, 0), QPointF(0, -1e300)}) {
    EXPECT_EQ(presetCard(1, false, location).image, far) << location.x() << ", " << location.y();
    const auto clips = clipsSetBy({115, 79}, [&](const Ctx& ctx) { drawPresetCard(ctx, 1, false, location); });
    // Equal pictures would also result from drawing the tile out of sight. An empty list of clips
    // shows that its group was never entered for these locations.
    EXPECT_TRUE(clips.empty()) << location.x() << ", " << location.y();
  }
}

TEST(PresetArtwork, PlacesItsCardMirroredAboveTheTitle) {
  const auto clips = clipsSetBy({116, 106}, [](const Ctx& ctx) {
    drawPresetArtwork(ctx, {0, 0, 116, 106}, QStringLiteral("Stand"), 1, false, {10, 5});
  });
  EXPECT_TRUE(hasClip(clips, {0.5, 26.5, 115, 79}));
  // The card's tile group (10, 27, 40, 40) seen from the artwork: x + 0.5, y mirrored in the group.
  EXPECT_TRUE(hasClip(clips, {10.5, 26.5 + 79 - 67, 40, 40}));
  const Rendered out = render({116, 106}, [](const Ctx& ctx) {
    drawPresetArtwork(ctx, {0, 0, 116, 106}, QStringLiteral("Stand"), 1, true);
  });
  out.save(QStringLiteral("position-preset"));
  // The card's point (5, 45) seen from the artwork: x gains 0.5, and the height is measured down
  // from the card's top at 26.5 + 79 = 105.5.
  EXPECT_TRUE(colorNear(out.at(5.5, 105.5 - 45), style::white100));  // the tile, highlighted
  EXPECT_TRUE(colorNear(out.at(90, 60), style::mainBlue100));         // the card, highlighted
}

TEST(PresetTile, IsARoundedSquareColouredByHighlight) {
  for (const bool highlight : {false, true}) {
    const Rendered out = render({40, 40}, [=](const Ctx& ctx) {
      StyleKitBrevast::drawRedevurPresetIconWithFrame(ctx, {0, 0, 40, 40}, 0, style::white100, style::mainBlue6,
                                                      highlight);
    });
    EXPECT_TRUE(colorNear(out.at(20, 20), highlight ? style::white100 : style::mainBlue6));
    EXPECT_FALSE(out.painted(0.5, 0.5));
    // Together with the probe before it this brackets the rounding: the corner must cut off (0.5,
    // 0.5) but still leave (2.5, 2.5) filled.
    EXPECT_TRUE(out.painted(2.5, 2.5));
  }
}

// The figures are bands one unit wide: probes on the bands and inside them.
TEST(RedevurFigures, AreLineDrawingsInOneColourWithRingHeads) {
  // A figure with two sets of probes in its own units: points on its lines, which must have the
  // line colour, and points between them, which must stay unpainted. The second set tells an
  // outline from a filled shape.
  struct Figure {
    const char* name;
    QSizeF size;
    std::function<void(const Ctx&, bool)> draw;
    std::vector<QPointF> lines;
    std::vector<QPointF> holes;
  };
  const std::vector<Figure> figures = {
      {"standing",
       {12, 24},
       [](const Ctx& ctx, bool highlight) {
         StyleKitBrevast::drawRedevurStandIconWithFrame(ctx, {0, 0, 12, 24}, 0, style::mainBlue100, style::mainBlue60,
                                                        highlight);
       },
       // head ring, shoulders, outer arm, arm-torso line, leg line, foot
       {{6, 23.45}, {6, 16.7}, {1.3, 10}, {3.35, 10}, {6, 4}, {4.5, 0.5}},
       // head's middle, arm inside, torso inside, leg inside, below the arm
       {{6, 20.93}, {2.35, 10}, {6, 12}, {4.6, 4}, {1.5, 5}}},
      {"seated",
       {14, 24},
       [](const Ctx& ctx, bool highlight) {
         StyleKitBrevast::drawRedevurSitIconWithFrame(ctx, {0, 0, 14, 24}, 0, style::mainBlue100, style::mainBlue60,
                                                      highlight);
       },
       // head ring, backrest, seat, torso's back, thigh's top, shin's front
       {{5.6, 23.5}, {0.84, 12}, {6.5, 4.06}, {3.5, 12}, {11, 9.8}, {12.7, 4}},
       // head's middle, between backrest and back, torso inside, shin inside
       {{5.6, 21.26}, {2.2, 12}, {5.6, 12}, {11.1, 4}}},
  };
  // The highlight changes only the expected colour; the probes are the same, so the shape must be
  // the same in both states.
  for (const Figure& figure : figures) {
    for (const bool highlight : {false, true}) {
      const Rendered out = render(figure.size, [&](const Ctx& ctx) { figure.draw(ctx, highlight); });
      out.save(QStringLiteral("redevur-figure-%1-%2").arg(QLatin1String(figure.name)).arg(highlight));
      const QColor want = highlight ? style::mainBlue100 : style::mainBlue60;
      for (const QPointF line : figure.lines) {
        // The bands are narrow, so the probes lie well inside them, where antialiasing does not
        // thin the colour. The standing head ring, for example, is read at 23.45 in a figure 24
        // high.
        EXPECT_TRUE(colorNear(out.at(line.x(), line.y()), want)) << figure.name << " line " << line.x() << ", " << line.y();
      }
      for (const QPointF hole : figure.holes) {
        EXPECT_FALSE(out.painted(hole.x(), hole.y())) << figure.name << " hole " << hole.x() << ", " << hole.y();
      }
    }
  }
}

// What every redevur routine owes its caller.
const std::vector<artwork_test::ContractRoutine>& redevurRoutines() {
  // Each adapter fixes the colours, title and state and leaves open the context, frame and
  // behaviour, which the shared checks vary. A routine added here is covered by both tests below.
  static const std::vector<artwork_test::ContractRoutine> routines = {
      {"position artwork",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         StyleKitBrevast::drawRedevurPositionWithFrame(c, f, r, style::mainBlue40, style::black60, style::mainBlue100,
                                                       style::white100, QStringLiteral("Left"), 1, false);
       }},
      {"preset artwork",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         // Type 2 with a location away from the origin also draws the seated figure, so the nested
         // card, tile and figure groups are all entered and must all be undone.
         StyleKitBrevast::drawPositionPresetWithFrame(c, f, r, style::mainBlue40, style::black60, style::mainBlue100,
                                                      style::white100, style::mainBlue6, style::mainBlue60,
                                                      QStringLiteral("Sit"), 2, true, {3, 4});
       }},
      {"position card",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         StyleKitBrevast::drawRedevurPositionCanvasWithFrame(c, f, r, style::mainBlue40, style::mainBlue100,
                                                             style::white100, 2, true);
       }},
      {"preset card",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         // Type 1 here and type 2 in the preset artwork send both figures through the preset card.
         StyleKitBrevast::drawPresetIconCanvasWithFrame(c, f, r, style::mainBlue40, style::mainBlue100, style::white100,
                                                        style::mainBlue6, style::mainBlue60, 1, false, {});
       }},
      {"tile",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         StyleKitBrevast::drawRedevurPresetIconWithFrame(c, f, r, style::white100, style::mainBlue6, true);
       }},
      {"standing",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         StyleKitBrevast::drawRedevurStandIconWithFrame(c, f, r, style::mainBlue100, style::mainBlue60, false);
       }},
      {"seated",
       [](const Ctx& c, const QRectF& f, qint64 r) {
         StyleKitBrevast::drawRedevurSitIconWithFrame(c, f, r, style::mainBlue100, style::mainBlue60, true);
       }},
  };
  return routines;
}

TEST(RedevurRoutines, LeaveThePainterAsTheyFoundIt) {
  for (const artwork_test::ContractRoutine& routine : redevurRoutines()) {
    // Nested drawing makes this matter: a transform or clip left behind by a figure would displace
    // whatever its card or artwork draws next.
    artwork_test::expectLeavesPainterAsFound(routine);
  }
}

TEST(RedevurRoutines, DrawNothingWithoutAPainterABadFrameOrABadBehaviour) {
  for (const artwork_test::ContractRoutine& routine : redevurRoutines()) {
    artwork_test::expectDrawsNothingWhenUnusable(routine);
  }
}

}  // namespace
