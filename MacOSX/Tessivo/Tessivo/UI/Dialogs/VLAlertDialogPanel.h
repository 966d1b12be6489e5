// The modal alert frame: a white card with a red close button and a camera-issue icon around any
// content controller, faded in beside the main screen's centre and run in the application's modal
// loop. The content supplies the message and its own buttons and calls dismiss().
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>
#include <optional>

#include "UI/Base/VLFloatingWindowController.h"
#include "UI/Base/VLView.h"

class VLWindowDelegate;
class VLViewController;

class VLAlertDialogPanel : public VLFloatingWindowController {
  Q_OBJECT

 public:
  // Layout of the content: 0 the card's own layout, 1 icon centred above the content, 2 no
  // icon. Other values behave as 0.
  enum class Style : quint8 { standard = 0, centeredIcon = 1, noIcon = 2 };

  // The card's insets: the stand-ins of its layout constraints.
  struct Insets {
    int alertTop = 0;
    int alertLeft = 0;
    int alertRight = 0;
    int iconTop = 0;
    std::optional<int> iconLeft;  // none: the icon is centred on the content instead
    bool iconHidden = false;
    bool operator==(const Insets&) const = default;
  };
  static Insets standardInsets();

  explicit VLAlertDialogPanel(QObject* parent = nullptr);
  ~VLAlertDialogPanel() override;

  // Hosts `viewController`'s view (filling the content area), lays the card out by `style`, places
  // and fades the panel in, and runs the modal loop; returns when it ends. `onClose` runs after
  // the close button has taken the panel down. A null controller shows nothing.
  void showModal(std::shared_ptr<VLViewController> viewController, quint8 style, std::function<void()> onClose);
  // Ends the modal loop, hides the window at once, takes the hosted view out of the card and
  // releases the controller. Runs no callback.
  void dismiss();

  VLView* contentView() const { return contentView_; }
  VLView* alertView() const { return alertView_; }
  QPushButton* closeButton() const { return closeButton_; }
  QLabel* alertImageView() const { return alertImageView_; }
  const Insets& insets() const { return insets_; }
  const std::shared_ptr<VLViewController>& viewController() const { return viewController_; }

 public slots:
  // The close button: dismiss(), then the close callback.
  void closeAction();

 protected:
  void awakeFromNib() override;

 private:
  friend class VLAlertDialogPanelLayout;
  void setUpAppearance();
  void applyInsets();

  QPointer<VLView> contentView_;
  QPointer<VLView> alertView_;
  QPointer<QPushButton> closeButton_;
  QPointer<QLabel> alertImageView_;
  Insets insets_ = standardInsets();
  std::shared_ptr<VLViewController> viewController_;
  std::function<void()> closeCallback_;
  std::shared_ptr<VLWindowDelegate> mover_;
};
