// The sign-in window's backdrop.
#include "UI/SignIn/VLLoginBackgroundView.h"

#include <QtGui/QPainter>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/StyleKitBrevast.h"

void VLLoginBackgroundView::paintEvent(QPaintEvent* event) {
  // The base paints first so that the artwork lies on top, and this painter opens afterwards
  // because a widget takes one active painter at a time.
  VLView::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, height(), false);
  tessivo::StyleKitBrevast::drawLoginCanvasWithFrame(ctx, QRectF(rect()));
}
