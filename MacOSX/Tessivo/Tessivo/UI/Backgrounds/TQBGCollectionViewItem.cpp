// The background tile: thumbnail below, the frame view with the selection border over it, the
// remove button on top in the upper right corner.
#include "UI/Backgrounds/TQBGCollectionViewItem.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>

#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLAnimation.h"
#include "UI/Base/VLView.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// Shows one background as a tile built from three stacked child widgets, and reports presses on
// the tile and on its remove button separately. The constructor builds the children; configure()
// then fills them from `model` and can run again when the model changes. Hovering does not touch
// the button directly: enter and leave events animate an opacity value on a layer, and the button
// reads that value whenever it paints. The layer therefore has to exist before the button does.
const QString kTileOpacityKey = QStringLiteral("opacity");
constexpr int kTileRemoveSide = 24;
constexpr int kTileRemoveMargin = 6;
constexpr qreal kTileBorderWidth = 3;

// The fallback is used when the style manager has no colour for the style.
QColor tileStyleColor(VLColorStyleEnum style, const QColor& fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// The thumbnail, filling the tile (aspect ratio kept, overflow cut), read from the record when
// first painted so that tiles never shown load nothing.
class TileThumbnailView : public QWidget {
 public:
  explicit TileThumbnailView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Hides QWidget::show() for callers that hold this type, so an argument-free show() needs the
  // base class.
  void show(TQBackgroundRecord record) {
    record_ = std::move(record);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!record_) return;
    // Asked for on each paint, but the record caches its image, so the decoding cost falls on the
    // first paint.
    const QImage image = record_->thumbImage();
    if (image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF source = image.size();
    // A 960 x 540 picture in a 158 x 100 tile scales to about 177.8 x 100; the target then starts
    // at x = -9.9, so both sides lose the same amount.
    const QSizeF fill = source.scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target((width() - fill.width()) / 2, (height() - fill.height()) / 2, fill.width(), fill.height());
    painter.setClipRect(rect());
    painter.drawImage(target, image);
  }

 private:
  TQBackgroundRecord record_;
};

// The remove badge, drawn at the opacity its layer shows.
class TileRemoveButton : public QAbstractButton {
 public:
  // Keeps a reference to the layer, which must exist whenever the button paints; the tile owns
  // both.
  TileRemoveButton(QWidget* parent, const tessivo::anim::Layer& layer) : QAbstractButton(parent), layer_(layer) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  void setBadge(QImage badge) {
    badge_ = std::move(badge);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double opacity = layer_.presentationValue(kTileOpacityKey).toDouble();
    if (opacity <= 0 || badge_.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(opacity);
    painter.drawImage(QRectF(rect()), badge_);
  }

 private:
  const tessivo::anim::Layer& layer_;
  QImage badge_;
};

QWidget* makeBGCollectionViewItemLayout(QObject*) { return new TQBGCollectionViewItem; }

// Constructed during static initialisation, so the factory is registered under this name before
// main() runs.
const tessivo::NibRegistration gBGCollectionViewItemNib(QStringLiteral("TQBGCollectionViewItem"),
                                                        makeBGCollectionViewItemLayout);

}  // namespace

TQBGCollectionViewItem::TQBGCollectionViewItem(QWidget* parent)
    : QWidget(parent), removeLayer_(std::make_unique<tessivo::anim::Layer>()) {
  setFixedSize(kSize);
  removeLayer_->setValue(kTileOpacityKey, 0.0);
  // Siblings stack in the order they are created: thumbnail, then frame, then remove button.
  // Creating the button earlier would put the frame over it.
  bgImageView_ = new TileThumbnailView(this);
  auto* frame = new VLView(this);
  frame->setBackgroundColor(QColor(Qt::transparent));
  // Presses pass through the frame, as they do through the thumbnail, and reach the tile's own
  // mousePressEvent.
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  contentView_ = frame;
  auto* remove = new TileRemoveButton(this, *removeLayer_);
  remove->setFixedSize(kTileRemoveSide, kTileRemoveSide);
  connect(remove, &QAbstractButton::clicked, this, [this] { removeAction(); });
  removeButton_ = remove;
  driver_ = std::make_unique<tessivo::anim::LayerDriver>(*remove);
  driver_->watch(*removeLayer_);
  setMouseTracking(true);
}

// Defined here because the header only declares Layer and LayerDriver, and their unique_ptr
// members need complete types to be destroyed.
TQBGCollectionViewItem::~TQBGCollectionViewItem() = default;

void TQBGCollectionViewItem::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (bgImageView_) bgImageView_->setGeometry(rect());
  if (contentView_) contentView_->setGeometry(rect());
  // At the fixed width of 158 the button's left edge is 158 - 24 - 6 = 128.
  if (removeButton_) removeButton_->move(width() - kTileRemoveSide - kTileRemoveMargin, kTileRemoveMargin);
}

void TQBGCollectionViewItem::configure() {
  if (!model) return;
  // The cast relies on the constructor having put a TileThumbnailView here; the same goes for the
  // remove button's cast further down.
  if (auto* thumbnail = static_cast<TileThumbnailView*>(bgImageView_.data())) thumbnail->show(model);
  if (!removeButton_) return;
  // The two fixed free backgrounds and the add tile (empty name) cannot be removed.
  const bool fixed = model->name == QStringLiteral("Free/free_000") || model->name == QStringLiteral("Free/free_001") ||
                     model->name == QString();
  // Also shows the button again when the tile is given a removable record. A record whose name is
  // absent, rather than empty, equals none of the three and keeps its button.
  removeButton_->setHidden(fixed);
  const QImage badge =
      tessivo::StyleKitBrevast::imageOfRemoveBackgroundCanvasWithWhite100(tileStyleColor(VLColorStyleEnum::white100, Qt::white))
          .toImage(devicePixelRatioF());
  static_cast<TileRemoveButton*>(removeButton_.data())->setBadge(badge);
  // Invisible until the pointer enters, even when it is over the tile already.
  removeLayer_->removeAllAnimations();
  removeLayer_->setValue(kTileOpacityKey, 0.0);
  removeButton_->update();
}

void TQBGCollectionViewItem::setSelected(bool selected) {
  selected_ = selected;
  if (!contentView_) return;
  contentView_->setBorderColor(selected ? tileStyleColor(VLColorStyleEnum::mainGreen, QColor(39, 174, 96))
                                        : QColor(Qt::transparent));
  contentView_->setBorderWidth(selected ? kTileBorderWidth : 0);
}

double TQBGCollectionViewItem::removeButtonOpacity() const {
  return removeLayer_->presentationValue(kTileOpacityKey).toDouble();
}

void TQBGCollectionViewItem::fadeRemoveButton(double to) {
  auto fade = tessivo::anim::BasicAnimation::make(kTileOpacityKey);
  // Starts from the opacity on screen, so a pointer that leaves at 0.4 fades from 0.4 to 0 without
  // a jump. It must be read before the new value is set below.
  fade->fromValue = removeButtonOpacity();
  fade->toValue = to;
  fade->duration = kFadeSeconds;
  fade->timingFunction = tessivo::anim::TimingFunction::easeInEaseOut();
  auto group = tessivo::anim::AnimationGroup::make();
  group->animations = {fade};
  group->duration = kFadeSeconds;
  // The layer's own value becomes the target, so the button stays at `to` once the animation has
  // ended.
  removeLayer_->setValue(kTileOpacityKey, to);
  removeLayer_->addAnimation(group, QStringLiteral("removeButtonFade"));
  driver_->kick();
}

void TQBGCollectionViewItem::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  fadeRemoveButton(1.0);
}

void TQBGCollectionViewItem::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  fadeRemoveButton(0.0);
}

void TQBGCollectionViewItem::mousePressEvent(QMouseEvent* event) {
  // The signal goes out on the press, not the release; other buttons get QWidget's default
  // handling.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    emit clicked();
    return;
  }
  QWidget::mousePressEvent(event);
}

void TQBGCollectionViewItem::removeAction() {
  // The locked pointer keeps the panel alive during the call; with no panel left, nothing happens.
  if (const auto target = delegate.lock()) target->backgroundItemDidRemove(this);
}
