// The product logo: its outlines' extents and windings, and the two placements as painted.
#include <QtCore/QRectF>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

#include <gtest/gtest.h>

#include <vector>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace outline = tessivo::outline;

// Twice the signed area of each closed sub-path, y upward: negative runs clockwise.
std::vector<qreal> logoTestWindings(const QPainterPath& path) {
  // Sums the cross products of neighbouring points. The square (0, 0), (1, 0), (1, 1), (0, 1)
  // gives 0 + 1 + 1 + 0 = 2, positive because it runs counter-clockwise. Curves are flattened to
  // polygons first, which is exact enough since the callers look at nothing but the sign.
  std::vector<qreal> areas;
  for (const QPolygonF& polygon : path.toSubpathPolygons()) {
    qreal area = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
      const QPointF a = polygon[i];
      // The modulo joins the last point to the first. If the polygon already repeats its first
      // point at the end, that extra pair adds zero.
      const QPointF b = polygon[(i + 1) % polygon.size()];
      area += a.x() * b.y() - b.x() * a.y();
    }
    areas.push_back(area);
  }
  return areas;
}

void expectLogoTestBounds(const QRectF& got, const QRectF& want, qreal tolerance, const char* what) {
  EXPECT_NEAR(got.left(), want.left(), tolerance) << what;
  EXPECT_NEAR(got.right(), want.right(), tolerance) << what;
  EXPECT_NEAR(got.top(), want.top(), tolerance) << what;  // the lowest y: QRectF's top is its minimum
  EXPECT_NEAR(got.bottom(), want.bottom(), tolerance) << what;
}

TEST(LogoOutlines, LieWithinTheStackedLogosExtents) {
  // Starts as a null rectangle, which a union ignores, so the origin is not pulled into the
  // bounds.
  QRectF letters;
  for (const QPainterPath& letter : outline::logoLetters()) {
    letters |= letter.boundingRect();
  }
  expectLogoTestBounds(letters, {-0.05, 5.00, 93.0, 11.71}, 0.01, "letters");
  // The sizes are written as right minus left and top minus bottom, so the extents can be read
  // directly: the mark spans x 27.54 to 59.14 and y 20.68 to 51.00.
  expectLogoTestBounds(outline::logoMark().boundingRect(), {27.54, 20.68, 59.14 - 27.54, 51.00 - 20.68}, 0.02, "mark");
  expectLogoTestBounds(outline::logoLens().boundingRect(), {60.01, 32.19, 64.61 - 60.01, 47.54 - 32.19}, 0.02, "lens");
}

TEST(LogoOutlines, HolesRunAgainstTheirOutlines) {
  const std::vector<qreal> mark = logoTestWindings(outline::logoMark());
  // One bubble and six contours for the figures cut out of it. Opposite directions matter under a
  // winding fill, where -1 and +1 add up to 0 and leave the hole clear.
  ASSERT_EQ(mark.size(), 7u);
  EXPECT_LT(mark[0], 0);  // the bubble, clockwise
  for (std::size_t i = 1; i < mark.size(); ++i) {
    EXPECT_GT(mark[i], 0) << "figure contour " << i;
  }
  const std::vector<qreal> lens = logoTestWindings(outline::logoLens());
  ASSERT_EQ(lens.size(), 1u);
  EXPECT_LT(lens[0], 0);
  const std::vector<QPainterPath> letters = outline::logoLetters();
  ASSERT_EQ(letters.size(), 7u);  // one outline per letter of the word mark
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // A contour inside another is a counter; the others (an "i" has two) are outlines.
    const QList<QPolygonF> polygons = letters[i].toSubpathPolygons();
    // Both lists come from toSubpathPolygons on the same path, so index j names the same contour
    // in each.
    const std::vector<qreal> contours = logoTestWindings(letters[i]);
    ASSERT_GE(contours.size(), 1u) << "letter " << i;
    ASSERT_LE(contours.size(), 2u) << "letter " << i;
    for (std::size_t j = 0; j < contours.size(); ++j) {
      bool inside = false;
      for (std::size_t k = 0; k < contours.size(); ++k) {
        // The test k != j is needed because a rectangle contains itself, which would turn every
        // contour into a counter.
        inside = inside || (k != j && polygons[k].boundingRect().contains(polygons[j].boundingRect()));
      }
      if (inside) {
        EXPECT_GT(contours[j], 0) << "letter " << i << " counter " << j;
      } else {
        EXPECT_LT(contours[j], 0) << "letter " << i << " outline " << j;
      }
    }
  }
}

TEST(StackedLogo, PaintsTheLettersMarkAndLensInTheFixedBlue) {
  // Kept at its natural size one unit in from the corner, so the first letter's sliver past the
  // left edge shows.
  const Rendered out = render({95, 59}, [](const Ctx& ctx) {
    StyleKitBrevast::drawLogoLoginCanvasWithFrame(ctx, {1, 1, 93, 57}, 3);
  });
  out.save(QStringLiteral("logo-stacked"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  // Moves the ink back by the one-unit margin to compare it with the outlines' own extents: from
  // the letters' lowest y of 5 to the mark's top at 5 + 46 = 51.
  expectLogoTestBounds(ink->translated(-1, -1), {-0.05, 5.00, 93.0, 46.0}, 0.3, "stacked logo");
  const QColor blue = QColor::fromRgbF(0.149f, 0.361f, 0.667f);
  struct Probe {
    QPointF at;
    bool filled;
    const char* what;
  };
  for (const Probe& probe :
       {Probe{{29.5, 40}, true, "bubble, left of the figures"}, Probe{{43.18, 44.67}, false, "middle head"},
        Probe{{36.55, 44.67}, false, "left head"}, Probe{{36.7, 39}, false, "left body"},
        Probe{{50.2, 39.5}, false, "right body"}, Probe{{44.0, 25.5}, true, "tail"}, Probe{{62.5, 40}, true, "lens"},
        Probe{{59.6, 40}, false, "gap between bubble and lens"}}) {
    // Probe points are in the logo's own units, so the margin is added here: (29.5, 40) is read at
    // (30.5, 41).
    const QColor got = out.at(probe.at.x() + 1, probe.at.y() + 1);
    if (probe.filled) {
      EXPECT_TRUE(colorNear(got, blue)) << probe.what;
    } else {
      EXPECT_EQ(got.alpha(), 0) << probe.what;
    }
  }
}

TEST(OneLineLogo, FillsItsHeightAndStaysInsideItsWidth) {
  // The canvas is nine units wider than the frame, so ink beyond x 191 would be recorded instead
  // of cut off by the picture's edge.
  const Rendered out = render({200, 30}, [](const Ctx& ctx) {
    StyleKitBrevast::drawTQLogoCanvasWithFrame(ctx, {0, 0, 191, 30}, 0, Qt::white);
  });
  out.save(QStringLiteral("logo-one-line"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_NEAR(ink->top(), 0, 0.3);
  // The mark is 51.00 - 20.68 = 30.32 units high, and at 0.99 that comes to about 30.02, which
  // fills the frame's height.
  EXPECT_NEAR(ink->bottom(), 30, 0.3);
  EXPECT_NEAR(ink->left(), 0.89, 0.3);
  EXPECT_LE(ink->right(), 191);
  EXPECT_GT(ink->right(), 190.5);
  // The mark and the lens at 0.99, the letters from x 50.
  EXPECT_TRUE(colorNear(out.at(3, 15), Qt::white));
  EXPECT_TRUE(colorNear(out.at(35.5, 19), Qt::white));
  EXPECT_FALSE(out.painted(16.15, 23.7));  // the middle head
  EXPECT_FALSE(out.painted(45, 20));       // between lens and letters
}

TEST(OneLineLogo, ATranslucentColourStaysUniformBecauseNoOutlinesOverlap) {
  const Rendered out = render({191, 30}, [](const Ctx& ctx) {
    StyleKitBrevast::drawTQLogoCanvasWithFrame(ctx, {0, 0, 191, 30}, 0, QColor(255, 255, 255, 128));
  });
  // Painting alpha 128 twice on one spot would give about 192, so a highest alpha near 128 shows
  // that no pixel was covered twice.
  int highest = 0;
  for (int y = 0; y < out.image.height(); ++y) {
    for (int x = 0; x < out.image.width(); ++x) {
      highest = std::max(highest, qAlpha(out.image.pixel(x, y)));
    }
  }
  EXPECT_LE(highest, 129);
  EXPECT_GE(highest, 127);
}

TEST(LogoCanvases, AZeroFrameDrawsAtTheNaturalSizeAndAStretchScalesEachAxis) {
  const auto stacked = [](QRectF frame, qint64 resizing) {
    return render({200, 120},
                  [&](const Ctx& ctx) { StyleKitBrevast::drawLogoLoginCanvasWithFrame(ctx, frame, resizing); })
        .ink();
  };
  // With an empty frame all four resizing values must give the natural size: the top at 51 and the
  // right edge at -0.05 + 93 = 92.95.
  for (qint64 resizing = 0; resizing <= 3; ++resizing) {
    const auto ink = stacked({0, 0, 0, 0}, resizing);
    ASSERT_TRUE(ink.has_value());
    EXPECT_NEAR(ink->bottom(), 51, 0.3) << resizing;
    EXPECT_NEAR(ink->right(), 92.95, 0.3) << resizing;
  }
  // The frame is twice the natural 93 by 57, so each extent doubles: 51 to 102, 5 to 10 and 92.95
  // to 185.9.
  const auto doubled = stacked({0, 0, 186, 114}, 2);
  ASSERT_TRUE(doubled.has_value());
  EXPECT_NEAR(doubled->bottom(), 102, 0.3);
  EXPECT_NEAR(doubled->top(), 10, 0.3);
  EXPECT_NEAR(doubled->right(), 185.9, 0.3);
}

}  // namespace
