// Requests of the account and metrics clients on QtNetwork. Nothing here logs a body, a form value,
// a header value or a URL's query: they may carry credentials.
#include "Services/HttpClient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <memory>

#include "Services/ApplicationLog.h"
#include "Services/TQConfig.h"

namespace tessivo {

namespace {

// Encodes request parameters, sends requests and bounds their answers. send checks the address,
// has prepare turn the spec into a Qt request and body, and connects the reply's signals to
// lambdas that share one HttpExchange. A lambda that gives a request up records the reason in that
// exchange before it aborts, since aborting leads to the finished handler, which builds the
// HttpAnswer and calls the completion. An address refused at the start takes the shorter way
// through failSoon.
QByteArray httpFormValue(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? "1" : "0";
  return QUrl::toPercentEncoding(value.toString());
}

// One JSON value as text: the inside of a one-element array.
QByteArray httpJsonText(const QJsonValue& value) {
  // QJsonDocument takes only an array or an object as its root, hence the wrapping. Compact output
  // has no spaces inside the brackets, so dropping the first and last byte of [true] leaves
  // exactly true.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

// The errors Qt derives from an HTTP status: with an answer at hand they are no transport failure.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
  // Qt numbers these errors apart from the HTTP status: a 404 arrives as 203 and a 500 as 401.
  // Connection and proxy failures lie outside both ranges.
  const int code = static_cast<int>(error);
  return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// Only the listed errors become the offline code. Others, a refused connection or a cancelled
// request among them, keep Qt's own number as their code.
ServiceError httpTransportError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return {QString::fromLatin1(kTransportErrorDomain), kOfflineErrorCode, QStringLiteral("offline")};
    default:
      return {QString::fromLatin1(kTransportErrorDomain), static_cast<int>(error), QStringLiteral("transport")};
  }
}

ServiceError httpRefusedAddressError(const char* reason) {
  return {QString::fromLatin1(kApplicationErrorDomain), kRefusedAddressErrorCode, QString::fromLatin1(reason)};
}

// What one running request has seen so far.
struct HttpExchange {
  HttpClient::Completion completion;
  HttpClient::Progress progress;
  QPointer<QIODevice> sink;
  QByteArray body;
  // Counts the bytes of both kinds of answer; with a sink, body stays empty and could not serve
  // for the size check.
  std::int64_t received = 0;
  // Takes precedence over Qt's error in the finished handler, which would otherwise see only a
  // cancelled operation after an abort.
  std::optional<ServiceError> refused;
  bool reportedStart = false;
};

}  // namespace

void HttpParams::set(const QString& name, const QVariant& value) {
  for (auto& item : items_) {
    if (item.first == name) {
      item.second = value;
      return;
    }
  }
  items_.emplace_back(name, value);
}

// The pointer leads into items_, so a later set that adds a name may move the storage and leave it
// dangling.
const QVariant* HttpParams::find(const QString& name) const {
  for (const auto& item : items_)
    if (item.first == name) return &item.second;
  return nullptr;
}

QByteArray HttpParams::formEncoded() const {
  QByteArray out;
  for (const auto& [name, value] : items_) {
    if (!out.isEmpty()) out += '&';
    out += QUrl::toPercentEncoding(name) + '=' + httpFormValue(value);
  }
  return out;
}

QByteArray HttpParams::jsonEncoded() const {
  // QJsonObject sorts its keys; the object is written by hand to keep their order.
  QByteArray out = "{";
  for (const auto& [name, value] : items_) {
    // The text starts with the brace, so a size above 1 means that a pair is already there and
    // needs a comma after it.
    if (out.size() > 1) out += ',';
    out += httpJsonText(QJsonValue(name)) + ':' + httpJsonText(QJsonValue::fromVariant(value));
  }
  out += '}';
  return out;
}

HttpHandle::HttpHandle(QNetworkReply* reply) : reply_(reply) {}

void HttpHandle::cancel() const {
  // The pointer turns null once the reply is deleted, so a handle may be kept and cancelled late
  // without effect. Aborting emits finished, so the completion still runs for a cancelled request.
  if (reply_ && reply_->isRunning()) reply_->abort();
}

bool HttpHandle::running() const { return reply_ && reply_->isRunning(); }

HttpClient::HttpClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {
  // Redirects are checked one by one (same origin only), so credentials never reach another host.
  manager_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
  static HttpClient* client = [] {
    auto* c = new HttpClient(QCoreApplication::instance());
    // The hook calls shared() when it is invoked, so it must not run inside this initialiser,
    // where it would re-enter the static being set up.
    TQConfig::setCookieReset([] { HttpClient::shared().resetAccountState(); });
    return c;
  }();
  return *client;
}

bool HttpClient::isAllowedAddress(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

bool HttpClient::isSameOrigin(const QUrl& a, const QUrl& b) {
  const QString scheme = a.scheme().toLower();
  // Makes an address without a port equal to one that spells out the default: https with no port
  // matches https with port 443.
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(defaultPort) == b.port(defaultPort);
}

std::pair<QNetworkRequest, QByteArray> HttpClient::prepare(const HttpRequestSpec& spec) {
  QUrl url = spec.url;
  QByteArray body;
  QNetworkRequest request;
  if (spec.method == HttpMethod::get) {
    if (!spec.params.empty()) {
      const QByteArray query = spec.params.formEncoded();
      // A query already in the address is kept and the parameters follow it: "a=1" and b=2 give
      // "a=1&b=2". Both parts are percent-encoded by now, so strict mode takes them as they are.
      url.setQuery(url.hasQuery() ? url.query(QUrl::FullyEncoded) + '&' + QString::fromLatin1(query)
                                  : QString::fromLatin1(query),
                   QUrl::StrictMode);
    }
  } else if (spec.encoding == ParameterEncoding::json) {
    body = spec.params.jsonEncoded();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  } else {
    body = spec.params.formEncoded();
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
  }
  request.setUrl(url);
  // Set after the content type, so a header of the same name in the spec replaces the one chosen
  // above.
  for (const auto& [name, value] : spec.headers) request.setRawHeader(name, value);
  return {request, body};
}

void HttpClient::failSoon(Completion completion, ServiceError error) {
  // Waiting for the event loop lets the caller receive its handle before the completion runs. The
  // timer is bound to this client, so the completion is dropped if the client is destroyed first.
  QTimer::singleShot(0, this, [completion = std::move(completion), error = std::move(error)] {
    if (completion) completion(HttpAnswer{std::nullopt, {}, error});
  });
}

HttpHandle HttpClient::send(const HttpRequestSpec& spec, Completion completion, Progress progress, QIODevice* sink) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (!isAllowedAddress(spec.url)) {
    TQ_APPLOG(error, "Refused a request to an address that is not https: " +
                         spec.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString());
    failSoon(std::move(completion), httpRefusedAddressError("insecure address"));
    return {};
  }
  auto [request, body] = prepare(spec);
  QNetworkReply* reply = spec.method == HttpMethod::get ? manager_->get(request) : manager_->post(request, body);
  auto exchange = std::make_shared<HttpExchange>();
  exchange->completion = std::move(completion);
  exchange->progress = std::move(progress);
  exchange->sink = sink;
  // A caller can lower the cap but not raise it: with no maxBytes an answer kept in memory may
  // hold 1 MiB and one for a sink 1 GiB, while a maxBytes of 4096 holds for both.
  const std::int64_t cap = std::min(spec.maxBytes.value_or(kMaxDownloadBytes), sink ? kMaxDownloadBytes : kMaxAnswerBytes);
  // Without a limit Qt reads a fast peer into memory however slowly the answer is taken.
  reply->setReadBufferSize(kReadBufferBytes);
  // A timeout of zero or less installs no timer, and the request may then wait without end.
  if (transferTimeout_.count() > 0) {
    // Restarted by every sign of progress: a peer that accepts and never answers ends as offline.
    auto* idle = new QTimer(reply);
    // The timer is the reply's child and goes with it, so it cannot fire for a reply that has been
    // deleted.
    idle->setSingleShot(true);
    idle->setInterval(transferTimeout_);
    const std::string host = spec.url.host().toStdString();
    connect(idle, &QTimer::timeout, reply, [reply, exchange, host] {
      TQ_APPLOG(error, "A request to " + host + " made no progress in time and was given up");
      exchange->refused = ServiceError{QString::fromLatin1(kTransportErrorDomain), kOfflineErrorCode,
                                       QStringLiteral("timed out")};
      reply->abort();
    });
    const auto progressed = [idle] { idle->start(); };
    connect(reply, &QNetworkReply::readyRead, idle, progressed);
    connect(reply, &QNetworkReply::metaDataChanged, idle, progressed);
    connect(reply, &QNetworkReply::uploadProgress, idle, progressed);
    idle->start();
  }

  connect(reply, &QNetworkReply::redirected, reply, [reply, exchange](const QUrl& target) {
    // The target is compared with the address first requested. Qt follows the redirect only after
    // redirectAllowed, so a target that fails either check is not contacted.
    if (isSameOrigin(reply->request().url(), target) && isAllowedAddress(target)) {
      emit reply->redirectAllowed();
      return;
    }
    TQ_APPLOG(error, "Refused a redirect to another origin: " +
                         target.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery).toStdString());
    exchange->refused = httpRefusedAddressError("cross-origin redirect");
    reply->abort();
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, cap] {
    const QByteArray chunk = reply->readAll();
    exchange->received += chunk.size();
    // Checked before the chunk is stored, so neither the body nor the sink receives bytes beyond
    // the cap; an answer of exactly the cap still passes.
    if (exchange->received > cap) {
      exchange->refused = ServiceError{QString::fromLatin1(kApplicationErrorDomain), kGenericErrorCode,
                                       QStringLiteral("answer too large")};
      reply->abort();
      return;
    }
    if (!exchange->sink) {
      exchange->body += chunk;
    } else if (exchange->sink->write(chunk) != chunk.size()) {
      // A short write counts as failure, because going on would leave a gap in the stored file.
      exchange->refused = ServiceError{QString::fromLatin1(kApplicationErrorDomain), kGenericErrorCode,
                                       QStringLiteral("cannot store the answer")};
      reply->abort();
    }
  });
  if (exchange->progress) {
    connect(reply, &QNetworkReply::downloadProgress, reply, [exchange](qint64 received, qint64 total) {
      // Qt reports -1 while the size is unknown; no share can be computed then, and nothing is
      // reported.
      if (total <= 0) return;
      if (!exchange->reportedStart) {
        exchange->reportedStart = true;
        // Gives the receiver a start even when data came with the first signal: 300 of 1200 bytes
        // reports 0.0 and then 0.25. With nothing received, the division below yields the 0.0
        // itself.
        if (received > 0) exchange->progress(0.0);
      }
      exchange->progress(std::min(1.0, static_cast<double>(received) / static_cast<double>(total)));
    });
  }
  connect(reply, &QNetworkReply::finished, this, [reply, exchange] {
    // The reply is still emitting this signal, so it may not be deleted directly here.
    reply->deleteLater();
    HttpAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer.status = status.toInt();
    if (exchange->refused) {
      answer.error = exchange->refused;
      // Callers get either a status or an error, not both: a connection lost in the middle of a
      // 200 answer shows only the error, whereas a complete 404 shows its status and body.
      answer.status.reset();
    } else if (reply->error() != QNetworkReply::NoError &&
               !(answer.status && isHttpStatusError(reply->error()))) {
      answer.error = httpTransportError(reply->error());
      answer.status.reset();
    } else {
      answer.body = std::move(exchange->body);
    }
    if (exchange->completion) exchange->completion(answer);
  });
  return HttpHandle(reply);
}

void HttpClient::resetAccountState() {
  // The manager takes ownership of the new jar and deletes the old one. This comes before the
  // signal, so a request that a listener starts in response carries no cookie of the former user.
  manager_->setCookieJar(new QNetworkCookieJar(manager_));
  emit accountReset();
}

}  // namespace tessivo
