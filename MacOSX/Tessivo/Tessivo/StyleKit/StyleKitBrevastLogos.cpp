// The product logo: the stacked logo of the sign-in window and the one-line logo of the title bar.
// Both paint the same outlines (letters, then the mark, then the lens) under their own placements.
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>

#include "StyleKit/ArtworkOutlines.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// The one-line logo's two groups: the letters scaled by about 1.51 right of the lens, the mark and
// lens scaled by about 0.99 to the full height.
constexpr QRectF kOneLineLettersBox{49.99, 11.35, 190.93 - 49.99, 29.01 - 11.35};
constexpr QRectF kOneLineMarkBox{0.89, 0, 37.73 - 0.89, 30};

void paintLogoOutlines(const Ctx& ctx, const QTransform& letters, const QTransform& mark, const QColor& color) {
  // No two outlines overlap, so a translucent colour stays uniform.
  for (const QPainterPath& letter : outline::logoLetters()) {
    fillPath(ctx, letters.map(letter), color);
  }
  fillPath(ctx, mark.map(outline::logoMark()), color);
  fillPath(ctx, mark.map(outline::logoLens()), color);
}

}  // namespace

void StyleKitBrevast::drawLogoLoginCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing) {
  const Canvas canvas(ctx, frame, resizing, {93, 57});
  if (!canvas) {
    return;
  }
  const QColor blue = QColor::fromRgbF(0.149f, 0.361f, 0.667f, 1.0f);
  paintLogoOutlines(ctx, QTransform(), QTransform(), blue);
}

void StyleKitBrevast::drawTQLogoCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {191, 30});
  if (!canvas) {
    return;
  }
  paintLogoOutlines(ctx, outline::boxToBox(outline::kLogoLettersBox, kOneLineLettersBox),
                    outline::boxToBox(outline::kLogoMarkBox, kOneLineMarkBox), white100);
}

}  // namespace tessivo
