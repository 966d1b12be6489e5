// An image that paints an artwork routine whenever it is rendered, at any device pixel ratio.
#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QIcon>
#include <QtGui/QImage>

#include <functional>
#include <memory>

#include "StyleKit/ArtworkContext.h"

namespace tessivo {

class LazyImage {
 public:
  // Draws the picture into `ctx`; `destination` is the image's own rectangle (0, 0, size).
  using Handler = std::function<void(const Ctx& ctx, const QRectF& destination)>;

  // Renders above this many device pixels a side give an empty image.
  static constexpr int kLargestSide = 16384;

  LazyImage() = default;
  LazyImage(QSizeF size, bool flipped, Handler handler);

  bool isNull() const { return state_ == nullptr; }
  // Whether both are copies of one image (made by one call), not merely alike.
  bool isSameImage(const LazyImage& other) const { return state_ != nullptr && state_ == other.state_; }
  QSizeF size() const;
  bool flipped() const;

  // The picture at `devicePixelRatio` device pixels per unit on a transparent ARGB image (its
  // device pixel ratio set); a null image when the size or ratio is not usable.
  QImage toImage(qreal devicePixelRatio = 1.0) const;
  // An icon that renders the picture at whatever size and ratio a widget asks for.
  QIcon toIcon() const;

 private:
  struct State {
    QSizeF size;
    bool flipped = false;
    Handler handler;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace tessivo
