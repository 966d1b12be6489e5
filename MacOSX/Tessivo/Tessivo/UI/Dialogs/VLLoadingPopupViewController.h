// Popup content: the loading indicator with a one-line message.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>

#include <optional>

#include "UI/Base/VLViewController.h"
#include "UI/Controls/VLLoadingView.h"

class VLLoadingPopupViewController : public VLViewController {
  Q_OBJECT

 public:
  explicit VLLoadingPopupViewController(QObject* parent = nullptr);
  ~VLLoadingPopupViewController() override;

  const std::optional<QString>& message() const { return message_; }
  // Shown at once when the view exists; an unset message shows an empty label.
  void setMessage(std::optional<QString> message);

  VLLoadingView* loadingView() const { return loadingView_; }
  QLabel* label() const { return label_; }

 protected:
  void viewDidLoad() override;

 private:
  friend class VLLoadingPopupLayout;
  QPointer<VLLoadingView> loadingView_;
  QPointer<QLabel> label_;
  std::optional<QString> message_;
};
