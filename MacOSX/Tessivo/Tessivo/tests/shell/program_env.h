// The application program as the process tests start it: a private home whose folders stand for
// every per-user folder (runtime included), no session bus, Qt's offscreen platform.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

// The tests' own copy of the program, which has the seams the process tests drive.
inline QString programUnderTestPath() { return QStringLiteral(TESSIVO_BINARY_DIR "/test-seams/bin/Tessivo"); }
// The program as it is installed, without them.
inline QString installedProgramPath() { return QStringLiteral(TESSIVO_BINARY_DIR "/bin/Tessivo"); }

// `home` is made owner-only, as the checked runtime folder must be.
inline QProcessEnvironment privateProgramEnvironment(const QString& home) {
  QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_STATE_HOME", home + "/.local/state");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The assistant, should one start, starts no application.
  env.insert("TESSIVO_APP_PATH", home + "/no-app");
  return env;
}
