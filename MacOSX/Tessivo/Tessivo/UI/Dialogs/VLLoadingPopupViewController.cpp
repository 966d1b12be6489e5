// The loading popup content: the indicator and its message.
#include "UI/Dialogs/VLLoadingPopupViewController.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/VLLoadingView.h"
#include "UI/Dialogs/VLAlertStyling.h"

// The content's layout: the indicator left of the one-line message.
class VLLoadingPopupLayout {
 public:
  // Shows a loading indicator beside a message that may be set before or after the view exists.
  // This function builds the row and hands the widgets to the controller; setMessage stores the
  // text and updates the label if there is one, and viewDidLoad shows whatever was stored by then.
  static QWidget* make(QObject* owner) {
    auto* view = new VLView();
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(16);
    auto* loading = new VLLoadingView(view);
    loading->setObjectName(QStringLiteral("loadingView"));
    loading->setFixedSize(56, 56);
    auto* label = new QLabel(view);
    label->setObjectName(QStringLiteral("label"));
    // Markup characters in a message appear literally instead of being interpreted.
    label->setTextFormat(Qt::PlainText);
    row->addWidget(loading);
    // The stretch gives the label all spare width, while the indicator stays 56 by 56.
    row->addWidget(label, 1);
    if (auto* controller = qobject_cast<VLLoadingPopupViewController*>(owner)) {
      controller->loadingView_ = loading;
      controller->label_ = label;
    }
    return view;
  }
};

namespace {
const tessivo::NibRegistration gVLLoadingPopupLayout(QStringLiteral("VLLoadingPopupViewController"),
                                                     &VLLoadingPopupLayout::make);
}

VLLoadingPopupViewController::VLLoadingPopupViewController(QObject* parent) : VLViewController(QString(), parent) {}

VLLoadingPopupViewController::~VLLoadingPopupViewController() = default;

void VLLoadingPopupViewController::viewDidLoad() {
  if (!label_) return;
  tessivo::styleLabel(label_, VLTextStyleEnum::bodyLRegular, VLColorStyleEnum::black100);
  label_->setText(message_.value_or(QString()));
}

void VLLoadingPopupViewController::setMessage(std::optional<QString> message) {
  // Stored even without a label, so that viewDidLoad can show it later.
  message_ = std::move(message);
  if (label_) label_->setText(message_.value_or(QString()));
}
