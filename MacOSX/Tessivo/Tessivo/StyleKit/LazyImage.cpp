// Pictures of the artwork routines rendered on demand.
#include "StyleKit/LazyImage.h"

#include <QtCore/QtMath>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <cmath>

namespace tessivo {

namespace {

// Turns a stored painting routine into pixels at the moment they are needed. A LazyImage keeps
// size, flip flag and handler in one immutable state that its copies share; toImage checks that
// state and runs the handler on a fresh transparent image. toIcon wraps a copy in an icon engine,
// whose painting and pixmap calls go through render to toImage. The engine keeps no pixels, so
// each request runs the handler again.
class LazyImageIconEngine final : public QIconEngine {
 public:
  explicit LazyImageIconEngine(LazyImage image) : image_(std::move(image)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const QImage picture = render(rect.size(), painter->device()->devicePixelRatioF());
    if (!picture.isNull()) {
      // The size in the painter's units, not pixels: 40 pixels at ratio 2 count as 20, so a
      // rectangle 30 wide leaves 5 on either side.
      const QSizeF shown = picture.deviceIndependentSize();
      const QPointF corner(rect.x() + (rect.width() - shown.width()) / 2, rect.y() + (rect.height() - shown.height()) / 2);
      painter->drawImage(corner, picture);
    }
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    return QPixmap::fromImage(render(size, 1.0));
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    return QPixmap::fromImage(render(size, scale));
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    return fitted(size).toSize();
  }

  // The clone's LazyImage shares the same state, so nothing is painted or copied deeply here.
  QIconEngine* clone() const override { return new LazyImageIconEngine(image_); }

 private:
  // The natural size fitted into `size`, proportions kept.
  QSizeF fitted(const QSize& size) const {
    return image_.size().scaled(QSizeF(size), Qt::KeepAspectRatio);
  }

  QImage render(const QSize& size, qreal ratio) const {
    const QSizeF natural = image_.size();
    if (natural.isEmpty() || size.isEmpty()) {
      return {};
    }
    // A 48 by 40 picture asked for at 24 by 24 fits as 24 by 20, a scale of 0.5; at ratio 2
    // toImage then gets 1.0 and makes 48 by 40 pixels.
    const qreal scale = fitted(size).width() / natural.width();
    QImage picture = image_.toImage(scale * ratio);
    if (!picture.isNull()) {
      // toImage has marked the picture with scale times ratio, which would show it at its natural
      // size; the bare ratio shows it at the fitted size.
      picture.setDevicePixelRatio(ratio);
    }
    return picture;
  }

  LazyImage image_;
};

}  // namespace

LazyImage::LazyImage(QSizeF size, bool flipped, Handler handler)
    : state_(std::make_shared<const State>(State{size, flipped, std::move(handler)})) {}

QSizeF LazyImage::size() const { return state_ ? state_->size : QSizeF(); }

bool LazyImage::flipped() const { return state_ ? state_->flipped : false; }

QImage LazyImage::toImage(qreal devicePixelRatio) const {
  if (!state_ || !state_->handler || !isFinite(state_->size) || state_->size.isEmpty() ||
      !std::isfinite(devicePixelRatio) || devicePixelRatio <= 0) {
    return {};
  }
  // Rounded up so that a fraction of a pixel is not cut off: 10 units at 1.25 give 13 pixels, not
  // 12.
  const qreal width = std::ceil(state_->size.width() * devicePixelRatio);
  const qreal height = std::ceil(state_->size.height() * devicePixelRatio);
  // Tested while still floating point, because converting a value too large for int is undefined.
  if (width > kLargestSide || height > kLargestSide) {
    return {};
  }
  QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull()) {
    return {};
  }
  picture.fill(Qt::transparent);
  picture.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&picture);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  const Ctx ctx = beginDestination(painter, state_->size.height(), state_->flipped);
  state_->handler(ctx, QRectF(QPointF(0, 0), state_->size));
  // The painter must let go of the picture before it is handed out.
  painter.end();
  return picture;
}

QIcon LazyImage::toIcon() const {
  if (isNull()) {
    return {};
  }
  // The icon takes ownership of the engine, which keeps the state alive after this LazyImage is
  // gone.
  return QIcon(new LazyImageIconEngine(*this));
}

}  // namespace tessivo
