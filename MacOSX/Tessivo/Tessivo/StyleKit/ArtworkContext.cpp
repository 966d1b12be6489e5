// The drawing layer under the artwork routines, on QPainter.
#include "StyleKit/ArtworkContext.h"

#include <QtCore/QHash>
#include <QtCore/QtMath>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>

#include <cmath>
#include <mutex>

#include "Helpers/VLFonts.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

// A painter counts only while it is active on a device. The scopes and drawing calls below test
// this first, so a default Ctx simply draws nothing.
bool Ctx::usable() const { return painter != nullptr && painter->isActive(); }

Ctx beginDestination(QPainter& painter, qreal height, bool flipped) {
  if (!flipped && painter.isActive()) {
    // Qt applies the later call to a point first, so y is negated and then moved up: with height
    // 30, y 0 lands on 30 and y 30 on 0. Nothing is saved here, and a second call with the same
    // height would undo the flip.
    painter.translate(0, height);
    painter.scale(1, -1);
  }
  return Ctx{&painter, flipped};
}

bool isFinite(const QRectF& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height());
}

bool isFinite(const QSizeF& size) { return std::isfinite(size.width()) && std::isfinite(size.height()); }

// The painter is kept only if its state was saved, so the destructor's restore always has a
// matching save. QPainter's states form a stack, so scopes must end in reverse order.
StateScope::StateScope(const Ctx& ctx) : painter_(ctx.usable() ? ctx.painter : nullptr) {
  if (painter_ != nullptr) {
    painter_->save();
  }
}

StateScope::~StateScope() {
  if (painter_ != nullptr) {
    painter_->restore();
  }
}

Canvas::Canvas(const Ctx& ctx, const QRectF& frame, qint64 resizing, QSizeF natural) {
  const auto behavior = StyleKitBrevast::resizingBehavior(resizing);
  // Returning before the save leaves painter_ null: the canvas tests false, the destructor
  // restores nothing, and painter() must not be called. Rejecting an empty natural size also keeps
  // the divisions below away from zero.
  if (!ctx.usable() || !behavior || !isFinite(frame) || !isFinite(natural) || natural.isEmpty()) {
    return;
  }
  const QRectF fitted = StyleKitBrevast::apply(*behavior, QRectF(QPointF(0, 0), natural), frame);
  if (!isFinite(fitted)) {
    return;
  }
  painter_ = ctx.painter;
  painter_->save();
  painter_->translate(fitted.x(), fitted.y());
  // A 20 x 10 canvas fitted to 40 x 10 at (5, 5) scales by 2 and 1, so its point (10, 5) lands on
  // (25, 10).
  painter_->scale(fitted.width() / natural.width(), fitted.height() / natural.height());
}

Canvas::~Canvas() {
  if (painter_ != nullptr) {
    painter_->restore();
  }
}

Group::Group(const Ctx& ctx, const QRectF& rect, Mirror mirror) : size_(rect.size()) {
  if (!ctx.usable() || !isFinite(rect)) {
    return;
  }
  painter_ = ctx.painter;
  painter_->save();
  // The clip comes before the translation because `rect` is in the caller's coordinates;
  // intersecting keeps a nested group inside the clips around it.
  painter_->setClipRect(rect, Qt::IntersectClip);
  painter_->translate(rect.x(), rect.y());
  if (mirror == Mirror::vertical) {
    // Mirroring about the group's own middle keeps frame() valid: at height 20, local y 0 lands on
    // 20 and 20 on 0.
    painter_->translate(0, rect.height());
    painter_->scale(1, -1);
  } else if (mirror == Mirror::horizontal) {
    painter_->translate(rect.width(), 0);
    painter_->scale(-1, 1);
  }
}

Group::~Group() {
  if (painter_ != nullptr) {
    painter_->restore();
  }
}

// When the layer is refused, inner_ stays without a painter, so drawing through ctx() does
// nothing, and a null outer_ tells the destructor to skip compositing.
TransparencyLayer::TransparencyLayer(const Ctx& ctx, const QRectF& bounds) {
  if (!ctx.usable() || !isFinite(bounds)) {
    return;
  }
  outer_ = ctx.painter;
  // Qt 6's combined transform ends in device pixels, the device pixel ratio included: the layer is
  // an image of those pixels.
  const QTransform toDevice = outer_->combinedTransform();
  deviceRect_ = toDevice.mapRect(bounds);
  // Layers are glyph-sized; a huge one is refused rather than allocated.
  constexpr qreal kLargestLayerSide = 16384;
  if (deviceRect_.isEmpty() || deviceRect_.width() > kLargestLayerSide || deviceRect_.height() > kLargestLayerSide) {
    outer_ = nullptr;
    return;
  }
  // Rounded outwards to whole pixels, so that edge pixels are kept and the image is put back
  // without resampling: 10.3 to 20.6 becomes 10 to 21.
  const QRect area = deviceRect_.toAlignedRect();
  deviceRect_ = area;
  layer_ = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are uninitialised.
  layer_.fill(Qt::transparent);
  painter_ = std::make_unique<QPainter>(&layer_);
  painter_->setRenderHints(outer_->renderHints());
  // The same mapping as the destination, shifted to the image's corner: with the area at (100,
  // 50), device point (103, 52) is layer pixel (3, 2).
  painter_->setTransform(toDevice * QTransform::fromTranslate(-area.x(), -area.y()));
  inner_ = Ctx{painter_.get(), ctx.flipped};
}

TransparencyLayer::~TransparencyLayer() {
  if (outer_ == nullptr) {
    return;
  }
  // Painting on the image has to finish before the image is drawn. The destination's own opacity
  // and clip then apply once, to the whole picture.
  painter_->end();
  outer_->save();
  // A world transform undoing the view's (window, viewport, pixel ratio): device pixels, one to one.
  const QTransform view = outer_->worldTransform().inverted() * outer_->combinedTransform();
  outer_->setWorldTransform(view.inverted());
  outer_->drawImage(deviceRect_.topLeft(), layer_);
  outer_->restore();
}

namespace {

// Faces resolve through the application's font lookup; found ones are kept, since routines ask
// for the same few faces at every draw (a miss is asked again: faces may be registered later).
std::optional<QFont> resolveArtworkFace(const QString& name) {
  static std::mutex mutex;
  static QHash<QString, QFont> known;
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.constFind(name); it != known.constEnd()) {
      return *it;
    }
  }
  // Looked up outside the lock, so two threads may both resolve a new name; the later insert just
  // replaces the earlier. The 12 is provisional, as deviceFont() sets the real size.
  std::optional<QFont> found = fontWithName(name, 12);
  if (found) {
    const std::lock_guard lock(mutex);
    known.insert(name, *found);
  }
  return found;
}

// The device font whose point size draws `units` canvas units on `device`.
QFont deviceFont(const ArtworkFont& font, const QPaintDevice* device) {
  QFont face = font.face;
  const int dpi = device != nullptr && device->logicalDpiY() > 0 ? device->logicalDpiY() : 72;
  // Size 13 at 96 dpi becomes 9.75 points, which Qt turns back into 13 units.
  face.setPointSizeF(font.size * 72.0 / dpi);
  return face;
}

}  // namespace

ArtworkFont fontNamed(const QString& name, qreal size) {
  if (const auto face = resolveArtworkFace(name)) {
    return ArtworkFont{*face, size};
  }
  return systemFontOfSize(size);
}

ArtworkFont systemFontOfSize(qreal size) {
  return ArtworkFont{QFontDatabase::systemFont(QFontDatabase::GeneralFont), size};
}

bool hasFontNamed(const QString& name) { return resolveArtworkFace(name).has_value(); }

void drawTextBlock(const Ctx& ctx, const QRectF& box, TextAlign align, const ArtworkFont& font,
                   const QColor& color, const QString& text, qreal offset) {
  if (!ctx.usable() || !color.isValid() || !isFinite(box) || !std::isfinite(offset) ||
      !std::isfinite(font.size) || font.size <= 0) {
    return;
  }
  QPainter& painter = *ctx.painter;
  const QFont face = deviceFont(font, painter.device());
  const int horizontal = align == TextAlign::right    ? Qt::AlignRight
                         : align == TextAlign::center ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
  const int flags = horizontal | Qt::AlignTop | Qt::TextWordWrap;
  const QFontMetricsF metrics(face, painter.device());
  // The huge height lets wrapped text be measured in full, with the same font, device and flags as
  // the drawing.
  const qreal height =
      text.isEmpty() ? 0 : metrics.boundingRect(QRectF(0, 0, box.width(), 1e6), flags, text).height();
  // Text taller than the box overflows equally at both ends: 30 in a box of 20 starts 5 before it,
  // and the clip trims the rest.
  QRectF block(box.x(), box.y() + (box.height() - height) / 2, box.width(), height);
  block.translate(0, offset);

  painter.save();
  painter.setClipRect(box, Qt::IntersectClip);
  // In a y-up space the glyphs would stand on their heads: turn the block over about its middle.
  if (painter.combinedTransform().m22() < 0) {
    // Maps y to top + bottom - y, so a block from 10 to 30 keeps its place while its contents turn
    // over.
    painter.translate(0, block.top() + block.bottom());
    painter.scale(1, -1);
  }
  painter.setFont(face);
  painter.setPen(color);
  painter.drawText(block, flags, text);
  painter.restore();
}

QPainterPath newPath() {
  QPainterPath path;
  // Qt's default is odd-even; under winding, a hole must run opposite to the outline around it.
  path.setFillRule(Qt::WindingFill);
  return path;
}

QPen strokePen(const QColor& color, qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join, qreal miterLimit) {
  QPen pen(color);
  pen.setWidthF(width);
  pen.setCapStyle(cap);
  pen.setJoinStyle(join);
  pen.setMiterLimit(miterLimit / 2);
  return pen;
}

void setDashes(QPen& pen, const QList<qreal>& lengths, qreal phase) {
  // Set the pen's width before calling this, since the pattern is divided by it: lengths 6 and 3
  // at width 2 become 3 and 1.5. Width 0 counts as 1.
  const qreal width = pen.widthF() > 0 ? pen.widthF() : 1;
  QList<qreal> pattern;
  pattern.reserve(lengths.size());
  for (const qreal length : lengths) {
    pattern.append(length / width);
  }
  pen.setDashPattern(pattern);
  pen.setDashOffset(phase / width);
}

void fillPath(const Ctx& ctx, const QPainterPath& path, const QColor& color) {
  if (ctx.usable() && color.isValid()) {
    ctx.painter->fillPath(path, color);
  }
}

void strokePath(const Ctx& ctx, const QPainterPath& path, const QPen& pen) {
  if (ctx.usable() && pen.color().isValid()) {
    ctx.painter->strokePath(path, pen);
  }
}

void setAlpha(const Ctx& ctx, qreal alpha) {
  if (ctx.usable() && std::isfinite(alpha)) {
    // This replaces the current opacity rather than multiplying it, so nested calls do not
    // accumulate.
    ctx.painter->setOpacity(alpha);
  }
}

}  // namespace tessivo
