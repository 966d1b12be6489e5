// What the artwork's routine files share: the resizing values they pass, the one grey-blue of the
// designs that has no style name, and images that draw one routine.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

// Raw `resizing` values as the routines take them.
inline constexpr qint64 kArtworkAspectFit = static_cast<qint64>(StyleKitBrevast::ResizingBehavior::aspectFit);
inline constexpr qint64 kArtworkStretch = static_cast<qint64>(StyleKitBrevast::ResizingBehavior::stretch);

// The grey-blue of closed and plain titles, slider values and the chevron: fixed, not a style colour.
inline const QColor kArtworkGreyBlue = QColor::fromRgbF(0.561f, 0.627f, 0.682f, 1.0f);

// An image of `size` that draws `routine` into its own rectangle with `args`, captured by value;
// an image at a routine's natural size passes kArtworkAspectFit as the first argument.
template <typename Routine, typename... Args>
LazyImage routineImage(QSizeF size, bool flipped, Routine routine, Args... args) {
  return LazyImage(size, flipped, [size, routine, args...](const Ctx& ctx, const QRectF&) {
    routine(ctx, QRectF(QPointF(0, 0), size), args...);
  });
}

}  // namespace tessivo
