// A small HTTP/1.1 server on 127.0.0.1 for the account and metrics client tests: it records every
// request and answers from a script, one connection per request.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Accepts connections on a free loopback port, collects each request until it is complete, records
// it, and writes back what the replaceable script returns. All of it runs from Qt signals in the
// thread that owns the server, so nothing is answered unless that thread's events run, which the
// waiting helpers see to. The recorded requests stay in order of completion for the test to
// inspect.
struct RecordedHttpRequest {
  QByteArray method;
  QByteArray target;  // path and query
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  // An absent header and an empty one both give an empty result; hasHeader() tells them apart.
  QByteArray header(const char* name) const {
    const auto it = headers.find(QByteArray(name).toLower());
    return it == headers.end() ? QByteArray() : it->second;
  }
  bool hasHeader(const char* name) const { return headers.count(QByteArray(name).toLower()) > 0; }
  QString path() const { return QUrl(QString::fromLatin1(target)).path(); }
  // A body that is not a JSON object gives an empty object, not an error.
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
  // The form body's decoded values.
  std::map<QString, QString> form() const {
    // Pairs without an equals sign are dropped, and a repeated name keeps its last value. Only the
    // first equals sign divides, so "a=b=c" gives a the value "b=c". A plus sign stays a plus.
    std::map<QString, QString> out;
    for (const QByteArray& pair : body.split('&')) {
      const qsizetype eq = pair.indexOf('=');
      if (eq < 0) continue;
      out[QUrl::fromPercentEncoding(pair.left(eq))] = QUrl::fromPercentEncoding(pair.mid(eq + 1));
    }
    return out;
  }
};

struct ScriptedHttpAnswer {
  int status = 200;
  QByteArray body = "<response><status>SUCCESS</status></response>";
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  bool hold = false;  // never answered: the client has to give up or cancel
};

class TestHttpServer {
public:
  TestHttpServer() {
    // Port 0 lets the system choose a free one, so servers running side by side do not collide;
    // base() reads the choice back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
  }

  QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

  std::function<ScriptedHttpAnswer(const RecordedHttpRequest&)> script = [](const RecordedHttpRequest&) {
    return ScriptedHttpAnswer{};
  };
  std::vector<RecordedHttpRequest> requests;

  // Runs the event loop until `done` holds; false when it did not within a generous bound (the
  // bound only keeps a broken client from hanging the suite).
  static bool runUntil(const std::function<bool()>& done) {
    QDeadlineTimer bound(20000);
    // The condition is tested before the bound of 20 s, so one that already holds returns true
    // without running events.
    while (!done()) {
      if (bound.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // Counts from the server's construction, not from this call.
  bool waitForRequests(std::size_t count) {
    return runUntil([&] { return requests.size() >= count; });
  }

private:
  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // One buffer per connection, kept alive by the handler, because a request may arrive over
      // several readyRead signals.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        RecordedHttpRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          // Divides at the first colon, so a Host value keeps its port.
          if (colon > 0) request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Without the header this is 0, and the request counts as complete at the blank line.
        const qsizetype length = request.header("Content-Length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with it at offset 100 and a length of 20, 124
        // bytes are needed.
        if (buffer->size() < end + 4 + length) return;
        request.body = buffer->mid(end + 4, length);
        buffer->clear();
        // Recorded before the script runs, so the script finds the current request last in the
        // list, and held requests count as well.
        requests.push_back(request);
        const ScriptedHttpAnswer answer = script(request);
        // The socket stays open until the client drops it, and is then deleted through the
        // disconnected signal.
        if (answer.hold) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        out += "\r\n" + answer.body;
        socket->write(out);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
      });
    }
  }

  // Declared last so that it is destroyed first, taking its sockets and their handlers with it
  // while the script and the list still exist.
  QTcpServer server_;
};
