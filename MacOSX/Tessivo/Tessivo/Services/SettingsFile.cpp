// The settings file: {"name": {"kind": "int", "value": 20}, ...}. Reads go to the disk every
// time (no copy is kept); writes read, change and replace the file under a lock file.
#include "Services/SettingsFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>

#include <QtCore/QSysInfo>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Helpers/OutsideFile.h"
#include "Services/ApplicationLog.h"

namespace tessivo {
namespace {

std::atomic<std::int64_t> settingsLockWaitMs{10000};

enum class SettingsFileState { missing, readable, corrupt };

struct SettingsFileContent {
  SettingsFileState state = SettingsFileState::missing;
  QJsonObject entries;
  QString problem;
};

SettingsFileContent readSettingsFile(const QString& path) {
  SettingsFileContent content;
  const OutsideFileRead file = readOutsideFile(path, SettingsFile::kMaxBytes);
  // Missing or unreadable is not damaged: an unreadable file is left where it is.
  if (file.state == OutsideFileRead::State::missing || file.state == OutsideFileRead::State::unreadable) return content;
  content.state = SettingsFileState::corrupt;
  if (file.state == OutsideFileRead::State::notRegular) {
    content.problem = QStringLiteral("is not a regular file");
    return content;
  }
  const QByteArray& bytes = file.bytes;
  if (bytes.size() > SettingsFile::kMaxBytes) {
    content.problem = QStringLiteral("is larger than 1 MiB");
    return content;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    content.problem = QStringLiteral("does not parse: ") + error.errorString();
    return content;
  }
  if (!doc.isObject()) {
    content.problem = QStringLiteral("holds no JSON object");
    return content;
  }
  content.state = SettingsFileState::readable;
  content.entries = doc.object();
  return content;
}

// Keeps a damaged file under a name of its own, so that no later write replaces what may still be
// recovered by hand.
void moveSettingsFileAside(const QString& path, const QString& problem) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString aside = path + QStringLiteral(".corrupt-") + stamp;
  for (int n = 1; QFileInfo::exists(aside) && n < 1000; ++n)
    aside = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
  // QDir renames whatever is there: a folder or FIFO in the file's place goes aside too.
  if (QDir().rename(path, aside)) {
    TQ_APPLOG(error, (QStringLiteral("The settings file ") + path + QLatin1Char(' ') + problem +
                      QStringLiteral("; moved aside to ") + aside)
                         .toStdString());
  } else {
    TQ_APPLOG(error,
              (QStringLiteral("The settings file ") + path + QLatin1Char(' ') + problem + QStringLiteral(" and cannot be moved aside"))
                  .toStdString());
  }
}

// A lock file as the waiting writer found it once its wait ran out.
struct LockFileLook {
  enum class Kind {
    gone,      // nothing there any more
    fresh,     // changed within the last seconds: a writer may be taking it right now
    liveHere,  // names a writer of this host
    unusable,  // no writer of this host can hold it: garbage, a folder, another host's
  };
  Kind kind = Kind::gone;
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  // Held open until the takeover is over: while it is, the file system cannot give the judged
  // file's inode number to a new lock file.
  int fd = -1;

  LockFileLook() = default;
  LockFileLook(const LockFileLook&) = delete;
  LockFileLook& operator=(const LockFileLook&) = delete;
  ~LockFileLook() {
    if (fd >= 0) ::close(fd);
  }
};

// QLockFile creates its file and only then writes the writer into it: a lock that changed this
// recently is never judged by its content.
constexpr std::int64_t kFreshLockMs = 5000;
// Rounds of waiting for the lock: a fresh lock found after a wait was taken during it (often by
// another waiter) and earns one more wait, up to this many in all.
constexpr int kLockRounds = 4;

std::mutex lockSeamMutex;
std::function<void()> lockTakeoverSeam;

bool isFresh(const struct stat& st) {
  const std::int64_t changedMs = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
  const std::int64_t age = QDateTime::currentMSecsSinceEpoch() - changedMs;
  // A time ahead of ours is as undecided as a recent one, unless it is far ahead (another clock).
  return age < kFreshLockMs && age > -kFreshLockMs;
}

// The writer a QLockFile content names ("pid\napplication\nhost\n..."), when it is of this host.
bool namesWriterOfThisHost(const QByteArray& content) {
  const QList<QByteArray> lines = content.split('\n');
  if (lines.size() < 3) return false;
  bool ok = false;
  const qint64 pid = lines.at(0).toLongLong(&ok);
  return ok && pid > 0 && QString::fromUtf8(lines.at(2)) == QSysInfo::machineHostName();
}

// Judges the one file the lock path names: opened once, its identity and age from that opening
// and its content read through it, so that what is judged is what a takeover may move.
void lookAtLockFile(const QString& lockPath, LockFileLook& look) {
  const QByteArray name = QFile::encodeName(lockPath);
  struct stat st {};
  QByteArray content;
  look.fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (look.fd >= 0) {
    if (::fstat(look.fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      char buffer[4096];
      ssize_t n = 0;
      while (content.size() < qsizetype{sizeof buffer} && (n = ::read(look.fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<qsizetype>(n));
    }
  } else if (errno == ENOENT || ::lstat(name.constData(), &st) != 0) {
    // A link or a file we may not open is judged by its entry alone.
    return;
  }
  look.device = st.st_dev;
  look.inode = st.st_ino;
  look.changed = st.st_mtim;
  if (isFresh(st)) {
    look.kind = LockFileLook::Kind::fresh;
  } else if (S_ISREG(st.st_mode) && namesWriterOfThisHost(content)) {
    look.kind = LockFileLook::Kind::liveHere;
  } else {
    look.kind = LockFileLook::Kind::unusable;
  }
}

// rename(2) that never replaces what is at `to`.
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link does not replace either (folders are not linked).
  if (::link(from.constData(), to.constData()) != 0) return false;
  ::unlink(from.constData());
  return true;
}

// Moves the judged lock out of the way. The path may have come to name another file since it was
// judged (another waiter took the lock over and a writer took it): what was moved is checked
// after the move and put back when it is not the judged one.
void takeOverLockFile(const QString& lockPath, const LockFileLook& judged) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  const QByteArray from = QFile::encodeName(lockPath);
  QString aside = lockPath + QStringLiteral(".broken-") + stamp;
  QByteArray to = QFile::encodeName(aside);
  for (int n = 1; !renameNoReplace(from, to); ++n) {
    if (errno != EEXIST || n >= 1000) return;
    aside = lockPath + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    to = QFile::encodeName(aside);
  }
  struct stat st {};
  if (::lstat(to.constData(), &st) != 0) return;
  // The time too: an entry judged without an open descriptor keeps no hold on its inode number.
  if (st.st_dev != judged.device || st.st_ino != judged.inode || st.st_mtim.tv_sec != judged.changed.tv_sec ||
      st.st_mtim.tv_nsec != judged.changed.tv_nsec) {
    // A writer's lock: its writer is in, and it goes back where that writer will remove it.
    if (renameNoReplace(to, from)) return;
    TQ_APPLOG(error, "The settings lock " + lockPath.toStdString() + " changed while it was replaced and cannot be put back from " +
                         aside.toStdString());
    return;
  }
  TQ_APPLOG(error, "The settings lock " + lockPath.toStdString() + " names no writer of this host; moved aside to " +
                       aside.toStdString());
  // A folder cannot be used again; a file is of no further use either.
  if (!S_ISDIR(st.st_mode)) ::unlink(to.constData());
}

// Takes the writers' lock. A lock that no writer of this host can hold (a folder, text QLockFile
// cannot read, another host's) would stop every write for good: after the wait it is moved aside
// and taken. One that names a writer of this host after a whole wait is that writer's.
bool lockSettingsFile(QLockFile& lock, const QString& lockPath) {
  for (int round = 0; round < kLockRounds; ++round) {
    if (lock.tryLock(static_cast<int>(settingsLockWaitMs.load()))) return true;
    LockFileLook look;
    lookAtLockFile(lockPath, look);
    switch (look.kind) {
      case LockFileLook::Kind::liveHere:
        return false;
      case LockFileLook::Kind::gone:
      case LockFileLook::Kind::fresh:
        continue;
      case LockFileLook::Kind::unusable:
        break;
    }
    {
      std::function<void()> seam;
      {
        const std::lock_guard guard(lockSeamMutex);
        seam = lockTakeoverSeam;
      }
      if (seam) seam();
    }
    takeOverLockFile(lockPath, look);
    if (lock.tryLock(0)) return true;
  }
  return false;
}

QByteArray settingsFileText(const QJsonObject& entries) { return QJsonDocument(entries).toJson(QJsonDocument::Indented); }

std::optional<SettingValue> decodeSetting(const QJsonValue& entry) {
  if (!entry.isObject()) return std::nullopt;
  const QJsonObject o = entry.toObject();
  const QString kind = o.value(QLatin1String("kind")).toString();
  const QJsonValue v = o.value(QLatin1String("value"));
  if (kind == QLatin1String("text") && v.isString()) return settingOf<QString>(v.toString());
  if (kind == QLatin1String("bool") && v.isBool()) return settingOf<bool>(v.toBool());
  if (kind == QLatin1String("bytes") && v.isString()) {
    auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return settingOf<QByteArray>(std::move(*decoded));
  }
  if (!v.isDouble()) return std::nullopt;
  if (kind == QLatin1String("int")) {
    // Qt keeps integers up to 64 bits exactly; a fraction or an out-of-range number is no int.
    const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
    if (static_cast<double>(i) != v.toDouble()) return std::nullopt;
    return settingOf<qint64>(i);
  }
  if (kind == QLatin1String("float")) {
    const double d = v.toDouble();
    if (static_cast<double>(static_cast<float>(d)) != d) return std::nullopt;
    return settingOf<float>(static_cast<float>(d));
  }
  if (kind == QLatin1String("double")) return settingOf<double>(v.toDouble());
  return std::nullopt;
}

std::optional<QJsonObject> encodeSetting(const SettingValue& value) {
  QJsonObject o;
  struct Encoder {
    QJsonObject& o;
    bool operator()(const QString& s) const { return put("text", s); }
    bool operator()(bool b) const { return put("bool", b); }
    bool operator()(const QByteArray& b) const { return put("bytes", QString::fromLatin1(b.toBase64())); }
    bool operator()(qint64 i) const { return put("int", i); }
    bool operator()(float f) const { return std::isfinite(f) && put("float", static_cast<double>(f)); }
    bool operator()(double d) const { return std::isfinite(d) && put("double", d); }
    bool put(const char* kind, const QJsonValue& v) const {
      o.insert(QLatin1String("kind"), QLatin1String(kind));
      o.insert(QLatin1String("value"), v);
      return true;
    }
  };
  if (!std::visit(Encoder{o}, value)) return std::nullopt;
  return o;
}

}  // namespace

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {}

void SettingsFile::setLockWait(std::chrono::milliseconds wait) { settingsLockWaitMs = wait.count(); }

void SettingsFile::setLockTakeoverSeam(std::function<void()> seam) {
  const std::lock_guard guard(lockSeamMutex);
  lockTakeoverSeam = std::move(seam);
}

QString SettingsFile::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!base.startsWith(QLatin1Char('/'))) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Tessivo/settings.json");
}

std::optional<SettingValue> SettingsFile::value(const QString& name) const {
  SettingsFileContent content = readSettingsFile(path_);
  if (content.state == SettingsFileState::corrupt) {
    // Moved aside under the writers' lock, after a second look: a writer may have replaced it.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    if (lockSettingsFile(lock, path_ + QStringLiteral(".lock"))) {
      content = readSettingsFile(path_);
      if (content.state == SettingsFileState::corrupt) moveSettingsFileAside(path_, content.problem);
    }
    return std::nullopt;
  }
  if (content.state != SettingsFileState::readable) return std::nullopt;
  const auto it = content.entries.constFind(name);
  if (it == content.entries.constEnd()) return std::nullopt;
  return decodeSetting(*it);
}

bool SettingsFile::setValue(const QString& name, const std::optional<SettingValue>& value) const {
  std::optional<QJsonObject> encoded;
  if (value) {
    encoded = encodeSetting(*value);
    if (!encoded) {
      TQ_APPLOG(error, "A setting that is no finite number is not stored: " + name.toStdString());
      return false;
    }
  }
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) {
    TQ_APPLOG(error, "Cannot create the settings folder " + folder.toStdString());
    return false;
  }
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lockSettingsFile(lock, path_ + QStringLiteral(".lock"))) {
    TQ_APPLOG(error, "Cannot lock the settings file " + path_.toStdString());
    return false;
  }
  SettingsFileContent content = readSettingsFile(path_);
  if (content.state == SettingsFileState::corrupt) {
    moveSettingsFileAside(path_, content.problem);
    content.entries = QJsonObject();
  }
  const bool fromFile = content.state == SettingsFileState::readable;
  const QJsonObject before = content.entries;
  if (encoded) {
    content.entries.insert(name, *encoded);
  } else {
    if (!content.entries.contains(name)) return true;
    content.entries.remove(name);
  }
  QByteArray bytes = settingsFileText(content.entries);
  if (bytes.size() > kMaxBytes && fromFile) {
    // The file fits but not with this entry, or not when written back (deep nesting): either way
    // every later write would fail too. It goes aside like a damaged file, unless the entry alone
    // is too large, which says nothing about the file.
    QJsonObject alone;
    if (encoded) alone.insert(name, *encoded);
    QByteArray aloneBytes = settingsFileText(alone);
    if (aloneBytes.size() <= kMaxBytes) {
      moveSettingsFileAside(path_, settingsFileText(before).size() > kMaxBytes
                                       ? QStringLiteral("would exceed 1 MiB when written back")
                                       : QStringLiteral("would exceed 1 MiB with ") + name);
      bytes = std::move(aloneBytes);
    }
  }
  if (bytes.size() > kMaxBytes) {
    TQ_APPLOG(error, "The settings file would exceed 1 MiB; " + name.toStdString() + " is not stored");
    return false;
  }
  QSaveFile out(path_);
  // QSaveFile syncs the new file before it takes the old one's place.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    TQ_APPLOG(error, "Cannot write the settings file " + path_.toStdString() + ": " + out.errorString().toStdString());
    return false;
  }
  return true;
}

std::optional<QString> settingAsText(const SettingValue& value) {
  if (const auto* s = std::get_if<QString>(&value)) return *s;
  return std::nullopt;
}

std::optional<QByteArray> settingAsBytes(const SettingValue& value) {
  if (const auto* b = std::get_if<QByteArray>(&value)) return *b;
  return std::nullopt;
}

namespace {

// The numeric value of a number kind as a long double, which holds every int64 and double exactly.
std::optional<long double> settingNumber(const SettingValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0L : 0.0L;
  if (const auto* i = std::get_if<qint64>(&value)) return static_cast<long double>(*i);
  if (const auto* f = std::get_if<float>(&value)) return static_cast<long double>(*f);
  if (const auto* d = std::get_if<double>(&value)) return static_cast<long double>(*d);
  return std::nullopt;
}

}  // namespace

std::optional<bool> settingAsBool(const SettingValue& value) {
  const auto n = settingNumber(value);
  if (!n || (*n != 0.0L && *n != 1.0L)) return std::nullopt;
  return *n == 1.0L;
}

std::optional<qint64> settingAsInt(const SettingValue& value) {
  if (const auto* i = std::get_if<qint64>(&value)) return *i;
  const auto n = settingNumber(value);
  // 2^63 itself is out of range; every double below it in magnitude converts without overflow.
  if (!n || std::trunc(*n) != *n || *n >= 9223372036854775808.0L || *n < -9223372036854775808.0L) return std::nullopt;
  return static_cast<qint64>(*n);
}

namespace {

template <typename T>
std::optional<T> settingAsReal(const SettingValue& value) {
  const auto n = settingNumber(value);
  if (!n) return std::nullopt;
  const auto real = static_cast<T>(*n);
  if (static_cast<long double>(real) != *n) return std::nullopt;
  return real;
}

}  // namespace

std::optional<float> settingAsFloat(const SettingValue& value) { return settingAsReal<float>(value); }

std::optional<double> settingAsDouble(const SettingValue& value) { return settingAsReal<double>(value); }

}  // namespace tessivo
