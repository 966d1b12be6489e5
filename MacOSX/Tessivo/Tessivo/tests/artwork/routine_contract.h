// What every artwork routine with a resizing behaviour owes its caller: the painter left as found,
// and nothing drawn for a painter, frame or behaviour it cannot use.
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "StyleKit/ArtworkContext.h"
#include "artwork_probe.h"
#include "painter_state.h"

namespace artwork_test {

struct ContractRoutine {
  const char* name;
  std::function<void(const tessivo::Ctx&, const QRectF&, qint64)> draw;
};

// Draws into a clipped, faded painter with its own pen and brush; all must be as they were after.
inline void expectLeavesPainterAsFound(const ContractRoutine& routine) {
  QImage image(140, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, 120, false);
  painter.setClipRect(QRectF(1, 1, 138, 118));
  painter.setOpacity(0.75);
  painter.setPen(QPen(Qt::magenta, 3));
  painter.setBrush(Qt::cyan);
  const PainterState before = PainterState::of(painter);
  routine.draw(ctx, {4, 4, 130, 110}, 0);
  EXPECT_TRUE(PainterState::of(painter) == before) << routine.name;
  EXPECT_FALSE((Rendered{image, {140, 120}}.blank())) << routine.name << " drew nothing";
}

inline void expectDrawsNothingWhenUnusable(const ContractRoutine& routine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QPainter inactive;
  for (const tessivo::Ctx& ctx : {tessivo::Ctx{}, tessivo::Ctx{&inactive, false}}) {
    routine.draw(ctx, {0, 0, 60, 60}, 0);
  }
  for (const QRectF& frame : {QRectF(nan, 0, 60, 60), QRectF(0, inf, 60, 60), QRectF(0, 0, nan, 60)}) {
    EXPECT_TRUE(render({80, 80}, [&](const tessivo::Ctx& ctx) { routine.draw(ctx, frame, 0); }).blank())
        << routine.name;
  }
  for (const qint64 behaviour : {qint64(-1), qint64(4)}) {
    EXPECT_TRUE(render({80, 80}, [&](const tessivo::Ctx& ctx) { routine.draw(ctx, {0, 0, 80, 80}, behaviour); }).blank())
        << routine.name << " behaviour " << behaviour;
  }
}

}  // namespace artwork_test
