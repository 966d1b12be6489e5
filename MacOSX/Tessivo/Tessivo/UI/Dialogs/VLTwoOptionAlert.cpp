// The two-option alert content: texts by alert type and one or two buttons.
#include "UI/Dialogs/VLTwoOptionAlert.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "Services/Localization.h"
#include "StyleKit/LazyImage.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Dialogs/VLAlertStyling.h"

namespace {

// Presents a title, a detail text and one or two image buttons chosen by the alert's type. The
// layout function builds the widgets and connects the clicks, textsFor turns the type into four
// text keys, and viewDidLoad localises and shows them, dropping the second button when its text is
// empty. The type is read only at that point, so it must be set before the view loads; the
// callbacks are read at each click.
QLabel* makeTwoOptionLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

tessivo::LazyImage twoOptionButtonImage(const QString& title, bool highlight) {
  // Uses the same constants as the buttons themselves, so the image fits the face without scaling.
  return tessivo::alertButtonImage(QSizeF(VLTwoOptionAlert::kButtonWidth, VLTwoOptionAlert::kButtonHeight), title,
                                   highlight);
}

}  // namespace

// The content's layout: title, detail, and the button row.
class VLTwoOptionAlertLayout {
 public:
  static QWidget* make(QObject* owner) {
    auto* view = new VLView();
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* title = makeTwoOptionLabel(view, "titleLabel");
    // The object name carries the same spelling as the member, and a lookup by name must use it
    // exactly.
    QLabel* detail = makeTwoOptionLabel(view, "detalilLabel");
    column->addWidget(title);
    column->addWidget(detail);
    auto* row = new QHBoxLayout();
    // viewDidLoad finds the row by this name when it has to centre a single button.
    row->setObjectName(QStringLiteral("buttonRow"));
    row->setSpacing(16);
    const QSize size(VLTwoOptionAlert::kButtonWidth, VLTwoOptionAlert::kButtonHeight);
    QPushButton* yes = tessivo::makeImageButton(view, size);
    yes->setObjectName(QStringLiteral("yesButton"));
    QPushButton* no = tessivo::makeImageButton(view, size);
    no->setObjectName(QStringLiteral("noButton"));
    row->addWidget(yes);
    row->addWidget(no);
    // The trailing stretch takes the spare width and keeps the pair at the left.
    row->addStretch(1);
    column->addSpacing(12);
    column->addLayout(row);
    if (auto* alert = qobject_cast<VLTwoOptionAlert*>(owner)) {
      alert->titleLabel_ = title;
      alert->detalilLabel_ = detail;
      alert->yesButton_ = yes;
      alert->noButton_ = no;
      QObject::connect(yes, &QPushButton::clicked, alert, &VLTwoOptionAlert::yesAction);
      QObject::connect(no, &QPushButton::clicked, alert, &VLTwoOptionAlert::noAction);
    }
    return view;
  }
};

namespace {
const tessivo::NibRegistration gVLTwoOptionAlertLayout(QStringLiteral("VLTwoOptionAlert"),
                                                       &VLTwoOptionAlertLayout::make);
}

// Returns localisation keys, not finished texts. An Alert supplies its own, and an unset right
// button becomes an empty key, which means one button.
VLTwoOptionAlert::Texts VLTwoOptionAlert::textsFor(const AlertType& type) {
  if (const auto* alert = std::get_if<Alert>(&type)) {
    return {alert->title, alert->content, alert->leftButton, alert->rightButton.value_or(QString())};
  }
  if (std::holds_alternative<Install>(type)) {
    return {QStringLiteral("install_title"), QStringLiteral("install_content"), QStringLiteral("install"),
            QStringLiteral("just_run")};
  }
  // Reached by any type that is neither Alert nor Install.
  return {QStringLiteral("cannot_initialize_camera_list"), QStringLiteral("ask_run_camera_setup_wizard"),
          QStringLiteral("yes"), QStringLiteral("no")};
}

VLTwoOptionAlert::VLTwoOptionAlert(QObject* parent) : VLViewController(QString(), parent) {}

VLTwoOptionAlert::~VLTwoOptionAlert() = default;

void VLTwoOptionAlert::viewDidLoad() {
  tessivo::styleLabel(titleLabel_, VLTextStyleEnum::headlineH1, VLColorStyleEnum::black100);
  tessivo::styleLabel(detalilLabel_, VLTextStyleEnum::bodyLRegular, VLColorStyleEnum::black60);
  const Texts keys = textsFor(alertType);
  // An empty key skips the lookup, so the result stays empty and selects the one-button layout.
  const QString no = keys.no.isEmpty() ? QString() : tessivo::localized(keys.no);
  if (titleLabel_) titleLabel_->setText(tessivo::localized(keys.title));
  if (detalilLabel_) detalilLabel_->setText(tessivo::localized(keys.detail));
  tessivo::setButtonImage(yesButton_, twoOptionButtonImage(tessivo::localized(keys.yes), true));
  // Tests the localised text, so a key that translates to nothing also gives one button.
  if (no.isEmpty()) {
    // One button, 110 wide, centred: equal room on both sides of it.
    if (noButton_) noButton_->hide();
    if (auto* row = view()->findChild<QHBoxLayout*>(QStringLiteral("buttonRow"))) {
      // Only the row lets go of the button; it remains a hidden child of the view.
      if (noButton_) row->removeWidget(noButton_);
      // Matches the stretch already at the end. In a row 432 wide, a button 110 wide gets (432 -
      // 110) / 2 = 161 on each side.
      row->insertStretch(0, 1);
    }
  } else {
    // Drawn without the highlight, which sets it apart from the first button.
    tessivo::setButtonImage(noButton_, twoOptionButtonImage(no, false));
  }
}

void VLTwoOptionAlert::yesAction() {
  if (yesCallback) {
    // Runs from a copy, so the callback may replace yesCallback or destroy this alert while it is
    // executing.
    const std::function<void()> callback = yesCallback;
    callback();
  }
}

void VLTwoOptionAlert::noAction() {
  // An unset callback makes the click do nothing; the alert does not close itself in either
  // handler.
  if (noCallback) {
    const std::function<void()> callback = noCallback;
    callback();
  }
}
