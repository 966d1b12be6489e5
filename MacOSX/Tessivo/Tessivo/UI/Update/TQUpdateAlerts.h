// The application's update questions: what the application delegate shows when the updater has
// found no update, a valid one, or could not check. Each runs a modal question dialog over the
// main window (none: the main screen) and returns when it is answered.
#pragma once

#include <QtCore/QString>

#include <functional>

class QWidget;
struct TQAppcastItem;

namespace tessivo {

// The running version: short version, ".", build number.
QString runningVersion();

// "no_update_alert" with "Tessivo" and `version`; one "close" button.
void showNoUpdateAlert(QWidget* mainView, const QString& version = runningVersion());

// "new_update_alert" with "Tessivo" and the item's version; "update" opens the update window over
// `mainView` through `openUpdateWindow` (default: the update window controller); with no main
// view (signed out, or the main window closed meanwhile), over the main screen. "close" only
// closes.
using OpenUpdateWindow = std::function<void(QWidget* mainView, const TQAppcastItem& item)>;
void showUpdateAlert(const TQAppcastItem& item, QWidget* mainView, OpenUpdateWindow openUpdateWindow = {});

// A check the user asked for that could not run: the key's text and one "close" button.
void showUpdateCheckFailedAlert(QWidget* mainView, const QString& errorKey);

}  // namespace tessivo
