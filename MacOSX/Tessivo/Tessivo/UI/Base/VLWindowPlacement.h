// Window placement of the floating windows and dialogs. The designs give their origins y-up,
// relative to the bottom-left corner of the main screen; these helpers turn them into Qt's global,
// y-down positions of the window's top-left corner, adding the screen's own origin so that a
// window meant for a second screen lands on it. The visible frame is the screen's available
// geometry.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>

class QScreen;

namespace tessivo::placement {

// The screen the application works on: the one holding the active window, else the primary one;
// null only without any screen.
QScreen* mainScreen();
// The first screen whose geometry holds `point` (global coordinates), else mainScreen().
QScreen* screenAt(QPoint point);

// A y-up origin relative to `screen`'s bottom-left corner, for a window `windowHeight` high, as
// Qt's global top-left position; and back.
QPoint fromBottomLeft(const QRect& screen, QPointF origin, int windowHeight);
QPointF toBottomLeft(const QRect& screen, const QRect& window);

// The question dialog: centred horizontally on its parent's frame with its top edge 140 below the
// parent's top edge; without a parent, x centred on the screen and its lower edge half its height
// above the screen's horizontal centre line.
QPoint alertDialogPosition(const std::optional<QRect>& parentFrame, const QRect& screen, QSize window);
// The modal alert panel: 56 right of the screen's horizontal centre, centred vertically.
QPoint alertPanelPosition(const QRect& screen, QSize window);
// The popup in the corner: 24 in from the right and bottom edges of the visible frame.
QPoint popupCornerPosition(const QRect& visibleFrame, QSize window);
// The popup centred on `point` (global); when its card would pass the right edge of that screen's
// visible frame it moves left to 24 inside it. The vertical position is not corrected.
QPoint popupPointPosition(QPoint point, const QRect& visibleFrame, QSize card);

}  // namespace tessivo::placement
