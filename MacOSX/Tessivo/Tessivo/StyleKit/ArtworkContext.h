// The drawing layer under the artwork routines: a painter seen as a y-up canvas, the canvas
// placement, nested symbol groups, text blocks, fonts, paths and pens with the artwork's defaults.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>

#include <memory>

class QPainter;

namespace tessivo {

// Where a routine draws. `flipped` destinations (button faces) are y-down as they stand; the others
// were set up y-up by beginDestination(). No painter, or an inactive one, draws nothing.
struct Ctx {
  QPainter* painter = nullptr;
  bool flipped = false;

  bool usable() const;
};

// Prepares `painter` for a destination of `height` units: unflipped destinations get y growing
// upward from the bottom edge, flipped ones are left y-down.
Ctx beginDestination(QPainter& painter, qreal height, bool flipped);

bool isFinite(const QRectF& rect);
bool isFinite(const QSizeF& size);

// Saves the painter's state for the scope, when there is a painter to save.
class StateScope {
 public:
  explicit StateScope(const Ctx& ctx);
  ~StateScope();
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  QPainter* painter_;
};

// The placement of a routine's natural canvas (0, 0, W, H) into `frame`: saves the state,
// translates and scales to the fitted rectangle, restores at the end of the scope. False when the
// routine must draw nothing (no painter, a raw behaviour outside 0-3, a frame or fit not finite).
class Canvas {
 public:
  Canvas(const Ctx& ctx, const QRectF& frame, qint64 resizing, QSizeF natural);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  explicit operator bool() const { return painter_ != nullptr; }
  QPainter& painter() const { return *painter_; }

 private:
  QPainter* painter_ = nullptr;
};

// A nested symbol's group `rect` in the caller's coordinates: saves the state, clips to the group,
// moves to its corner and optionally mirrors it. Draw the symbol into frame() with behaviour stretch.
class Group {
 public:
  enum class Mirror { none, vertical, horizontal };
  Group(const Ctx& ctx, const QRectF& rect, Mirror mirror = Mirror::none);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  QRectF frame() const { return {0, 0, size_.width(), size_.height()}; }

 private:
  QPainter* painter_ = nullptr;
  QSizeF size_;
};

// An offscreen ARGB layer over `bounds` (current coordinates), in the destination's device pixels:
// what is drawn through ctx() is composited onto the destination as one picture when the scope ends.
class TransparencyLayer {
 public:
  TransparencyLayer(const Ctx& ctx, const QRectF& bounds);
  ~TransparencyLayer();
  TransparencyLayer(const TransparencyLayer&) = delete;
  TransparencyLayer& operator=(const TransparencyLayer&) = delete;

  const Ctx& ctx() const { return inner_; }

 private:
  QPainter* outer_ = nullptr;
  QImage layer_;
  QRectF deviceRect_;
  std::unique_ptr<QPainter> painter_;
  Ctx inner_;
};

// Fonts in canvas units: one unit is one point of the artwork whatever the device's resolution.
struct ArtworkFont {
  QFont face;
  qreal size = 0;
};
inline constexpr qreal kSystemFontSize = 13;
inline constexpr qreal kLabelFontSize = 10;
// A face by PostScript ("NunitoSans-Regular") or full name ("Nunito Sans Regular"); a face that is
// not installed is replaced by the system font of the same size.
ArtworkFont fontNamed(const QString& name, qreal size);
ArtworkFont systemFontOfSize(qreal size);
// Whether `name` resolves to an installed face.
bool hasFontNamed(const QString& name);

enum class TextAlign { left = 0, right = 1, center = 2 };

// A text block: wrapped in `box`'s width, centred vertically in it, moved by `offset` along y,
// clipped to `box` and always upright.
void drawTextBlock(const Ctx& ctx, const QRectF& box, TextAlign align, const ArtworkFont& font,
                   const QColor& color, const QString& text, qreal offset);

// A new outline with the artwork's fill rule (non-zero winding).
QPainterPath newPath();
// A stroke with the artwork's defaults: width 1 (0 is the thinnest line), butt caps, miter joins,
// miter limit 10 as the artwork counts it (from the line's edge, twice Qt's).
QPen strokePen(const QColor& color, qreal width = 1, Qt::PenCapStyle cap = Qt::FlatCap,
               Qt::PenJoinStyle join = Qt::MiterJoin, qreal miterLimit = 10);
// Dashes given in canvas units, as the artwork gives them; Qt counts them in pen widths.
void setDashes(QPen& pen, const QList<qreal>& lengths, qreal phase);
// An invalid colour (QColor()) paints nothing, here and in strokes and text blocks.
void fillPath(const Ctx& ctx, const QPainterPath& path, const QColor& color);
void strokePath(const Ctx& ctx, const QPainterPath& path, const QPen& pen);
// The alpha that multiplies what is painted until the enclosing state is restored.
void setAlpha(const Ctx& ctx, qreal alpha);

}  // namespace tessivo
