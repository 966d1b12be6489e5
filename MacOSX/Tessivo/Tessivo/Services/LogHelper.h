// Set-up of the application log and of the extraction library's log, in one folder.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

class LogHelper {
public:
  struct Files {
    QString folder;      // $XDG_STATE_HOME/Tessivo/logs
    QString appLog;      // <folder>/<yyyy-MM-dd HH-mm>.log
    QString engineLog;   // <folder>/<yyyy-MM-dd HH-mm>_ue.log
  };

  // Once per process: both logs named by the current minute. Later calls do nothing.
  static void logRegister();

  // The set-up for the minute of `now`: a console and a file destination for the application log
  // (appending, so set-ups within one minute share the file) and the extraction library's log.
  static Files setUp(const QDateTime& now);
  // The log folder and file names for the minute of `now`.
  static Files filesFor(const QDateTime& now);
};
