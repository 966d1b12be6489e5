// The typed settings file: one JSON object whose entries carry their kind, written whole under a
// lock file so that two processes can change different entries at once.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace tessivo {

// A stored value. Numbers keep their kind (an int 20 is not the double 20.0 on disk) but read
// across kinds wherever the requested kind holds the value exactly.
using SettingValue = std::variant<QString, bool, QByteArray, qint64, float, double>;

// A present value of kind T, built in place (moving variants of Qt types through temporaries
// trips GCC's uninitialised-use analysis).
template <typename T, typename... Args>
std::optional<SettingValue> settingOf(Args&&... args) {
  return std::optional<SettingValue>(std::in_place, std::in_place_type<T>, std::forward<Args>(args)...);
}

class SettingsFile {
public:
  // Files larger than this are not read.
  static constexpr qint64 kMaxBytes = 1024 * 1024;

  explicit SettingsFile(QString path);

  // How long a write waits for the lock file of another writer; 10 s unless set.
  static void setLockWait(std::chrono::milliseconds wait);
  // Tests: runs after a waiting writer judged a lock unusable and before it moves that lock.
  static void setLockTakeoverSeam(std::function<void()> seam);

  // $XDG_CONFIG_HOME/Tessivo/settings.json (XDG_CONFIG_HOME defaulting to ~/.config).
  static QString defaultPath();

  const QString& path() const { return path_; }

  // The entry, or none when the file or entry is missing or cannot be read. A file that does not
  // parse or is too large is moved aside once, with one log line.
  std::optional<SettingValue> value(const QString& name) const;
  // Sets (or, with none, removes) the entry and has the file on disk before returning. False when
  // the file cannot be locked or written; the previous file then stays as it was. A lock file
  // that names no live writer of this host (unreadable, a folder, another host's) is replaced
  // once the wait for it ran out, unless it changed within the last seconds (then the wait starts
  // again, a few times at most); a file that would grow beyond 1 MiB when written back, with
  // or without this entry, is moved aside like a damaged one and the entry stored alone.
  bool setValue(const QString& name, const std::optional<SettingValue>& value) const;

private:
  QString path_;
};

// Conversions of a stored value into the kind a reader asks for; none when the value is of
// another kind or the requested kind cannot hold it exactly.
std::optional<QString> settingAsText(const SettingValue& value);
std::optional<bool> settingAsBool(const SettingValue& value);
std::optional<QByteArray> settingAsBytes(const SettingValue& value);
std::optional<qint64> settingAsInt(const SettingValue& value);
std::optional<float> settingAsFloat(const SettingValue& value);
std::optional<double> settingAsDouble(const SettingValue& value);

}  // namespace tessivo
