// Routines of the artwork class whose drawing is not built yet: each draws nothing. A routine leaves
// this file when its body is written.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

void StyleKitBrevast::drawGoogleIconCanvasWithFrame(const Ctx&, QRectF, qint64) {}
void StyleKitBrevast::drawTwitchCanvasWithFrame(const Ctx&, QRectF, qint64) {}
void StyleKitBrevast::drawRedevurPresetIconWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, bool) {}
void StyleKitBrevast::drawRedevurStandIconWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, bool) {}
void StyleKitBrevast::drawRedevurSitIconWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, bool) {}
void StyleKitBrevast::drawMirrorArrowCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&) {}
void StyleKitBrevast::drawProgressCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, const QString&) {}
void StyleKitBrevast::drawRedevurPositionWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, const QColor&, const QString&, qreal, bool) {}
void StyleKitBrevast::drawRedevurPositionCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, qreal, bool) {}
void StyleKitBrevast::drawPositionPresetWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, const QColor&, const QColor&, const QColor&, const QString&, qreal, bool, QPointF) {}
void StyleKitBrevast::drawPresetIconCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, const QColor&, const QColor&, qreal, bool, QPointF) {}
void StyleKitBrevast::drawIllustrationCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&) {}
void StyleKitBrevast::drawWhyMirrorCanvasWithFrame(const Ctx&, QRectF, qint64, const QColor&, const QColor&, const QColor&, const QColor&, const QColor&) {}

}  // namespace tessivo
