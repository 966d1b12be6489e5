// The artwork class's fitting of canvases into frames and its two shared images.
#include "StyleKit/StyleKitBrevast.h"

#include <cmath>
#include <mutex>

#include "StyleKit/ArtworkRoutines.h"

namespace tessivo {

// Decides where a fixed canvas lands in a caller's frame, and holds two icons shared by the whole
// process. resizingBehavior turns a raw number into a checked mode, and apply turns a mode and two
// rectangles into the centred, fitted one. The two image functions each hand their own static flag
// and slot to cachedServiceIcon, which fills the slot on first use.
std::optional<StyleKitBrevast::ResizingBehavior> StyleKitBrevast::resizingBehavior(qint64 raw) {
  // Seen as unsigned, -1 becomes the largest quint64, so this one test turns away negative values
  // as well as those above 3.
  if (static_cast<quint64>(raw) > static_cast<quint64>(ResizingBehavior::center)) {
    return std::nullopt;
  }
  return static_cast<ResizingBehavior>(raw);
}

QRectF StyleKitBrevast::apply(ResizingBehavior behavior, const QRectF& rect, const QRectF& target) {
  if (rect == target || target == QRectF(0, 0, 0, 0)) {
    return rect;
  }
  const QRectF canvas = rect.normalized();
  qreal sx = std::abs(target.width() / canvas.width());
  qreal sy = std::abs(target.height() / canvas.height());
  switch (behavior) {
    case ResizingBehavior::aspectFit:
      sx = sy = std::min(sx, sy);
      break;
    case ResizingBehavior::aspectFill:
      sx = sy = std::max(sx, sy);
      break;
    case ResizingBehavior::stretch:
      break;
    case ResizingBehavior::center:
      sx = sy = 1;
      break;
  }
  const qreal width = canvas.width() * sx;
  const qreal height = canvas.height() * sy;
  // Half of the leftover goes to each side. Under aspectFill it can be negative: 96 drawn into 48
  // starts at -24.
  return {target.x() + (target.width() - width) * 0.5, target.y() + (target.height() - height) * 0.5, width,
          height};
}

namespace {

// The shared sign-in service icons: made on first use, kept for the process.
const LazyImage& cachedServiceIcon(std::once_flag& once, LazyImage& slot,
                                   void (*routine)(const Ctx&, QRectF, qint64)) {
  // Threads that arrive together wait here until the slot is filled, so none of them reads it half
  // assigned.
  std::call_once(once, [&slot, routine] {
    slot = routineImage({16, 16}, false, routine, kArtworkAspectFit);
  });
  return slot;
}

}  // namespace

const LazyImage& StyleKitBrevast::imageOfGoogleIconCanvas() {
  static std::once_flag once;
  static LazyImage image;
  return cachedServiceIcon(once, image, &StyleKitBrevast::drawGoogleIconCanvasWithFrame);
}

const LazyImage& StyleKitBrevast::imageOfTwitchCanvas() {
  static std::once_flag once;
  static LazyImage image;
  return cachedServiceIcon(once, image, &StyleKitBrevast::drawTwitchCanvasWithFrame);
}

}  // namespace tessivo
