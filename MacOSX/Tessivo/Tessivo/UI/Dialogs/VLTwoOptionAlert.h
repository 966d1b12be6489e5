// Alert content: a title, a detail text and one or two buttons, for one of three alert types.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <functional>
#include <optional>
#include <variant>

#include "UI/Base/VLViewController.h"

class VLTwoOptionAlert : public VLViewController {
  Q_OBJECT

 public:
  // Texts given by the caller (localisation keys or texts).
  struct Alert {
    QString title;
    QString content;
    QString leftButton;
    std::optional<QString> rightButton;  // none: one centred button
  };
  struct CannotInitializeCamera {};
  struct Install {};
  using AlertType = std::variant<Alert, CannotInitializeCamera, Install>;

  // The keys of a type: title, detail, first button, second button (empty: none).
  struct Texts {
    QString title;
    QString detail;
    QString yes;
    QString no;
  };
  static Texts textsFor(const AlertType& type);

  explicit VLTwoOptionAlert(QObject* parent = nullptr);
  ~VLTwoOptionAlert() override;

  // Set before the view loads.
  AlertType alertType = CannotInitializeCamera{};
  std::function<void()> yesCallback;
  std::function<void()> noCallback;

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* detalilLabel() const { return detalilLabel_; }
  QPushButton* yesButton() const { return yesButton_; }
  QPushButton* noButton() const { return noButton_; }

  static constexpr int kButtonWidth = 110;
  static constexpr int kButtonHeight = 48;

 public slots:
  void yesAction();
  void noAction();

 protected:
  void viewDidLoad() override;

 private:
  friend class VLTwoOptionAlertLayout;
  QPointer<QLabel> titleLabel_;
  QPointer<QLabel> detalilLabel_;
  QPointer<QPushButton> yesButton_;
  QPointer<QPushButton> noButton_;
};
