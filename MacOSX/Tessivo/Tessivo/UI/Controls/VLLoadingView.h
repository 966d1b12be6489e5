// The busy indicator: the "loading" image on white, turning one full turn a second for as long
// as it runs. It starts whenever it changes window and stops on removeAllAnimations().
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <map>
#include <optional>
#include <memory>

#include "UI/Base/VLAnimation.h"

class VLLoadingView : public QWidget {
  Q_OBJECT

 public:
  // The view takes `size` now; its layer keeps that size when the view is resized later.
  explicit VLLoadingView(QWidget* parent = nullptr, QSize size = QSize(56, 56));
  ~VLLoadingView() override;

  // Starts or restarts the spin (replacing an earlier one).
  void addLoadingAnimation();
  // Stops every animation of every named layer; the image stays where it is shown.
  void removeAllAnimations();
  // Sets the "loading" layer's image again when no list is given or the list names it.
  void resetLayerProperties(const std::optional<QStringList>& layerIds = std::nullopt);

  tessivo::anim::Layer* layer(const QString& name) const;
  // The image's turn now, in radians (counter-clockwise positive, as in y-up layers).
  double rotation() const;
  // The layer's frame, fixed at creation: (0, 0, width, height) of the view then.
  QRectF loadingFrame() const { return loadingFrame_; }
  const QImage& loadingImage() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::map<QString, std::unique_ptr<tessivo::anim::Layer>> layers_;
  std::unique_ptr<tessivo::anim::LayerDriver> driver_;
  QRectF loadingFrame_;
  QImage image_;
};
