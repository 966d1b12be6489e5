// A private set of XDG folders and HOME for one test, restored afterwards.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <map>
#include <optional>
#include <string>

// Points HOME and three XDG folders into a fresh temporary folder while the object lives, with
// path helpers for what the store puts there. The constructor saves eight variables before it
// overwrites four; the others are saved so that a test may change them and still have them
// restored. The destructor body puts values back, or unsets what was unset, before dir_ is
// destroyed and removes the folder. Copying is deleted because two owners would both restore and
// delete.
class ScopedHome {
public:
  ScopedHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "TESSIVO_DEPLOYMENT_FILE"}) {
      saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    const QString home = dir_.path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_STATE_HOME", (home + "/.local/state").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
  }
  ~ScopedHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name.c_str(), *value);
      } else {
        qunsetenv(name.c_str());
      }
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  QString path() const { return dir_.path(); }
  QString settingsPath() const { return dir_.path() + "/.config/Tessivo/settings.json"; }
  QString logFolder() const { return dir_.path() + "/.local/state/Tessivo/logs"; }

private:
  QTemporaryDir dir_;
  std::map<std::string, std::optional<QByteArray>> saved_;
};
