// The quick start page of the main window: the language and camera pickers, the getting-started
// button, and the welcome dialog that greets a user on each appearance until they confirm it.
#pragma once

#include <QtCore/QPointer>

#include <memory>

#include "Helpers/Subscription.h"
#include "UI/Base/VLViewController.h"

class QLabel;
class QPushButton;
class TQMainViewController;
class VLPopUpButton;

class TQQuickStartViewController : public VLViewController {
  Q_OBJECT

 public:
  // `mainViewController` feeds the camera list and takes the camera picks; held weakly. Without
  // one the camera list stays empty and picks are ignored.
  explicit TQQuickStartViewController(TQMainViewController* mainViewController = nullptr, QObject* parent = nullptr);
  ~TQQuickStartViewController() override;

  // Set by the layout.
  QPointer<QLabel> languageLabel;
  QPointer<VLPopUpButton> languagePopupButton;
  QPointer<QLabel> cameraLabel;
  QPointer<VLPopUpButton> cameraPopupButton;
  // Shown while no loopback device lets other programs see the camera.
  QPointer<QLabel> loopbackNoticeLabel;
  QPointer<QPushButton> showLetStartButton;

  // The pickers' actions and the getting-started button's.
  void languageDidChange();
  void cameraDidChange();
  void showLetStartAction();

 protected:
  void viewDidLoad() override;
  void viewDidAppear() override;

 private:
  // The modal welcome dialog; its button (and its title bar's close) stores "letStart" true.
  void showLetStart();

  QPointer<TQMainViewController> mainViewController_;
  tessivo::SubscriptionBag disposeBag_;
};
