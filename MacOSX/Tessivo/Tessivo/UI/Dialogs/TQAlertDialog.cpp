// The modal question dialog: its layout, content, placement and modal run.
#include "UI/Dialogs/TQAlertDialog.h"

#include <QtGui/QScreen>
#include <QtWidgets/QPushButton>

#include "Helpers/VLFonts.h"
#include "Services/Localization.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLWindow.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// The buttons at the face's natural size, so that it is not scaled.
constexpr QSize kAlertDialogButtonSize(242, 48);
// The width is the sum of margin, button, gap, button and margin: 564. The left button spans 32 to
// 274 and the right one starts at 564 - 32 - 242 = 290, which leaves the gap of 16.
constexpr QSize kAlertDialogSize(32 + 242 + 16 + 242 + 32, 300);

QColor alertDialogColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

}  // namespace

// The dialog's window layout: a card with the dialog title bar, the message and two buttons.
class TQAlertDialogLayout {
 public:
  // Builds the window without a parent and hands it to the caller. As a friend of the dialog it
  // can fill the private view pointers, which awakeFromNib and configure use later.
  static QWidget* make(QObject* owner) {
    auto* window = new VLWindow();
    window->setFixedSize(kAlertDialogSize);
    auto* card = new VLView();
    window->setContentView(card);
    auto* titleBar = new TQTitleBarView(card, true);
    titleBar->setObjectName(QStringLiteral("headerTitleBarView"));
    titleBar->setGeometry(0, 0, kAlertDialogSize.width(), 40);
    auto* text = new VLAttributedLabel(card);
    text->setObjectName(QStringLiteral("textView"));
    text->setGeometry(32, 64, kAlertDialogSize.width() - 64, 140);
    // 300 - 24 - 48 = 228. The message ends at 64 + 140 = 204, so 24 points stay free between it
    // and the buttons.
    const int buttonY = kAlertDialogSize.height() - 24 - kAlertDialogButtonSize.height();
    QPushButton* right = tessivo::makeImageButton(card, kAlertDialogButtonSize);
    right->setObjectName(QStringLiteral("rightButton"));
    right->move(kAlertDialogSize.width() - 32 - kAlertDialogButtonSize.width(), buttonY);
    QPushButton* left = tessivo::makeImageButton(card, kAlertDialogButtonSize);
    left->setObjectName(QStringLiteral("leftButton"));
    left->move(32, buttonY);
    // For an owner of another class the window is still built, but its buttons lead nowhere.
    if (auto* dialog = qobject_cast<TQAlertDialog*>(owner)) {
      dialog->headerTitleBarView_ = titleBar;
      dialog->textView_ = text;
      dialog->rightButton_ = right;
      dialog->leftButton_ = left;
      QObject::connect(right, &QPushButton::clicked, dialog, &TQAlertDialog::rightButtonAction);
      QObject::connect(left, &QPushButton::clicked, dialog, &TQAlertDialog::leftButtonAction);
    }
    return window;
  }
};

namespace {
// Registered by name while static objects are set up, so the layout is reached through the
// registry and not by a direct call.
const tessivo::NibRegistration gTQAlertDialogLayout(QStringLiteral("TQAlertDialog"), &TQAlertDialogLayout::make);
}

// The title bar's presses and drags, for a dialog that may be gone.
class TQAlertDialog::TitleBarDelegate final : public TQTitleBarViewDelegate {
 public:
  explicit TitleBarDelegate(TQAlertDialog* dialog) : dialog_(dialog) {}
  // The title bar's close button counts as the right button, including its callback.
  void closeClicked() override {
    if (dialog_) dialog_->rightButtonAction();
  }
  void minimizeClicked() override {}
  void needMoveWindowTo(QPoint origin) override {
    if (dialog_ && dialog_->window()) dialog_->window()->move(origin);
  }

 private:
  QPointer<TQAlertDialog> dialog_;
};

TQAlertDialog::TQAlertDialog(QObject* parent) : VLWindowController(QString(), parent) {}

TQAlertDialog::~TQAlertDialog() = default;

void TQAlertDialog::awakeFromNib() {
  VLWindowController::awakeFromNib();
  // Clear around the card's rounded corners.
  window()->setAttribute(Qt::WA_TranslucentBackground);
  // The dialog holds the owning pointer in a member, so the delegate lives at least as long as the
  // dialog. The QPointer inside it covers the case that someone keeps it longer.
  titleBarDelegate_ = std::make_shared<TitleBarDelegate>(this);
  if (headerTitleBarView_) headerTitleBarView_->setDelegate(titleBarDelegate_);
  // Closed by the window manager or Escape: the right button's answer, which is the one that
  // changes nothing.
  tessivo::setCloseAnswer(window(), [self = QPointer<TQAlertDialog>(this)] {
    if (self) self->rightButtonAction();
  });
}

// A font that cannot be found is left unset and the message is still built. The subHeader style
// sets only the line spacing, neither font nor colour.
tessivo::AttributedString TQAlertDialog::styledMessage(const QString& localizedText) {
  tessivo::TextStyle base;
  if (auto font = tessivo::fontWithName(QStringLiteral("Nunito Sans Regular"), 16)) {
    base.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  }
  base.format.setForeground(alertDialogColor(VLColorStyleEnum::black100, Qt::black));
  tessivo::TextStyle header;
  if (auto font = tessivo::fontWithName(QStringLiteral("Roboto-Bold"), 24)) {
    header.format.setFont(*font, QTextCharFormat::FontPropertiesAll);
  }
  header.lineSpacing = 12;
  tessivo::TextStyle subHeader;
  subHeader.lineSpacing = 12;
  return tessivo::AttributedString::fromMarkup(
      localizedText, base, {{QStringLiteral("header"), header}, {QStringLiteral("subHeader"), subHeader}});
}

namespace {

void styleAlertDialogButton(QPushButton* button, const TQAlertDialog::ButtonStyle& style) {
  tessivo::setDialogButtonImage(button, style.buttonType == TQAlertDialog::ButtonType::green, style.title);
}

}  // namespace

void TQAlertDialog::configure(const std::optional<QString>& title, const QString& text, ButtonStylePtr leftButton,
                              ButtonStylePtr rightButton) {
  // Called for its effect: the window's layout must be loaded, or the view pointers below are
  // still null and nothing would be filled in.
  window();
  // Kept beyond this call because the button actions pass these styles to finish(), which runs
  // their callbacks.
  leftButtonStyle_ = std::move(leftButton);
  rightButtonStyle_ = std::move(rightButton);
  if (rightButton_) {
    if (rightButtonStyle_) styleAlertDialogButton(rightButton_, *rightButtonStyle_);
    rightButton_->setVisible(rightButtonStyle_ != nullptr);
  }
  if (leftButton_) {
    if (leftButtonStyle_) styleAlertDialogButton(leftButton_, *leftButtonStyle_);
    // Hiding the left button moves nothing: the right one keeps its place.
    leftButton_->setVisible(leftButtonStyle_ != nullptr);
  }
  if (headerTitleBarView_) headerTitleBarView_->setTitle(title);
  // The lookup comes before the markup is read, so a translation can carry its own header and
  // subHeader elements.
  if (textView_) textView_->setAttributedStringValue(styledMessage(tessivo::localized(text)));
}

void TQAlertDialog::show(QWidget* parent, const std::optional<QString>& title, const QString& text,
                         ButtonStylePtr leftButton, ButtonStylePtr rightButton) {
  // The right style is required because the title bar's close button, Escape and a close by the
  // window manager all answer with it.
  if (!rightButton) return;
  // Lives on the stack: the modal run below blocks, so the dialog exists until a button has been
  // handled and is destroyed on return.
  TQAlertDialog dialog;
  QWidget* window = dialog.window();
  if (!window) return;
  dialog.configure(title, text, std::move(leftButton), std::move(rightButton));

  QWidget* parentWindow = parent ? parent->window() : nullptr;
  std::optional<QRect> parentFrame;
  QScreen* screen = tessivo::placement::mainScreen();
  if (parentWindow) {
    parentFrame = parentWindow->frameGeometry();
    // The screen is the one under the centre of the parent's frame, so a parent that spans two
    // screens gets the dialog on the one holding its middle.
    screen = tessivo::placement::screenAt(parentFrame->center());
  }
  if (!screen) return;  // nowhere to show it
  window->move(tessivo::placement::alertDialogPosition(parentFrame, screen->geometry(), window->size()));
  tessivo::runModalForWindow(window);
}

void TQAlertDialog::finish(const ButtonStylePtr& style) {
  // The style may be replaced or released by its own callback: keep it for the call.
  const ButtonStylePtr keep = style;
  // The modal loop ends before the callback runs, so a callback can open another dialog without
  // this one still being modal. The run in show() returns only after this function has. A style
  // without a callback just closes the dialog.
  tessivo::abortModalForWindow(window());
  close();
  if (keep && keep->callback) keep->callback();
}

void TQAlertDialog::leftButtonAction() {
  finish(leftButtonStyle_);
}

// Reached by a click, by the title bar's close button and by the window's close answer. Without a
// right style it only ends the loop and closes.
void TQAlertDialog::rightButtonAction() {
  finish(rightButtonStyle_);
}
