// The range slider cell's labels and the automatic frame-rate canvas.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

// Hangs the title and, under it, the two hotkey captions from the frame's upper edge with y
// counting upwards; no Canvas scales them, so a wider frame only lengthens the title box and moves
// the right caption.
void StyleKitBrevast::drawRangeSliderTableCellViewWithFrame(const Ctx& ctx, QRectF frame, const QColor& black100,
                                                             const QColor& black60, const QString& title,
                                                             const QString& rangeHotkeyLeftText,
                                                             const QString& rangeHotkeyRightText) {
  if (!ctx.usable() || !isFinite(frame)) {
    return;
  }
  const ArtworkFont font = fontNamed(QStringLiteral("NunitoSans-Regular"), 12);
  // For a frame at y 0 and 60 high, the title box spans 25 to 43 and the captions 3 to 21.
  const qreal top = frame.y() + frame.height();
  drawTextBlock(ctx, QRectF(frame.x() + 24, top - 35, frame.width() - 48, 18), TextAlign::left, font, black100,
                title, 1.5);
  drawTextBlock(ctx, QRectF(frame.x() + 24, top - 57, 92, 18), TextAlign::left, font, black60,
                rangeHotkeyLeftText, 1.5);
  // 116 is the 92 of the box plus a margin of 24, matching the left caption's inset.
  drawTextBlock(ctx, QRectF(frame.x() + frame.width() - 116, top - 57, 92, 18), TextAlign::right, font, black60,
                rangeHotkeyRightText, 1.5);
}

void StyleKitBrevast::drawAutoFPSCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing) {
  // The canvas is placed and paints nothing.
  const Canvas canvas(ctx, frame, resizing, {232, 104});
}

}  // namespace tessivo
