/*
 * Builds an overlay from a registered layout function and fades it in and out as a whole. The
 * layout function creates the widgets and fills the controller's outlets; viewDidLoad then gives
 * them colours, picture and texts and puts one opacity effect on the root view. That effect is the
 * shared state: setAlpha sets it directly, setVisible animates it, and the close button ends in
 * setVisible. followParentSize needs a view that already has a parent, because it watches that
 * parent for resizes.
 */
#include "UI/MainWindow/TQWhyMirrorViewController.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "Helpers/VLFonts.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/VLImageButton.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

constexpr int kWhyMirrorCardWidth = 420;

QColor whyMirrorColor(VLColorStyleEnum style, const QColor& fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// Returns the root with the card centred in a one-cell grid. An owner of another type still gets
// the widgets, but no outlets are set and the close button is not connected.
QWidget* makeWhyMirrorLayout(QObject* owner) {
  auto* controller = qobject_cast<TQWhyMirrorViewController*>(owner);
  auto* root = new VLView;
  root->setObjectName(QStringLiteral("whyMirrorView"));
  auto* centre = new QGridLayout(root);
  auto* card = new VLView(root);
  card->setObjectName(QStringLiteral("contentView"));
  card->setCornerRadius(8);
  // With the side margins of 30 below, the column keeps 420 - 2 * 30 = 360 for picture, text and
  // button.
  card->setFixedWidth(kWhyMirrorCardWidth);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(30, 30, 30, 30);
  column->setSpacing(20);
  auto* image = new QLabel(card);
  image->setObjectName(QStringLiteral("imageView"));
  image->setAlignment(Qt::AlignCenter);
  auto* text = new VLAttributedLabel(card);
  text->setObjectName(QStringLiteral("textContent"));
  auto* close = new VLImageButton(card);
  close->setObjectName(QStringLiteral("closeButton"));
  column->addWidget(image, 0, Qt::AlignHCenter);
  column->addWidget(text);
  column->addWidget(close, 0, Qt::AlignHCenter);
  centre->addWidget(card, 0, 0, Qt::AlignCenter);
  if (controller) {
    controller->contentView = card;
    controller->imageView = image;
    controller->textContent = text;
    controller->closeButton = close;
    QObject::connect(close, &QAbstractButton::clicked, controller, [controller, close] { controller->closeAction(close); });
  }
  return root;
}

const tessivo::NibRegistration gWhyMirrorNib(QStringLiteral("TQWhyMirrorViewController"), makeWhyMirrorLayout);

}  // namespace

TQWhyMirrorViewController::TQWhyMirrorViewController(QObject* parent) : VLViewController(QString(), parent) {}

TQWhyMirrorViewController::~TQWhyMirrorViewController() = default;

// Text outside a header tag takes the body style. When a font cannot be found its format is left
// without one, so the text still appears, in a default font.
tessivo::AttributedString TQWhyMirrorViewController::styledText(const QString& source) {
  tessivo::TextStyle body;
  if (auto font = tessivo::fontWithName(QStringLiteral("Nunito Sans Regular"), 16))
    body.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  body.format.setForeground(whyMirrorColor(VLColorStyleEnum::black100, Qt::black));
  body.alignment = Qt::AlignLeft;
  tessivo::TextStyle header;
  if (auto font = tessivo::fontWithName(QStringLiteral("Roboto-Bold"), 24))
    header.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  header.alignment = Qt::AlignHCenter;
  header.lineSpacing = 12;
  return tessivo::AttributedString::fromMarkup(source, body, {{QStringLiteral("header"), header}});
}

void TQWhyMirrorViewController::viewDidLoad() {
  VLViewController::viewDidLoad();
  auto* root = qobject_cast<VLView*>(view());
  // Leaving here means no opacity effect is made, so setVisible does nothing and alpha() stays at
  // 1.
  if (!root || !contentView || !imageView || !textContent || !closeButton) return;
  root->setBackgroundColor(whyMirrorColor(VLColorStyleEnum::mainSubtitlesBg, QColor(0, 0, 0, 128)));
  // The dimmed area takes presses: nothing below the overlay gets them.
  root->setAllowClickThrough(false);
  contentView->setBackgroundColor(whyMirrorColor(VLColorStyleEnum::white100, Qt::white));
  using Art = tessivo::StyleKitBrevast;
  const tessivo::LazyImage picture = Art::imageOfWhyMirrorCanvasWithMainBlue40(
      QColor::fromRgbF(0.647f, 0.863f, 1.0f), QColor::fromRgbF(0.114f, 0.655f, 1.0f),
      QColor::fromRgbF(0.949f, 0.976f, 0.992f), QColor::fromRgbF(0.478f, 0.8f, 1.0f),
      QColor::fromRgbF(0.784f, 0.812f, 0.835f));
  // Rendered once at the pixel ratio the root has while loading, so the picture is sharp on a
  // high-density screen.
  imageView->setPixmap(QPixmap::fromImage(picture.toImage(root->devicePixelRatioF())));
  textContent->setAttributedStringValue(styledText(tessivo::localized(QStringLiteral("why_mirror_alert"))));
  closeButton->setImage(Art::imageOfUpgradeButtonCanvasWithMainGreen(
      whyMirrorColor(VLColorStyleEnum::mainGreen, QColor(39, 174, 96)),
      whyMirrorColor(VLColorStyleEnum::black10, QColor(0, 0, 0, 26)),
      whyMirrorColor(VLColorStyleEnum::white100, Qt::white), tessivo::localized(QStringLiteral("got_it")), true));
  closeButton->setFixedSize(closeButton->sizeHint());
  // The effect covers the root and its children, so the dimmed area and the card fade together.
  // The root owns it, and the QPointer turns null when the root is destroyed.
  opacity_ = new QGraphicsOpacityEffect(root);
  opacity_->setOpacity(1);
  root->setGraphicsEffect(opacity_);
}

qreal TQWhyMirrorViewController::alpha() const { return opacity_ ? opacity_->opacity() : 1; }

// Asking for the view first gets it loaded, so that viewDidLoad has made the effect. A fade in
// progress overwrites the value at its next step.
void TQWhyMirrorViewController::setAlpha(qreal alpha) {
  view();
  if (opacity_) opacity_->setOpacity(alpha);
}

// Only later resizes are followed; the current geometry is not set here. Calling it again for the
// same parent does not install the filter twice.
void TQWhyMirrorViewController::followParentSize() {
  QWidget* root = view();
  if (root && root->parentWidget()) root->parentWidget()->installEventFilter(this);
}

bool TQWhyMirrorViewController::eventFilter(QObject* watched, QEvent* event) {
  // The loaded check keeps an event from creating the view.
  QWidget* root = isViewLoaded() ? view() : nullptr;
  if (root && watched == root->parentWidget() && event->type() == QEvent::Resize) {
    root->setGeometry(root->parentWidget()->rect());
  }
  return VLViewController::eventFilter(watched, event);
}

void TQWhyMirrorViewController::setVisible(bool visible) {
  QWidget* root = view();
  if (!root || !opacity_) return;
  // Stopping a fade midway does not emit finished, so an interrupted hide cannot hide the view
  // that is now being shown. A fade that ended has deleted itself, which leaves fade_ null.
  if (fade_) {
    fade_->stop();
    fade_->deleteLater();
  }
  if (visible) {
    root->setVisible(true);
    root->raise();
    if (metric) metric(QStringLiteral("Tessivo Why Mirror Popup"), {});
    else QLogService::sharedInstance().metric(QStringLiteral("Tessivo Why Mirror Popup"), {});
  }
  // No start value is set, so the fade begins at the current opacity: a hide interrupted at 0.4
  // turns back from 0.4 to 1 without a jump, again over the full duration.
  auto* fade = new QPropertyAnimation(opacity_, "opacity", this);
  fade->setDuration(kFadeMilliseconds);
  fade->setEndValue(visible ? 1.0 : 0.0);
  connect(fade, &QAbstractAnimation::finished, this, [this, fade, visible] {
    if (!visible) {
      if (QWidget* v = view()) v->setVisible(false);
    }
    fade->deleteLater();
  });
  fade_ = fade;
  fade->start();
}

void TQWhyMirrorViewController::closeAction(QObject*) { setVisible(false); }
