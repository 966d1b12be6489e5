// The floating popup: any content controller's view in a small borderless card, in the main
// screen's lower-right corner or centred on a point, faded in and out, optionally dismissed after
// a delay and optionally run in the application's modal loop.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QPointer>

#include <limits>
#include <optional>

#include "UI/Base/VLFloatingWindowController.h"
#include "UI/Base/VLView.h"

class VLViewController;

class VLNotificationWindowController : public VLFloatingWindowController {
  Q_OBJECT

 public:
  explicit VLNotificationWindowController(QObject* parent = nullptr);
  // Writes "Dismiss VLNotificationWindowController" to the application log.
  ~VLNotificationWindowController() override;

  // Hosts the controller's view in the card and fades the popup in: at `at` (global coordinates;
  // the card centred on it) or, with none, in the main screen's lower-right corner. A finite
  // `dismissAfter` (seconds) dismisses it once after that time, infinity never; a delayed
  // dismissal is dropped with the controller. `modal` returns only when the popup is dismissed.
  void show(VLViewController* viewController, std::optional<QPoint> at = std::nullopt, bool modal = false,
            double dismissAfter = std::numeric_limits<double>::infinity());
  // Fades out and hides the window at the end; a modal popup also ends its loop and hides at once.
  void dismiss();

  VLView* contentView() const { return contentView_; }
  bool modalMode() const { return modalMode_; }

 protected:
  void awakeFromNib() override;

 private:
  friend class VLNotificationWindowLayout;
  QPointer<VLView> contentView_;
  bool modalMode_ = false;
};
