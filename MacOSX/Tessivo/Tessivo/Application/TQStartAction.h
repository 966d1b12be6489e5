// What the launch arguments ask of a start: the "--mode" action, and the arguments as the log may
// show them.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace tessivo {

enum class TQStartAction { none, installNotice, updateNotice, benchmarkOnly };

// The first "--mode" that has a following argument decides: 1 the update notice, 2 the benchmark
// only, 0 and below the installation notice; any other number, or a text that is no base-10
// integer, nothing. A "--mode" that is the last argument is skipped.
TQStartAction startActionFromArguments(const QStringList& arguments);

// ["a", "b"]: each argument in double quotes; a URL loses its query and fragment (sign-in
// redirects carry codes in them).
QString argumentsForLog(const QStringList& arguments);

// The notice of an install or update start, run modally; other actions show nothing.
void showStartNotice(TQStartAction action);
// "Another copy of Tessivo is already running.", run modally.
void showAnotherCopyRunning();

}  // namespace tessivo
