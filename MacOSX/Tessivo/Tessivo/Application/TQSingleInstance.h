// One running instance per user: a lock file in the per-user runtime folder and a local socket
// beside it, through which a later start hands over its URL or asks for a reopen.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;
class QTimer;

class TQSingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    primary,      // this process holds the lock and listens
    secondary,    // another instance holds it
    unavailable,  // no safe runtime folder: nothing can be checked
  };

  // `runtimeDir`: the folder of the lock and socket; empty takes the checked per-user runtime folder.
  explicit TQSingleInstance(QString runtimeDir = QString(), QObject* parent = nullptr);
  ~TQSingleInstance() override;

  Role claim();
  Role role() const { return role_; }

  // The primary looks this often whether its socket still listens and is still there (Qt closes a
  // local server for good when an accept fails, and a cleaner may remove the file), and listens
  // again when not.
  static constexpr std::chrono::milliseconds kDefaultListenCheck{2000};
  void setListenCheckInterval(std::chrono::milliseconds interval);

  // From a secondary: hands `url` (or, with none, a reopen) to the primary. True when delivered.
  bool forward(const std::optional<QUrl>& url, int timeoutMs = 3000);

  // Longest message read; a longer one, or one that is no URL, is dropped.
  static constexpr qsizetype kMaxMessageBytes = 8192;
  // A URL argument worth handing over: at most 8 KiB, valid, with a scheme.
  static std::optional<QUrl> urlFromArgument(const QString& argument);

 signals:
  void reopenRequested();
  void urlReceived(const QUrl& url);

 private:
  void acceptConnections();
  void readMessage(const QByteArray& message);
  void keepListening();

  QString dir_;
  Role role_ = Role::unavailable;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  QTimer* listenCheck_ = nullptr;
};
