// The modal question dialog: an optional title in a dialog title bar, a styled message and one or
// two image buttons. A button ends the modal loop, closes the dialog, then runs its callback, all
// before show() returns.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>
#include <optional>

#include "UI/Base/VLWindowController.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Styles/VLAttributedText.h"

class TQAlertDialog : public VLWindowController {
  Q_OBJECT

 public:
  enum class ButtonType { green = 0, black = 1 };

  // What a button shows (its title is a localisation key) and does.
  class ButtonStyle {
   public:
    ButtonStyle(ButtonType buttonType, QString title, std::function<void()> callback = {})
        : buttonType(buttonType), title(std::move(title)), callback(std::move(callback)) {}
    const ButtonType buttonType;
    const QString title;
    const std::function<void()> callback;
  };
  using ButtonStylePtr = std::shared_ptr<const ButtonStyle>;

  // Makes, fills, places and runs a dialog in the application's modal loop; returns after it is
  // closed. `parent`: a widget whose window the dialog is placed over (a controller's view); none
  // places it on the main screen. `title` is shown as it stands; `text` goes through the
  // localisation lookup and its header/subHeader elements are styled. A null right style shows
  // nothing and returns at once.
  static void show(QWidget* parent, const std::optional<QString>& title, const QString& text,
                   ButtonStylePtr leftButton, ButtonStylePtr rightButton);

  explicit TQAlertDialog(QObject* parent = nullptr);
  ~TQAlertDialog() override;

  // Stores the styles, styles the buttons (no left style hides the left button), sets the title
  // bar's title and the message.
  void configure(const std::optional<QString>& title, const QString& text, ButtonStylePtr leftButton,
                 ButtonStylePtr rightButton);

  // The message as styled: "Nunito Sans Regular" 16 in "Black / 100"; header passages
  // "Roboto-Bold" 24 with a line spacing of 12, subHeader passages a line spacing of 12.
  static tessivo::AttributedString styledMessage(const QString& localizedText);

  TQTitleBarView* headerTitleBarView() const { return headerTitleBarView_; }
  VLAttributedLabel* textView() const { return textView_; }
  QPushButton* leftButton() const { return leftButton_; }
  QPushButton* rightButton() const { return rightButton_; }
  const ButtonStylePtr& leftButtonStyle() const { return leftButtonStyle_; }
  const ButtonStylePtr& rightButtonStyle() const { return rightButtonStyle_; }

 public slots:
  void leftButtonAction();
  void rightButtonAction();

 protected:
  void awakeFromNib() override;

 private:
  class TitleBarDelegate;
  friend class TQAlertDialogLayout;
  void finish(const ButtonStylePtr& style);

  QPointer<TQTitleBarView> headerTitleBarView_;
  QPointer<VLAttributedLabel> textView_;
  QPointer<QPushButton> rightButton_;
  QPointer<QPushButton> leftButton_;
  ButtonStylePtr leftButtonStyle_;
  ButtonStylePtr rightButtonStyle_;
  std::shared_ptr<TitleBarDelegate> titleBarDelegate_;
};
