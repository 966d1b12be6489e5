/*
 * Turns the launch arguments into a start action and into a text for the log, and shows the
 * dialogs a start may need. The action startActionFromArguments finds is of the kind
 * showStartNotice takes, which returns at once for the two values that have no notice. The
 * functions share no state, so they depend on no order of calls.
 */
#include "Application/TQStartAction.h"

#include <QtCore/QUrl>
#include <QtWidgets/QMessageBox>

#include <memory>

#include "Services/Localization.h"
#include "Services/QBaseService.h"
#include "UI/Dialogs/TQAlertDialog.h"

namespace tessivo {

TQStartAction startActionFromArguments(const QStringList& arguments) {
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != QLatin1String("--mode")) continue;
    bool ok = false;
    const qlonglong value = arguments[i + 1].toLongLong(&ok, 10);
    // A number too large for 64 bits clears ok just as a word does, so both end here. Among
    // readable values, "--mode 2" gives benchmarkOnly, "--mode -3" installNotice and "--mode 7"
    // none.
    if (!ok) return TQStartAction::none;
    if (value <= 0) return TQStartAction::installNotice;
    if (value == 1) return TQStartAction::updateNotice;
    if (value == 2) return TQStartAction::benchmarkOnly;
    return TQStartAction::none;
  }
  return TQStartAction::none;
}

QString argumentsForLog(const QStringList& arguments) {
  QStringList quoted;
  quoted.reserve(arguments.size());
  for (const QString& argument : arguments) {
    QString shown = argument;
    const QUrl url(argument, QUrl::StrictMode);
    // A plain path or option has no scheme and is kept letter for letter, while app:done?code=5 is
    // shown as app:done.
    if (url.isValid() && !url.scheme().isEmpty() && argument.contains(QLatin1Char(':')) &&
        (url.hasQuery() || url.hasFragment())) {
      shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    }
    quoted.push_back(QLatin1Char('"') + shown + QLatin1Char('"'));
  }
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void showStartNotice(TQStartAction action) {
  if (action != TQStartAction::installNotice && action != TQStartAction::updateNotice) return;
  // Past the check above only the two notices are left, so whatever is not installNotice is
  // updateNotice.
  const QString key = action == TQStartAction::installNotice ? QStringLiteral("install_success")
                                                             : QStringLiteral("update_success");
  const QString version = QBaseService::applicationVersion();
  TQAlertDialog::show(nullptr, localized(QStringLiteral("update_window_title")),
                      localized(key, {QStringLiteral("Tessivo"), version}), nullptr,
                      std::make_shared<const TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green,
                                                                         QStringLiteral("got_it")));
}

void showAnotherCopyRunning() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Tessivo"),
                  localized(QStringLiteral("another_copy_running"), {QStringLiteral("Tessivo")}), QMessageBox::Ok);
  box.exec();
}

}  // namespace tessivo
