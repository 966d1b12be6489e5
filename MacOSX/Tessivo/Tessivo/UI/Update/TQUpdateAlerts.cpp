// The update questions on the modal question dialog.
#include "UI/Update/TQUpdateAlerts.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

#include "Services/Localization.h"
#include "Services/QBaseService.h"
#include "Services/TQAppcast.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Update/TQDAUWindowController.h"

namespace tessivo {
namespace {

// Builds three update questions, each handed to the shared alert dialog with the main view as its
// parent and the same title. Two of them pass nullptr where the update question passes its green
// button, so they offer a "close" button alone. Pressing the green button leads through a stored
// function to the update window.
constexpr char kUpdateAlertsProduct[] = "Tessivo";

std::shared_ptr<const TQAlertDialog::ButtonStyle> updateAlertCloseButton() {
  // No action is attached, unlike the "update" button, which carries one as its third argument.
  return std::make_shared<const TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black, QStringLiteral("close"));
}

}  // namespace

QString runningVersion() { return QBaseService::applicationVersion(); }

void showNoUpdateAlert(QWidget* mainView, const QString& version) {
  TQAlertDialog::show(mainView, localized(QStringLiteral("update_window_title")),
                      localized(QStringLiteral("no_update_alert"), {QString::fromLatin1(kUpdateAlertsProduct), version}),
                      nullptr, updateAlertCloseButton());
}

void showUpdateAlert(const TQAppcastItem& item, QWidget* mainView, OpenUpdateWindow openUpdateWindow) {
  // The default goes in before the button's closure takes the function over, because calling an
  // empty std::function throws.
  if (!openUpdateWindow) {
    openUpdateWindow = [](QWidget* view, const TQAppcastItem& update) { TQDAUWindowController::show(view, update); };
  }
  // The main window may close while the question waits: the window then goes over the screen.
  auto update = std::make_shared<const TQAlertDialog::ButtonStyle>(
      TQAlertDialog::ButtonType::green, QStringLiteral("update"),
      [view = QPointer<QWidget>(mainView), item, open = std::move(openUpdateWindow)] {
        // An item whose package address is invalid, for instance an empty QUrl, opens no window.
        if (item.fileURL.isValid()) open(view.data(), item);
      });
  TQAlertDialog::show(
      mainView, localized(QStringLiteral("update_window_title")),
      localized(QStringLiteral("new_update_alert"), {QString::fromLatin1(kUpdateAlertsProduct), item.fullVersion()}),
      std::move(update), updateAlertCloseButton());
}

void showUpdateCheckFailedAlert(QWidget* mainView, const QString& errorKey) {
  // `errorKey` is a localization key, not finished text, and is looked up here.
  TQAlertDialog::show(mainView, localized(QStringLiteral("update_window_title")), localized(errorKey), nullptr,
                      updateAlertCloseButton());
}

}  // namespace tessivo
