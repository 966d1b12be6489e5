/*
 * Decides by a lock file whether this process is the first, and carries a one-line message from a
 * later start to the first over a local socket. claim() takes the lock, then opens the server and
 * a timer that keeps it listening. In a later process forward() writes the line; in the first,
 * acceptConnections() checks the sender, collects the line and passes it to readMessage(), which
 * turns it into a signal.
 */
#include "Application/TQSingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <string>

#include "Services/ApplicationLog.h"
#include "xpc/service_path.h"

namespace {

const QString kSingleInstanceLockName = QStringLiteral("/Tessivo.lock");
const QString kSingleInstanceSocketName = QStringLiteral("/Tessivo.instance");
const QByteArray kSingleInstanceReopen = QByteArrayLiteral("reopen");
const QByteArray kSingleInstanceUrl = QByteArrayLiteral("url ");
// How long a connected peer may take to send its one line.
constexpr int kSingleInstanceReadMs = 2000;

// Only this user's processes may hand anything over.
bool singleInstancePeerIsUs(const QLocalSocket* socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                    &length) == 0 &&
         credentials.uid == getuid();
}

}  // namespace

TQSingleInstance::TQSingleInstance(QString runtimeDir, QObject* parent) : QObject(parent), dir_(std::move(runtimeDir)) {
  if (dir_.isEmpty()) {
    std::string why;
    dir_ = QString::fromStdString(xpc::RuntimeDir(&why));
    if (dir_.isEmpty()) TQ_APPLOG(warning, "No runtime folder for the single-instance check: " + why);
  }
}

// Defined here because the header only forward-declares QLockFile, whose full type the unique_ptr
// needs in order to delete it.
TQSingleInstance::~TQSingleInstance() = default;

std::optional<QUrl> TQSingleInstance::urlFromArgument(const QString& argument) {
  // The prefix "url " shares the message's limit, so the argument itself may take 8192 - 4 = 8188
  // bytes of UTF-8.
  if (argument.toUtf8().size() > kMaxMessageBytes - kSingleInstanceUrl.size()) return std::nullopt;
  const QUrl url(argument, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || !argument.contains(QLatin1Char(':'))) return std::nullopt;
  return url;
}

TQSingleInstance::Role TQSingleInstance::claim() {
  // A settled role is kept, so a second call never locks again; after "unavailable" with a folder,
  // a new call does try again.
  if (role_ != Role::unavailable || dir_.isEmpty()) return role_;
  lock_ = std::make_unique<QLockFile>(dir_ + kSingleInstanceLockName);
  // Held for the process's life: a lock whose owner is gone is taken over by QLockFile.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    role_ = lock_->error() == QLockFile::LockFailedError ? Role::secondary : Role::unavailable;
    lock_.reset();
    return role_;
  }
  const QString socketPath = dir_ + kSingleInstanceSocketName;
  // Only the lock's holder may get here: removing the path earlier would cut off a running
  // primary.
  QLocalServer::removeServer(socketPath);  // a socket left by a dead holder of the lock
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath)) {
    TQ_APPLOG(warning, "No single-instance socket: " + server_->errorString().toStdString());
  }
  connect(server_, &QLocalServer::newConnection, this, &TQSingleInstance::acceptConnections);
  listenCheck_ = new QTimer(this);
  listenCheck_->setInterval(kDefaultListenCheck);
  connect(listenCheck_, &QTimer::timeout, this, &TQSingleInstance::keepListening);
  listenCheck_->start();
  role_ = Role::primary;
  return role_;
}

void TQSingleInstance::setListenCheckInterval(std::chrono::milliseconds interval) {
  if (listenCheck_) listenCheck_->setInterval(interval);
}

void TQSingleInstance::keepListening() {
  const QString socketPath = dir_ + kSingleInstanceSocketName;
  // Both are checked, since a server whose file was removed still reports that it listens.
  if (server_->isListening() && QFileInfo(socketPath).exists()) return;
  // The lock is ours: whatever lies at the socket's path is a leftover of this instance.
  server_->close();
  QLocalServer::removeServer(socketPath);
  if (server_->listen(socketPath)) {
    TQ_APPLOG(warning, "The single-instance socket had stopped; it listens again");
  }
}

void TQSingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!singleInstancePeerIsUs(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // One byte above the limit leaves room for the newline: 8192 bytes plus "\n" still pass, while
    // 8193 bytes without one are dropped.
    socket->setReadBufferSize(kMaxMessageBytes + 1);
    QTimer::singleShot(kSingleInstanceReadMs, socket, [socket] { socket->abort(); });
    auto read = [this, socket] {
      // Peeking leaves a partial line in the buffer, so a message arriving in pieces is searched
      // again from its start at each readyRead.
      const qsizetype end = socket->peek(kMaxMessageBytes + 1).indexOf('\n');
      if (end >= 0) {
        const QByteArray line = socket->read(end + 1).chopped(1);
        socket->disconnectFromServer();
        readMessage(line);
      } else if (socket->bytesAvailable() > kMaxMessageBytes) {
        TQ_APPLOG(warning, "A forwarded message over 8 KiB was dropped");
        socket->abort();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before the connect above may give no further readyRead.
    if (socket->bytesAvailable() > 0) read();
  }
}

void TQSingleInstance::readMessage(const QByteArray& message) {
  if (message == kSingleInstanceReopen) {
    emit reopenRequested();
    return;
  }
  if (message.startsWith(kSingleInstanceUrl)) {
    const QString text = QString::fromUtf8(message.mid(kSingleInstanceUrl.size()));
    if (const auto url = urlFromArgument(text)) {
      emit urlReceived(*url);
      return;
    }
  }
  TQ_APPLOG(warning, "A forwarded message that is neither a reopen nor a URL was dropped");
}

// timeoutMs bounds the retrying and, separately, each wait, so a call can last longer than it.
// True means the bytes were written, not that the primary acted on them.
bool TQSingleInstance::forward(const std::optional<QUrl>& url, int timeoutMs) {
  if (dir_.isEmpty()) return false;
  const QByteArray message =
      (url ? kSingleInstanceUrl + url->toEncoded() : kSingleInstanceReopen) + QByteArrayLiteral("\n");
  // Checked again after encoding, which can lengthen a URL: a two-byte "é" becomes the six bytes
  // "%C3%A9".
  if (message.size() > kMaxMessageBytes + 1) return false;
  QElapsedTimer clock;
  clock.start();
  // The holder of the lock may not be listening yet.
  while (clock.elapsed() < timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(dir_ + kSingleInstanceSocketName);
    if (socket.waitForConnected(timeoutMs)) {
      socket.write(message);
      socket.flush();
      // After flush() nothing may be left to write, and waitForBytesWritten() would then report
      // false, so the count is asked first.
      const bool sent = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeoutMs);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
      return sent;
    }
    // A refused connection fails at once; without the pause the loop would spin.
    QThread::msleep(50);
  }
  return false;
}
