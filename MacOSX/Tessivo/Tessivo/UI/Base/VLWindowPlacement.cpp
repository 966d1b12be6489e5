// Placement of the floating windows and dialogs; the designs' offsets, in Qt's coordinates.
#include "UI/Base/VLWindowPlacement.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>

#include <cmath>

namespace tessivo::placement {
namespace {

QPoint roundedPlacementPoint(QPointF point) {
  return {static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y()))};
}

}  // namespace

QScreen* mainScreen() {
  if (QWindow* active = QGuiApplication::focusWindow()) {
    if (QScreen* screen = active->screen()) return screen;
  }
  return QGuiApplication::primaryScreen();
}

QScreen* screenAt(QPoint point) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().contains(point)) return screen;
  }
  return mainScreen();
}

QPoint fromBottomLeft(const QRect& screen, QPointF origin, int windowHeight) {
  // The screen's bottom edge in Qt's coordinates is y + height (QRect::bottom() is one less).
  return roundedPlacementPoint(
      {screen.x() + origin.x(), screen.y() + screen.height() - origin.y() - windowHeight});
}

QPointF toBottomLeft(const QRect& screen, const QRect& window) {
  return {static_cast<qreal>(window.x() - screen.x()),
          static_cast<qreal>(screen.y() + screen.height() - (window.y() + window.height()))};
}

QPoint alertDialogPosition(const std::optional<QRect>& parentFrame, const QRect& screen, QSize window) {
  const qreal w = window.width();
  const qreal h = window.height();
  if (parentFrame) {
    const QPointF parent = toBottomLeft(screen, *parentFrame);
    const qreal x = parent.x() + (parentFrame->width() - w) * 0.5;
    const qreal y = parent.y() + (parentFrame->height() - 140) - h;
    return fromBottomLeft(screen, {x, y}, window.height());
  }
  const qreal x = (screen.width() - w) * 0.5;
  const qreal y = (screen.height() - h) * 0.5 + h;
  return fromBottomLeft(screen, {x, y}, window.height());
}

QPoint alertPanelPosition(const QRect& screen, QSize window) {
  const qreal x = (screen.width() - window.width()) * 0.5 + 56;
  const qreal y = (screen.height() - window.height()) * 0.5;
  return fromBottomLeft(screen, {x, y}, window.height());
}

QPoint popupCornerPosition(const QRect& visibleFrame, QSize window) {
  // Measured from the visible frame's own edges, so a dock on the left or a second screen keeps
  // the 24-point margins.
  const qreal x = visibleFrame.width() - 24 - window.width();
  return fromBottomLeft(visibleFrame, {x, 24}, window.height());
}

QPoint popupPointPosition(QPoint point, const QRect& visibleFrame, QSize card) {
  qreal x = point.x() - card.width() * 0.5;
  const qreal y = point.y() - card.height() * 0.5;
  const qreal maxX = visibleFrame.x() + visibleFrame.width();
  if (x + card.width() > maxX) x = maxX - card.width() - 24;
  return roundedPlacementPoint({x, y});
}

}  // namespace tessivo::placement
