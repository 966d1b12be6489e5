// The application's one HTTP client: a main-thread QNetworkAccessManager with the checks every
// request of the account and metrics clients needs (secure addresses, same-origin redirects,
// bounded answers) and the cookie jar that signing out clears.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace tessivo {

// The application's error domain: answers that are no success and requests refused before sending.
inline constexpr char kApplicationErrorDomain[] = "com.velmorainc.Tessivo";
// Failures of the network itself.
inline constexpr char kTransportErrorDomain[] = "network";

enum ServiceErrorCode : int {
  kGenericErrorCode = -1,        // the service answered, but not with a success
  kNotConfiguredErrorCode = -2,  // the deployment names no address for the service
  kRefusedAddressErrorCode = -3, // an insecure address or a redirect to another origin
  kOfflineErrorCode = -1009,     // no network connection: the sign-in window tells the user so
};

struct ServiceError {
  QString domain;
  int code = 0;
  QString reason;  // for the log only; never taken from an answer's body

  static ServiceError generic() { return {QString::fromLatin1(kApplicationErrorDomain), kGenericErrorCode, {}}; }
  bool isGeneric() const {
    return domain == QLatin1String(kApplicationErrorDomain) && code == kGenericErrorCode;
  }
};

// Request parameters in the order they were set; setting a name that is there replaces its value
// in place.
class HttpParams {
public:
  void set(const QString& name, const QVariant& value);
  const QVariant* find(const QString& name) const;
  const std::vector<std::pair<QString, QVariant>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

  // application/x-www-form-urlencoded text; true travels as 1, false as 0.
  QByteArray formEncoded() const;
  // One JSON object with the keys in order.
  QByteArray jsonEncoded() const;

private:
  std::vector<std::pair<QString, QVariant>> items_;
};

enum class HttpMethod { get, post };
enum class ParameterEncoding { form, json };

struct HttpRequestSpec {
  HttpMethod method = HttpMethod::get;
  QUrl url;
  HttpParams params;
  ParameterEncoding encoding = ParameterEncoding::form;
  QList<QPair<QByteArray, QByteArray>> headers;
  // The most the answer's body may hold; none: the client's cap for the kind of request.
  std::optional<std::int64_t> maxBytes;
};

// What a request ended with: the HTTP status when an answer arrived, its body (empty when it went
// to a sink) and the failure, when there was one below HTTP.
struct HttpAnswer {
  std::optional<int> status;
  QByteArray body;
  std::optional<ServiceError> error;
};

// The started request; cancelling ends it with the transport's cancellation error.
class HttpHandle {
public:
  HttpHandle() = default;
  explicit HttpHandle(QNetworkReply* reply);
  void cancel() const;
  bool running() const;

private:
  QPointer<QNetworkReply> reply_;
};

class HttpClient : public QObject {
  Q_OBJECT
public:
  using Completion = std::function<void(const HttpAnswer&)>;
  using Progress = std::function<void(double share)>;

  // Answers kept in memory are refused beyond this size.
  static constexpr std::int64_t kMaxAnswerBytes = 1 << 20;
  // Downloads written to a device are refused beyond this size.
  static constexpr std::int64_t kMaxDownloadBytes = std::int64_t{1} << 30;
  // What a request may hold unread: the network is read no faster than the answer is taken.
  static constexpr std::int64_t kReadBufferBytes = 256 * 1024;
  // A request that sends or receives nothing for this long ends as offline.
  static constexpr std::chrono::milliseconds kDefaultTransferTimeout{30000};

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  // The main thread's client. Its creation installs the sign-out hook that clears its cookies.
  static HttpClient& shared();

  // Starts the request on the main thread. The completion runs there once, also for a request
  // refused before sending (then on the next turn of the event loop). With `sink`, the body is
  // written there instead of being kept; `progress` gets shares from 0 to 1 when the size is known.
  HttpHandle send(const HttpRequestSpec& spec, Completion completion, Progress progress = {},
                  QIODevice* sink = nullptr);

  // The Qt request and body `send` would start with.
  static std::pair<QNetworkRequest, QByteArray> prepare(const HttpRequestSpec& spec);
  // https anywhere; http only to a loopback host.
  static bool isAllowedAddress(const QUrl& url);
  static bool isSameOrigin(const QUrl& a, const QUrl& b);

  // Calls the completion with `error` on the next turn of the event loop.
  void failSoon(Completion completion, ServiceError error);

  // Drops every cookie and tells the account clients that the user signed out.
  void resetAccountState();

  // How long a request may go without progress before it ends with the offline error.
  void setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeout_ = timeout; }
  std::chrono::milliseconds transferTimeout() const { return transferTimeout_; }

signals:
  void accountReset();

private:
  QNetworkAccessManager* manager_;
  std::chrono::milliseconds transferTimeout_ = kDefaultTransferTimeout;
};

}  // namespace tessivo
