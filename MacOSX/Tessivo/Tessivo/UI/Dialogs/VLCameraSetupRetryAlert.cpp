// The retry alert content: styled message and the retry button.
#include "UI/Dialogs/VLCameraSetupRetryAlert.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "Services/Localization.h"
#include "StyleKit/LazyImage.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// Supplies an alert's content: a marked-up message above a single retry button. The layout
// function builds both widgets and connects the click to retryAction, which forwards to
// retryCallback. updateContent does the drawing and needs both the text and the loaded view, so
// viewDidLoad calls it for text set earlier, and text set or changed later needs another call.
constexpr QSize kRetryButtonSize(110, 48);

tessivo::TextStyle retryAlertStyle(VLTextStyleEnum font, VLColorStyleEnum color) {
  tessivo::TextStyle style;
  const VLStyleManager& theme = VLStyleManager::shared();
  // FontPropertiesAll copies every property of the theme font, including those it never set
  // explicitly, so a passage does not inherit them from surrounding text.
  if (auto f = theme.font(font)) style.format.setFont(*f, QTextCharFormat::FontPropertiesAll);
  // A colour the theme lacks leaves the foreground unset rather than forcing a default.
  if (auto c = theme.color(color)) style.format.setForeground(*c);
  return style;
}

}  // namespace

// The content's layout: the message above the button.
class VLCameraSetupRetryAlertLayout {
 public:
  static QWidget* make(QObject* owner) {
    auto* view = new VLView();
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    auto* text = new VLAttributedLabel(view);
    text->setObjectName(QStringLiteral("textLabel"));
    column->addWidget(text);
    QPushButton* retry = tessivo::makeImageButton(view, kRetryButtonSize);
    retry->setObjectName(QStringLiteral("retryButton"));
    // Without an alignment, the box layout would centre this fixed-size button in a wider column.
    column->addWidget(retry, 0, Qt::AlignLeft);
    if (auto* alert = qobject_cast<VLCameraSetupRetryAlert*>(owner)) {
      alert->textLabel_ = text;
      alert->retryButton_ = retry;
      QObject::connect(retry, &QPushButton::clicked, alert, &VLCameraSetupRetryAlert::retryAction);
    }
    return view;
  }
};

namespace {
const tessivo::NibRegistration gVLCameraSetupRetryAlertLayout(QStringLiteral("VLCameraSetupRetryAlert"),
                                                              &VLCameraSetupRetryAlertLayout::make);
}

VLCameraSetupRetryAlert::VLCameraSetupRetryAlert(QObject* parent) : VLViewController(QString(), parent) {}

VLCameraSetupRetryAlert::~VLCameraSetupRetryAlert() = default;

void VLCameraSetupRetryAlert::viewDidLoad() {
  updateContent();
}

tessivo::AttributedString VLCameraSetupRetryAlert::styledText(const QString& text) {
  // Text outside the two named tags takes the first style; each tag's text takes the style listed
  // under its name.
  return tessivo::AttributedString::fromMarkup(
      text, retryAlertStyle(VLTextStyleEnum::bodyLRegular, VLColorStyleEnum::black60),
      {{QStringLiteral("h1"), retryAlertStyle(VLTextStyleEnum::headlineH1, VLColorStyleEnum::black100)},
       {QStringLiteral("h2"), retryAlertStyle(VLTextStyleEnum::bodyLSemibold, VLColorStyleEnum::black100)}});
}

void VLCameraSetupRetryAlert::updateContent() {
  // Before the view loads the button pointer is null, so an early call returns without effect and
  // viewDidLoad repeats it.
  if (!textContent || !retryButton_) return;
  // The face is drawn at the button's fixed 110 by 48, so image and button match.
  tessivo::setButtonImage(retryButton_, tessivo::alertButtonImage(QSizeF(retryButton_->size()),
                                                                  tessivo::localized(QStringLiteral("retry")), true));
  if (textLabel_) textLabel_->setAttributedStringValue(styledText(*textContent));
}

void VLCameraSetupRetryAlert::retryAction() {
  // With no callback set, a click does nothing.
  if (retryCallback) {
    // The callback may dismiss the panel and with it this content.
    const std::function<void()> callback = retryCallback;
    callback();
  }
}
