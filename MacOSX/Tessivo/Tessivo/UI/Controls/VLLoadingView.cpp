/*
 * Shows an image turning endlessly on a white ground. The angle lives in a named animation layer
 * watched by a driver, while the picture itself is held by the widget. A change of parent starts
 * the spin, and paintEvent() reads the angle shown at that moment and turns the image about the
 * centre of its frame. Stopping the animations freezes the picture at its current angle.
 */
#include "UI/Controls/VLLoadingView.h"

#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <limits>
#include <numbers>

#include "Helpers/Resources.h"
#include "UI/Base/QCMethod.h"

namespace {

const QString kLoadingLayerName = QStringLiteral("loading");
const QString kLoadingRotationKeyPath = QStringLiteral("transform.rotation.z");
const QString kLoadingContents = QStringLiteral("contents");

// The application image "loading", rendered at twice its natural size for sharp rotation.
QImage loadingViewImage() {
  QSvgRenderer renderer(tessivo::resourcePath(u"images/loading.svg"));
  // The null image returned here makes paintEvent() stop after the white background.
  if (!renderer.isValid()) return {};
  QImage image(renderer.defaultSize() * 2, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before the drawing is rendered over
  // it.
  image.fill(Qt::transparent);
  // Set before the painter opens, so drawing uses natural-size coordinates: a 20 by 20 image has
  // 40 by 40 pixels but is still painted as 20 by 20.
  image.setDevicePixelRatio(2);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(renderer.defaultSize())));
  return image;
}

}  // namespace

VLLoadingView::VLLoadingView(QWidget* parent, QSize size)
    : QWidget(parent), driver_(std::make_unique<tessivo::anim::LayerDriver>(*this)) {
  resize(size);
  loadingFrame_ = QRectF(0, 0, width(), height());
  auto layer = std::make_unique<tessivo::anim::Layer>();
  layer->setValue(kLoadingRotationKeyPath, 0.0);
  // The driver is given the layer itself; moving the unique_ptr into the map afterwards doesn't
  // change the layer's address.
  driver_->watch(*layer);
  layers_.emplace(kLoadingLayerName, std::move(layer));
  resetLayerProperties();
}

VLLoadingView::~VLLoadingView() = default;

tessivo::anim::Layer* VLLoadingView::layer(const QString& name) const {
  const auto it = layers_.find(name);
  return it == layers_.end() ? nullptr : it->second.get();
}

// No list means reset everything; a list without the loading layer's name changes nothing.
void VLLoadingView::resetLayerProperties(const std::optional<QStringList>& layerIds) {
  if (layerIds && !layerIds->contains(kLoadingLayerName)) return;
  if (!layer(kLoadingLayerName)) return;
  image_ = loadingViewImage();
  update();
}

// The angle in radians as currently animated, or 0 when the layer doesn't exist.
double VLLoadingView::rotation() const {
  const auto* l = layer(kLoadingLayerName);
  return l ? l->presentationValue(kLoadingRotationKeyPath).toDouble() : 0.0;
}

void VLLoadingView::addLoadingAnimation() {
  auto* target = layer(kLoadingLayerName);
  if (!target) return;
  auto spin = tessivo::anim::KeyframeAnimation::make(kLoadingRotationKeyPath);
  // One full turn per cycle; its first and last angles look the same, so the endless repeat shows
  // no jump.
  spin->values = {0.0, -2 * std::numbers::pi};
  spin->keyTimes = {0, 1};
  spin->duration = 1;
  spin->repeatCount = std::numeric_limits<float>::infinity();
  target->addAnimation(tessivo::QCMethod::group({spin}, tessivo::anim::FillMode::forwards, false, 0),
                       QStringLiteral("loadingRotationAnim"));
  driver_->kick();
}

void VLLoadingView::removeAllAnimations() {
  // What shows stays: the model takes the turn shown now before the animations go.
  for (auto& [name, l] : layers_) {
    l->setValue(kLoadingRotationKeyPath, l->presentationValue(kLoadingRotationKeyPath));
    l->removeAllAnimations();
  }
  update();
}

bool VLLoadingView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A widget's window changes when it is given another parent (or none).
  if (event->type() == QEvent::ParentChange) addLoadingAnimation();
  return handled;
}

void VLLoadingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (image_.isNull() || loadingFrame_.isEmpty()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving to the centre, rotating and moving back makes the image spin in place instead of around
  // the widget's corner. An angle of -pi/2 becomes 90 degrees, a quarter turn clockwise on screen.
  painter.translate(loadingFrame_.center());
  // Counter-clockwise in y-up layers is clockwise-negative in Qt's y-down painter.
  painter.rotate(-rotation() * 180.0 / std::numbers::pi);
  painter.translate(-loadingFrame_.center());
  painter.drawImage(loadingFrame_, image_);
}
