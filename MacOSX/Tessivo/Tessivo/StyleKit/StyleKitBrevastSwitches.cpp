// The on/off switch, the slider's bar, knob and value label, the input background and the alert's
// close button.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainter>

#include <cmath>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

void StyleKitBrevast::drawOnOffWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen,
                                         const QColor& black10, const QColor& white100, bool selected,
                                         qreal switchRoundSlide, bool onClick) {
  const Canvas canvas(ctx, frame, resizing, {32, 20});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 32, 20}, 10, 10), selected ? mainGreen : black10);

  // The knob slides 12 units per unit of the fraction, past either end when asked to; a position
  // that is not a number leaves the track alone.
  const qreal slide = 12 * switchRoundSlide;
  if (!std::isfinite(slide)) {
    return;
  }
  // Pressed, it widens to 18 and keeps its outer edge: the left one at rest, the right one moving.
  const QRectF knob = !onClick              ? QRectF(2, 2, 16, 16)
                      : switchRoundSlide <= 0 ? QRectF(2, 2, 18, 16)
                                              : QRectF(0, 2, 18, 16);
  const StateScope knobGroup(ctx);
  ctx.painter->translate(knob.x() + 8, knob.y() + 8);
  fillPath(ctx, ellipsePath({slide - 8, -8, knob.width(), knob.height()}), white100);
}

void StyleKitBrevast::drawSliderBarCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                   const QColor& black3, const QColor& black10, bool sliderEnable) {
  const Canvas canvas(ctx, frame, resizing, {184, 2});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 184, 2}, 1, 1), sliderEnable ? black10 : black3);
}

void StyleKitBrevast::drawSliderKnobCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainGreen, const QColor& black10,
                                                    bool sliderEnable) {
  const Canvas canvas(ctx, frame, resizing, {16, 16});
  if (!canvas) {
    return;
  }
  fillPath(ctx, ellipsePath({0, 0, 16, 16}), sliderEnable ? mainGreen : black10);
}

void StyleKitBrevast::drawSliderValueCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& mainBlue60,
                                                     const QString& title) {
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  // Whatever the value label sets stays inside it: the slider cell draws on after it.
  const StateScope label(ctx);
  fillPath(ctx, rectPath(frame), mainBlue60);
  drawTextBlock(ctx, frame, TextAlign::left, fontNamed(QStringLiteral("NunitoSans-Regular"), kLabelFontSize),
                kArtworkGreyBlue, title, 2);
}

void StyleKitBrevast::drawInputBackgroundCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                         const QColor& black3) {
  const Canvas canvas(ctx, frame, resizing, {184, 36});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 184, 36}, 8, 8), black3);
}

void StyleKitBrevast::drawAlertCloseButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                    const QColor& mainRed, const QColor& white100) {
  const Canvas canvas(ctx, frame, resizing, {48, 48});
  if (!canvas) {
    return;
  }
  fillPath(ctx, roundedRectPath({0, 0, 48, 48}, 8, 8), white100);
  const Group cross(ctx, {20, 19.5, 9, 9});
  drawCloseCanvasWithFrame(ctx, cross.frame(), kArtworkStretch, mainRed);
}

LazyImage StyleKitBrevast::imageOfAlertCloseButtonWithMainRed(const QColor& mainRed, const QColor& white100) {
  return routineImage({48, 48}, false, &drawAlertCloseButtonWithFrame, kArtworkAspectFit, mainRed, white100);
}

}  // namespace tessivo
