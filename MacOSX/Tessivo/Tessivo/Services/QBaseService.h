// The base of the account and metrics clients: what every request reports about the machine, the
// optional Basic credentials, the request builders and the reading of the service's XML answers.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

#include "Services/HttpClient.h"

enum class QProduct { brevast, tessivo };
QString rawValue(QProduct product);

enum class UserEndPoint { login, checkEmailExisted, registerAccount };
// "/login", "/checkEmailExisted", "/register".
QString endPointPath(UserEndPoint endPoint);

// An answer's keys: the root's child elements by name, nested ones as "outer.inner".
using QResponseMap = QHash<QString, QString>;

class QBaseResponse {
public:
  explicit QBaseResponse(const QResponseMap& map);
  virtual ~QBaseResponse() = default;

  std::optional<QString> status;
  QResponseMap map;

protected:
  std::optional<QString> value(const char* key) const;
};

class QUserInfo : public QBaseResponse {
public:
  explicit QUserInfo(const QResponseMap& map);

  std::optional<QString> name;
  std::optional<QString> xmppServer;
  std::optional<QString> username;
  std::optional<QString> email;
  std::optional<QString> session;
  std::optional<QString> remoteAuth;
  std::optional<QString> remoteAuthUrl;
};

// A mapped answer: the record on success, else the error.
template <typename T>
struct QMappedResponse {
  std::optional<T> record;
  std::optional<tessivo::ServiceError> error;
};

// Where the machine's facts are read; the defaults are the system's own files.
struct QDeviceSources {
  QString machineIdPath = QStringLiteral("/etc/machine-id");
  QString cpuInfoPath = QStringLiteral("/proc/cpuinfo");
  QString vendorPath = QStringLiteral("/sys/devices/virtual/dmi/id/sys_vendor");
  std::optional<QString> model;  // none: the machine's model as the camera engine reads it
  std::optional<QString> kernelRelease;  // none: the running kernel's
};

struct QDeviceInfo {
  QString uuid;   // keyed hash of the machine id, so the raw id never leaves the machine
  QString model;
  QString cpu;    // the processor's model name and a line feed; empty when unknown
  QString os;     // "Linux " and the kernel release
  QString oem;    // the firmware's vendor

  static QDeviceInfo read(const QDeviceSources& sources = {});
};

// The services' base addresses; none when the deployment names none.
struct QServiceAddresses {
  std::optional<QUrl> account;
  std::optional<QUrl> metrics;

  static QServiceAddresses fromDeployment();
};

class QBaseService {
public:
  using Completion = tessivo::HttpClient::Completion;

  // The deployment's addresses, the machine's facts and the shared HTTP client.
  QBaseService();
  QBaseService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client);
  virtual ~QBaseService() = default;
  QBaseService(const QBaseService&) = delete;
  QBaseService& operator=(const QBaseService&) = delete;

  std::optional<QString> username;
  std::optional<QString> password;
  const QString uuid;
  const QProduct product = QProduct::tessivo;
  const QString version;  // short version, a full stop, build number
  const QString model;
  const QString cpu;
  const QString os;
  const QString oem;

  // The application's version text.
  static QString applicationVersion();

  // The account service's endpoint with "product" and "platform" added, form encoding.
  tessivo::HttpHandle request(UserEndPoint endPoint, tessivo::HttpMethod method, tessivo::HttpParams params,
                              QList<QPair<QByteArray, QByteArray>> headers, Completion completion);
  // The account service's "/api/log2" with "product" and "platform" added, JSON encoding.
  tessivo::HttpHandle logRequest(tessivo::HttpMethod method, tessivo::HttpParams params,
                                 QList<QPair<QByteArray, QByteArray>> headers, Completion completion);
  // The common builder: fails at once with the not-configured error when `url` is none.
  tessivo::HttpHandle request(const std::optional<QUrl>& url, tessivo::HttpMethod method, tessivo::HttpParams params,
                              QList<QPair<QByteArray, QByteArray>> headers, tessivo::ParameterEncoding encoding,
                              Completion completion);

  // What the common builder sends: Accept unless given, Authorization with both credentials, and
  // "uuid", "version", "cpu", "language" replacing the caller's.
  tessivo::HttpRequestSpec commonRequest(const QUrl& url, tessivo::HttpMethod method, tessivo::HttpParams params,
                                         QList<QPair<QByteArray, QByteArray>> headers,
                                         tessivo::ParameterEncoding encoding) const;
  // What `request(endPoint, ...)` sends; none while the account service has no address.
  std::optional<tessivo::HttpRequestSpec> endPointRequest(UserEndPoint endPoint, tessivo::HttpMethod method,
                                                          tessivo::HttpParams params,
                                                          QList<QPair<QByteArray, QByteArray>> headers) const;
  // The endpoint's and the metrics' URLs; none while the account service has no address.
  std::optional<QUrl> endPointUrl(UserEndPoint endPoint) const;
  std::optional<QUrl> logUrl() const;
  std::optional<QUrl> sessionUrl() const;
  // "Linux " and the kernel release.
  QString platform() const { return os; }

  // The typed answer: only a 200 whose XML reads status "SUCCESS" is a success.
  template <typename T>
  static QMappedResponse<T> mapResponse(const tessivo::HttpAnswer& answer) {
    QMappedResponse<T> out;
    if (answer.status && *answer.status == 200) {
      const auto map = responseMap(answer.body);
      if (!map) {
        out.error = tessivo::ServiceError::generic();
        return out;
      }
      T record(*map);
      if (record.status && *record.status == QLatin1String("SUCCESS")) {
        out.record = std::move(record);
      } else {
        out.error = tessivo::ServiceError::generic();
      }
      return out;
    }
    out.error = answer.error ? *answer.error : tessivo::ServiceError::generic();
    return out;
  }
  // The key-value view of an XML answer; none when it is not well formed, declares a DTD or
  // entities, or nests deeper than 64 elements. An empty body gives an empty view.
  static std::optional<QResponseMap> responseMap(const QByteArray& body);

protected:
  tessivo::HttpClient& client() const { return client_; }
  const QServiceAddresses& addresses() const { return addresses_; }
  // The language setting, "en" when none is stored.
  static QString languageSetting();

private:
  QServiceAddresses addresses_;
  tessivo::HttpClient& client_;
};
