// Alert content: a styled message (h1 and h2 passages) and one "retry" button.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QPushButton>

#include <functional>
#include <optional>

#include "UI/Base/VLViewController.h"
#include "UI/Styles/VLAttributedText.h"

class VLCameraSetupRetryAlert : public VLViewController {
  Q_OBJECT

 public:
  explicit VLCameraSetupRetryAlert(QObject* parent = nullptr);
  ~VLCameraSetupRetryAlert() override;

  std::function<void()> retryCallback;
  // The message, possibly with h1 and h2 passages.
  std::optional<QString> textContent;

  // Draws the button and shows the styled message; nothing while the text is unset or the view
  // is not loaded.
  void updateContent();
  // The message as styled: body "bodyLRegular" in "Black / 60", h1 "headlineH1" and h2
  // "bodyLSemibold" in "Black / 100".
  static tessivo::AttributedString styledText(const QString& text);

  VLAttributedLabel* textLabel() const { return textLabel_; }
  QPushButton* retryButton() const { return retryButton_; }

 public slots:
  void retryAction();

 protected:
  void viewDidLoad() override;

 private:
  friend class VLCameraSetupRetryAlertLayout;
  QPointer<VLAttributedLabel> textLabel_;
  QPointer<QPushButton> retryButton_;
};
