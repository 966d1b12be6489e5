// The drawing layer: canvas placement, nested groups, text blocks and the painter's state.
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "painter_state.h"

namespace {

using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;

// Tests the drawing helpers beneath the artwork routines: canvas placement, nested groups,
// transparency layers, text blocks, paths, pens and font lookup. Placement is read from a blue
// square with a red corner marker: where red, blue and nothing are found shows position, scale and
// mirroring at once. Placement and text tests draw through render(), while the painter-state and
// pixel-ratio tests set up their own image and painter. Points are in natural units, with y upward
// unless the destination is flipped.
const QColor kProbeBlue(0, 0, 255);
const QColor kProbeRed(255, 0, 0);

// A 32 x 32 canvas: blue all over, a red 8 x 8 marker in its lower-left corner.
void drawProbeCanvas(const Ctx& ctx, QRectF frame, qint64 resizing) {
  // The canvas maps its own 32 x 32 units onto the frame as `resizing` says. It converts to false
  // when the painter, frame or behaviour is unusable, and must be tested before painter() is used.
  const tessivo::Canvas canvas(ctx, frame, resizing, {32, 32});
  if (!canvas) {
    return;
  }
  canvas.painter().fillRect(QRectF(0, 0, 32, 32), kProbeBlue);
  // Drawn after the blue, which would otherwise cover it. The marker scales with the canvas:
  // doubled, it is 16 x 16. Sitting in one corner, it also gives away a flip along either axis.
  canvas.painter().fillRect(QRectF(0, 0, 8, 8), kProbeRed);
}

// The limits leave room for rounding but not for a blended edge: an even mix of red and blue has
// about 128 of each and counts as neither colour, so probe points must keep clear of edges.
bool isRed(const QColor& c) { return c.red() > 200 && c.blue() < 60 && c.alpha() > 200; }
bool isBlue(const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.alpha() > 200; }

struct PlacementCase {
  const char* name;
  // The raw number the routine receives: 0 fit, 1 fill, 2 stretch, 3 center.
  qint64 resizing;
  QPointF redAt;    // inside the marker
  QPointF blueAt;   // canvas, outside the marker
  // A negative x means there is no such point, as with fill, which covers the whole 64 x 64
  // destination; the test then skips this check.
  QPointF emptyAt;  // outside the canvas
};

class ProbeCanvasPlacement : public testing::TestWithParam<PlacementCase> {};

// The frame (0, 16, 64, 32) sits in a 64 x 64 destination so that spill past it shows.
TEST_P(ProbeCanvasPlacement, LandsWhereTheBehaviourPutsIt) {
  const PlacementCase& c = GetParam();
  const Rendered out = render({64, 64}, [&](const Ctx& ctx) { drawProbeCanvas(ctx, {0, 16, 64, 32}, c.resizing); });
  // The number in the name keeps the four pictures from overwriting one another.
  out.save(QStringLiteral("probe-behaviour-%1").arg(c.resizing));
  EXPECT_TRUE(isRed(out.at(c.redAt.x(), c.redAt.y()))) << c.name;
  EXPECT_TRUE(isBlue(out.at(c.blueAt.x(), c.blueAt.y()))) << c.name;
  if (c.emptyAt.x() >= 0) {
    EXPECT_FALSE(out.painted(c.emptyAt.x(), c.emptyAt.y())) << c.name;
  }
}

// The frame allows a scale of 64 / 32 = 2 across and 32 / 32 = 1 upward. Fit takes the smaller, 1,
// and centres the canvas at x = (64 - 32) / 2 = 16, so the marker covers 16 to 24 both ways. Fill
// takes the larger, 2, so the marker covers 0 to 16. Stretch uses each scale on its own axis,
// giving a marker 16 wide and 8 high that starts at (0, 16). Center keeps scale 1.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, ProbeCanvasPlacement,
    testing::Values(PlacementCase{"fit: 32x32 at (16, 16)", 0, {18, 18}, {40, 40}, {8, 32}},
                    // Fill spills 16 units past the frame's top and bottom: the routine does not clip.
                    PlacementCase{"fill: 64x64 at (0, 0)", 1, {14, 14}, {40, 60}, {-1, -1}},
                    PlacementCase{"stretch: (2, 1) at (0, 16)", 2, {14, 18}, {60, 40}, {32, 8}},
                    PlacementCase{"center: 32x32 at (16, 16)", 3, {18, 18}, {40, 40}, {52, 32}}));

TEST(ProbeCanvasPlacement, ANestedGroupMirroredVerticallyPutsTheTopAtTheBottom) {
  const Rendered out = render({48, 48}, [](const Ctx& ctx) {
    // The group has to be a named object: its mirroring and clip apply while it lives, and a
    // temporary would be gone before the canvas is drawn. Mirroring about the group's middle, y =
    // 24, moves the marker from 8 to 16 up to 32 to 40.
    const tessivo::Group group(ctx, {8, 8, 32, 32}, tessivo::Group::Mirror::vertical);
    drawProbeCanvas(ctx, group.frame(), 2);
  });
  out.save(QStringLiteral("probe-mirrored-group"));
  EXPECT_TRUE(isRed(out.at(10, 38)));   // the marker is now at the group's upper-left
  EXPECT_TRUE(isBlue(out.at(10, 10)));
  EXPECT_FALSE(out.painted(4, 24));     // clipped to the group
}

TEST(ProbeCanvasPlacement, ANestedGroupClipsWhatItsSymbolSpills) {
  const Rendered out = render({48, 48}, [](const Ctx& ctx) {
    const tessivo::Group group(ctx, {8, 8, 32, 16});
    // Across, the scale is 32 / 32 = 1 and upward 16 / 32 = 0.5. Fill takes 1, so the canvas would
    // cover y from 0 to 32 and the clip leaves 8 to 24.
    drawProbeCanvas(ctx, group.frame(), 1);  // fill would spill 8 above and below the group
  });
  ASSERT_TRUE(out.ink().has_value());
  // With y upward, QRectF's top() is the smaller y, so this is the lower edge on screen. The
  // tolerance of 0.3 is a little over one device pixel, which is 0.25 units.
  EXPECT_NEAR(out.ink()->top(), 8, 0.3);
  EXPECT_NEAR(out.ink()->bottom(), 24, 0.3);
}

TEST(ProbeCanvasPlacement, NothingIsDrawnForABadFrameOrBehaviour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const QRectF& frame : {QRectF(nan, 0, 64, 32), QRectF(0, 0, inf, 32), QRectF(0, 0, 64, nan)}) {
    EXPECT_TRUE(render({64, 64}, [&](const Ctx& ctx) { drawProbeCanvas(ctx, frame, 0); }).blank());
  }
  for (const qint64 raw : {qint64{4}, qint64{-1}}) {
    EXPECT_TRUE(render({64, 64}, [&](const Ctx& ctx) { drawProbeCanvas(ctx, {0, 0, 64, 64}, raw); }).blank());
  }
  // A zero frame keeps the canvas at its natural size and origin.
  const Rendered natural = render({64, 64}, [](const Ctx& ctx) { drawProbeCanvas(ctx, {0, 0, 0, 0}, 2); });
  // Stretching to a 0 x 0 frame would leave nothing, so finding the marker here shows that the
  // frame was replaced by the natural size. The point (40, 40) lies beyond the canvas's 32 units.
  EXPECT_TRUE(isRed(natural.at(4, 4)));
  EXPECT_TRUE(isBlue(natural.at(30, 30)));
  EXPECT_FALSE(natural.painted(40, 40));
}

// Text blocks: "_" sits on the baseline, so upright text has its ink in the block's lower part.
struct TextCase {
  const char* name;
  bool flipped;
};

class ArtworkTextBlock : public testing::TestWithParam<TextCase> {};

// The box has the same numbers in both destinations. Text drawn upside down in either would put
// the underscore in the upper half of the box, on the wrong side of the middle at y = 30.
TEST_P(ArtworkTextBlock, ReadsUprightAndStaysInItsBox) {
  const bool flipped = GetParam().flipped;
  const QRectF box(10, 10, 100, 40);
  const tessivo::ArtworkFont font = tessivo::systemFontOfSize(30);
  const Rendered out = render({120, 60}, [&](const Ctx& ctx) {
    tessivo::drawTextBlock(ctx, box, tessivo::TextAlign::left, font, Qt::black, QStringLiteral("_"), 0);
  }, flipped);
  out.save(QStringLiteral("text-underscore-%1").arg(flipped ? "flipped" : "unflipped"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // Visually lower: smaller natural y when y grows upward, larger when it grows downward.
  const qreal middle = box.center().y();
  if (flipped) {
    EXPECT_GT(ink->center().y(), middle) << GetParam().name;
  } else {
    EXPECT_LT(ink->center().y(), middle) << GetParam().name;
  }
}

TEST_P(ArtworkTextBlock, IsClippedToItsBoxAndMovedByItsOffset) {
  const bool flipped = GetParam().flipped;
  // Only 16 units high for 12-unit type, so the later lines of the wrapped title fall outside and
  // have to be clipped.
  const QRectF box(10, 20, 60, 16);
  const tessivo::ArtworkFont font = tessivo::systemFontOfSize(12);
  const QString longTitle = QStringLiteral("A title much too long for its box wraps onto lines that the box cuts off");
  const Rendered wrapped = render({100, 60}, [&](const Ctx& ctx) {
    tessivo::drawTextBlock(ctx, box, tessivo::TextAlign::left, font, Qt::black, longTitle, 0);
  }, flipped);
  ASSERT_TRUE(wrapped.ink().has_value());
  EXPECT_TRUE(box.adjusted(-0.3, -0.3, 0.3, 0.3).contains(*wrapped.ink())) << GetParam().name;

  // Returns the ink bounds of a short title at a given offset. The box is taller than the one
  // above to leave room for the move: ink cut off at an edge would seem to shift by less than the
  // offset.
  const auto inkOf = [&](qreal offset) {
    return render({100, 60}, [&](const Ctx& ctx) {
      tessivo::drawTextBlock(ctx, {10, 20, 60, 30}, tessivo::TextAlign::left, font, Qt::black,
                             QStringLiteral("Hx"), offset);
    }, flipped).ink();
  };
  const auto still = inkOf(0);
  const auto moved = inkOf(4);
  // Both are read below, and an empty optional must not be dereferenced.
  ASSERT_TRUE(still && moved);
  // A positive offset adds to y: up where y grows upward, down in a flipped destination.
  EXPECT_NEAR(moved->y() - still->y(), 4, 0.5) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Destinations, ArtworkTextBlock,
                         testing::Values(TextCase{"unflipped", false}, TextCase{"flipped", true}));

TEST(ArtworkTextBlock, AMissingFontStillDrawsTheText) {
  // Makes sure the name really is missing; otherwise the test would say nothing about the
  // fallback.
  EXPECT_FALSE(tessivo::hasFontNamed(QStringLiteral("NoSuchFace-Regular")));
  const tessivo::ArtworkFont font = tessivo::fontNamed(QStringLiteral("NoSuchFace-Regular"), 14);
  // The fallback face keeps the size that was asked for.
  EXPECT_EQ(font.size, 14);
  const Rendered out = render({100, 30}, [&](const Ctx& ctx) {
    tessivo::drawTextBlock(ctx, {0, 0, 100, 30}, tessivo::TextAlign::center, font, Qt::black,
                           QStringLiteral("Camera"), 0);
  });
  EXPECT_FALSE(out.blank());
}

TEST(ArtworkTextBlock, AnEmptyTextDrawsNothing) {
  const Rendered out = render({100, 30}, [](const Ctx& ctx) {
    tessivo::drawTextBlock(ctx, {0, 0, 100, 30}, tessivo::TextAlign::left, tessivo::systemFontOfSize(12), Qt::black,
                           QString(), 1.5);
  });
  EXPECT_TRUE(out.blank());
}

using artwork_test::PainterState;

TEST(ArtworkPainterState, EveryStepLeavesThePainterAsItFoundIt) {
  using tessivo::StyleKitBrevast;
  // Each step creates its scoped objects inside its own lambda, so they have ended, innermost
  // first, by the time the painter is compared.
  const std::vector<std::pair<const char*, std::function<void(const Ctx&)>>> steps = {
      {"canvas", [](const Ctx& ctx) { drawProbeCanvas(ctx, {5, 5, 40, 20}, 1); }},
      {"group", [](const Ctx& ctx) {
         const tessivo::Group g(ctx, {4, 4, 20, 20}, tessivo::Group::Mirror::horizontal);
         drawProbeCanvas(ctx, g.frame(), 2);
       }},
      {"text", [](const Ctx& ctx) {
         tessivo::drawTextBlock(ctx, {0, 0, 50, 20}, tessivo::TextAlign::right, tessivo::systemFontOfSize(12),
                                Qt::red, QStringLiteral("Title"), 1.5);
       }},
      {"layer", [](const Ctx& ctx) {
         const tessivo::TransparencyLayer layer(ctx, {0, 0, 30, 30});
         // The alpha is not set back in this step, so the check passes only if it is gone once the
         // layer has ended.
         tessivo::setAlpha(layer.ctx(), 0.5);
         tessivo::fillPath(layer.ctx(), [] {
           auto path = tessivo::newPath();
           path.addEllipse(QRectF(2, 2, 20, 20));
           return path;
         }(), Qt::green);
       }},
      {"range slider labels", [](const Ctx& ctx) {
         StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(ctx, {0, 0, 60, 60}, Qt::black, Qt::gray,
                                                                QStringLiteral("Blur"), QStringLiteral("Low"),
                                                                QStringLiteral("High"));
       }},
      {"auto FPS", [](const Ctx& ctx) { StyleKitBrevast::drawAutoFPSCanvasWithFrame(ctx, {0, 0, 60, 60}, 1); }},
  };
  // Each step gets a new image and painter, so state leaked by one cannot upset the next.
  for (const auto& [name, step] : steps) {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const Ctx ctx = tessivo::beginDestination(painter, 60, false);
    painter.setClipRect(QRectF(1, 1, 58, 58));
    painter.setOpacity(0.75);
    painter.setPen(QPen(Qt::magenta, 3));
    painter.setBrush(Qt::cyan);
    const PainterState before = PainterState::of(painter);
    step(ctx);
    EXPECT_TRUE(PainterState::of(painter) == before) << name;
  }
}

TEST(ArtworkPainterState, NoOrAnInactivePainterDrawsNothingAndFailsNothing) {
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter inactive;  // never begun
  for (const Ctx& ctx : {Ctx{}, Ctx{&inactive, false}, Ctx{&inactive, true}}) {
    EXPECT_FALSE(ctx.usable());
    drawProbeCanvas(ctx, {0, 0, 20, 20}, 0);
    // The group and layer are made and destroyed without a usable painter, so both their
    // constructors and destructors have to cope with that.
    const tessivo::Group group(ctx, {0, 0, 10, 10});
    const tessivo::TransparencyLayer layer(ctx, {0, 0, 10, 10});
    tessivo::drawTextBlock(ctx, {0, 0, 20, 20}, tessivo::TextAlign::left, tessivo::systemFontOfSize(12), Qt::black,
                           QStringLiteral("x"), 0);
    tessivo::StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(ctx, {0, 0, 20, 20}, Qt::black, Qt::black,
                                                                    QStringLiteral("t"), QStringLiteral("l"),
                                                                    QStringLiteral("r"));
  }
  EXPECT_TRUE(image.isNull() || image.pixelColor(5, 5).alpha() == 0);
}

TEST(ArtworkTransparencyLayer, CompositesItsContentAsOnePicture) {
  // Two overlapping half-transparent discs in a layer drawn at alpha 0.5 as a whole: where they
  // overlap the picture is no darker than where one disc lies.
  const Rendered out = render({40, 20}, [](const Ctx& ctx) {
    // Declared before the layer and so destroyed after it: the alpha of 0.5 is still in force when
    // the layer ends.
    const tessivo::StateScope state(ctx);
    tessivo::setAlpha(ctx, 0.5);
    // The alpha is set before the layer opens and applies to the finished layer, not again to the
    // shapes in it, or a single shape would end near 64 instead of 128.
    const tessivo::TransparencyLayer layer(ctx, {0, 0, 40, 20});
    // The shapes cover x from 2 to 22 and from 14 to 34, so x = 8 lies in one of them and x = 18
    // in both. Painted straight at alpha 0.5, the overlap would build up to 0.75, about 191.
    for (const qreal x : {2.0, 14.0}) {
      auto path = tessivo::newPath();
      path.addRect(QRectF(x, 2, 20, 16));
      tessivo::fillPath(layer.ctx(), path, Qt::black);
    }
  });
  EXPECT_NEAR(out.at(8, 10).alpha(), out.at(18, 10).alpha(), 3);
  EXPECT_NEAR(out.at(18, 10).alpha(), 128, 8);
}

TEST(ArtworkPaths, DefaultsDifferFromQtsWhereTheArtworkSaysSo) {
  // A new QPainterPath uses the odd-even rule, under which overlapping parts of one path can turn
  // into holes.
  EXPECT_EQ(tessivo::newPath().fillRule(), Qt::WindingFill);
  const QPen pen = tessivo::strokePen(Qt::black);
  EXPECT_EQ(pen.widthF(), 1);
  EXPECT_EQ(pen.capStyle(), Qt::FlatCap);
  EXPECT_EQ(pen.joinStyle(), Qt::MiterJoin);
  EXPECT_EQ(pen.miterLimit(), 5);  // 10 counted from the line's edge
  // Qt treats a pen of width 0 as cosmetic: one device pixel wide at any scale.
  EXPECT_TRUE(tessivo::strokePen(Qt::black, 0).isCosmetic());
  QPen dashed = tessivo::strokePen(Qt::black, 2);
  // Lengths and phase are given in units, while Qt counts them in pen widths. At width 2, {4, 2}
  // becomes {2, 1} and the phase 1 becomes 0.5, so the width has to be set before the dashes.
  tessivo::setDashes(dashed, {4, 2}, 1);
  EXPECT_EQ(dashed.dashPattern(), (QList<qreal>{2, 1}));
  EXPECT_EQ(dashed.dashOffset(), 0.5);
}

}  // namespace

namespace {

TEST(ArtworkFonts, APostScriptAndAFullNameNameOneFace) {
  const std::pair<const char*, const char*> names[] = {{"NunitoSans-Regular", "Nunito Sans Regular"},
                                                       {"NunitoSans-Bold", "Nunito Sans Bold"},
                                                       {"Roboto-Regular", "Roboto"},
                                                       {"Roboto-Bold", "Roboto Bold"}};
  for (const auto& [postScript, full] : names) {
    // Fatal, because two names that both fell back to a substitute could compare equal without the
    // face being there.
    ASSERT_TRUE(tessivo::hasFontNamed(QString::fromLatin1(postScript))) << postScript;
    const QFont a = tessivo::fontNamed(QString::fromLatin1(postScript), 12).face;
    const QFont b = tessivo::fontNamed(QString::fromLatin1(full), 12).face;
    EXPECT_EQ(a.family(), b.family()) << postScript;
    EXPECT_EQ(a.weight(), b.weight()) << postScript;
    EXPECT_EQ(tessivo::fontNamed(QString::fromLatin1(postScript), 12).size, 12);
  }
  // Guards against a lookup that ignores the weight, which would pass the comparisons above.
  EXPECT_NE(tessivo::fontNamed(QStringLiteral("NunitoSans-Bold"), 12).face.weight(),
            tessivo::fontNamed(QStringLiteral("NunitoSans-Regular"), 12).face.weight());
}

// Paints a blue rectangle, inside a transparency layer or straight, under a translation.
QImage layerTestPicture(qreal ratio, bool throughLayer) {
  QImage image(static_cast<int>(std::ceil(40 * ratio)), static_cast<int>(std::ceil(30 * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const Ctx ctx = tessivo::beginDestination(painter, 30, false);
  // The fractional shift puts edges between pixels: at ratio 1 the left edge falls at 4 + 5.25 =
  // 9.25, so that column is only partly covered. A layer placed even a fraction of a pixel off
  // would change that coverage.
  painter.translate(5.25, 3.5);
  auto path = tessivo::newPath();
  path.addRect(QRectF(4, 2, 10, 8));
  if (throughLayer) {
    // The bounds, 2 to 22 across and 1 to 16 upward, enclose the whole rectangle, so the layer
    // should cut nothing off and match the direct drawing.
    const tessivo::TransparencyLayer layer(ctx, {2, 1, 20, 15});
    tessivo::fillPath(layer.ctx(), path, Qt::blue);
  } else {
    tessivo::fillPath(ctx, path, Qt::blue);
  }
  painter.end();
  return image;
}

TEST(ArtworkTransparencyLayer, LandsOnItsBoundsAtEveryPixelRatio) {
  for (const qreal ratio : {1.0, 1.5, 2.0, 4.0}) {
    const QImage layered = layerTestPicture(ratio, true);
    const QImage direct = layerTestPicture(ratio, false);
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y) {
      for (int x = 0; x < direct.width(); ++x) {
        // Alpha alone is enough, since one colour is painted on a clear background. The largest
        // difference at any pixel is kept, and up to 2 is allowed for rounding.
        worst = std::max(worst, std::abs(qAlpha(direct.pixel(x, y)) - qAlpha(layered.pixel(x, y))));
      }
    }
    EXPECT_LE(worst, 2) << "ratio " << ratio;
  }
}

TEST(ArtworkPaths, AnInvalidColourPaintsNothing) {
  const Rendered out = render({30, 30}, [](const Ctx& ctx) {
    auto path = tessivo::newPath();
    path.addRect(QRectF(2, 2, 20, 20));
    // A default QColor is invalid, yet its components read as opaque black, so without a validity
    // check these calls would paint black.
    tessivo::fillPath(ctx, path, QColor());
    tessivo::strokePath(ctx, path, tessivo::strokePen(QColor(), 3));
    tessivo::drawTextBlock(ctx, {0, 0, 30, 30}, tessivo::TextAlign::left, tessivo::systemFontOfSize(12), QColor(),
                           QStringLiteral("Text"), 0);
  });
  EXPECT_TRUE(out.blank());
}

}  // namespace
