// Device facts without child processes, the requests every account-service call shares, and the
// answer reader. The machine id is hashed under an application key (machine-id(5)).
#include "Services/QBaseService.h"

#include <QtCore/QFile>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QSysInfo>
#include <QtCore/QXmlStreamReader>

#include "Helpers/Definitions.h"
#include "Helpers/MachineModel.h"
#include "Services/Deployment.h"
#include "Services/TQConfig.h"

#ifndef TESSIVO_SHORT_VERSION
// Stand in when the build defines neither macro; applicationVersion() then joins them to "0.0.0".
#define TESSIVO_SHORT_VERSION "0.0"
#endif
#ifndef TESSIVO_BUILD_NUMBER
#define TESSIVO_BUILD_NUMBER "0"
#endif

using tessivo::HttpHandle;
using tessivo::HttpMethod;
using tessivo::HttpParams;
using tessivo::HttpRequestSpec;
using tessivo::ParameterEncoding;

namespace {

// The application's own key: the same machine gives the same identifier to this application only.
constexpr char kBaseServiceMachineKey[] = "com.velmorainc.Tessivo machine identifier";
// Bounds the recursion of baseServiceReadElement, so a deeply nested answer cannot exhaust the
// stack. The root is read at depth 1, so 64 nested levels are accepted and a 65th makes the whole
// answer unreadable.
constexpr int kBaseServiceMaxDepth = 64;
constexpr qint64 kBaseServiceMaxFactBytes = 64 * 1024;

// A file that cannot be opened gives the same empty result as an empty file, so a missing device
// fact never stops the caller. Longer files are cut at the limit.
QByteArray baseServiceReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(kBaseServiceMaxFactBytes);
}

// Without a newline the whole text counts as the first line.
QString baseServiceFirstLine(const QString& path) {
  const QByteArray text = baseServiceReadFile(path);
  return QString::fromUtf8(text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n'))).trimmed();
}

// Takes the first "model name" line and ignores those of further cores. "model name : Foo 3000"
// gives "Foo 3000" plus a newline, which is part of the value sent as "cpu"; with no such line the
// result is empty and has no newline.
QString baseServiceCpuName(const QString& path) {
  const QList<QByteArray> lines = baseServiceReadFile(path).split('\n');
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
    return QString::fromUtf8(line.mid(colon + 1).trimmed()) + QLatin1Char('\n');
  }
  return {};
}

// Reads the content of an element whose start tag has just been consumed, through to its end tag.
// `key` is the dotted path below the root; the root itself passes an empty key, so its name never
// appears: <r><a><b>1</b></a></r> stores "1" under "a.b". False means the whole answer must be
// dropped, though `map` may already hold some entries.
bool baseServiceReadElement(QXmlStreamReader& xml, const QString& key, int depth, QResponseMap& map) {
  if (depth > kBaseServiceMaxDepth) return false;
  QString text;
  bool hasChildren = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        hasChildren = true;
        const QString child = key.isEmpty() ? xml.name().toString() : key + QLatin1Char('.') + xml.name().toString();
        if (!baseServiceReadElement(xml, child, depth + 1, map)) return false;
        break;
      }
      case QXmlStreamReader::Characters:
        text += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        // Only leaves are stored: text beside child elements is dropped, and so is text directly
        // in the root. Of repeated elements the first wins. An empty leaf is stored with empty
        // text, which keeps it distinct from an absent one.
        if (!key.isEmpty() && !hasChildren && !map.contains(key)) map.insert(key, text.trimmed());
        return true;
      // A document type could declare entities that expand to far more text than was sent, so it
      // is refused outright. Predefined references such as &amp; arrive as ordinary characters and
      // are unaffected.
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        return false;
      default:
        break;
    }
  }
  // Reached when the text ends or turns malformed before this element's end tag, since atEnd() is
  // also true after an error.
  return false;
}

// The base address with `path` appended to its path; a base ending in "/" gives no doubled slash.
QUrl baseServiceAddress(const QUrl& base, const QString& path) {
  QUrl trimmed = base;
  QString basePath = base.path(QUrl::FullyEncoded);
  while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
  // The path was taken fully encoded, so it must be set back in a mode that reads percent signs as
  // escapes. The default mode would encode them again, turning "%2F" into "%252F".
  trimmed.setPath(basePath, QUrl::StrictMode);
  return tessivo::addressWithPath(trimmed, path);
}

}  // namespace

QString rawValue(QProduct product) {
  return product == QProduct::brevast ? QStringLiteral("Brevast") : QStringLiteral("Tessivo");
}

QString endPointPath(UserEndPoint endPoint) {
  switch (endPoint) {
    case UserEndPoint::login:
      return QStringLiteral("/login");
    case UserEndPoint::checkEmailExisted:
      return QStringLiteral("/checkEmailExisted");
    case UserEndPoint::registerAccount:
      return QStringLiteral("/register");
  }
  // Only a value outside the enumerators gets here; the switch has no default so that the compiler
  // can warn about a new endpoint left without a path.
  return {};
}

// The status is looked up in the body because value() reads the member map, which must be filled
// first.
QBaseResponse::QBaseResponse(const QResponseMap& map) : map(map) { status = value("status"); }

// None means the key is absent; an element that was present but empty gives an empty string.
std::optional<QString> QBaseResponse::value(const char* key) const {
  const auto it = map.constFind(QString::fromLatin1(key));
  if (it == map.constEnd()) return std::nullopt;
  return *it;
}

// The base is constructed first, so its map is ready when these members call value().
QUserInfo::QUserInfo(const QResponseMap& map)
    : QBaseResponse(map),
      name(value("name")),
      xmppServer(value("xmpp-server")),
      username(value("username")),
      email(value("email")),
      session(value("session")),
      remoteAuth(value("remote_auth")),
      remoteAuthUrl(value("remote_auth_url")) {}

QDeviceInfo QDeviceInfo::read(const QDeviceSources& sources) {
  QDeviceInfo info;
  // Trimmed because the file's closing newline would otherwise change the hash.
  const QByteArray machineId = baseServiceReadFile(sources.machineIdPath).trimmed();
  if (!machineId.isEmpty()) {
    // A keyed SHA-256 hash written as 64 hex digits, so the raw machine id is not sent. Changing
    // the key would give every installation a new identifier. Without a machine id, `uuid` is left
    // untouched.
    info.uuid = QString::fromLatin1(
        QMessageAuthenticationCode::hash(machineId, QByteArray(kBaseServiceMachineKey), QCryptographicHash::Sha256)
            .toHex());
  }
  info.model = sources.model ? *sources.model : QString::fromStdString(tessivo::systemMachineModel());
  info.cpu = baseServiceCpuName(sources.cpuInfoPath);
  info.os = QStringLiteral("Linux ") + (sources.kernelRelease ? *sources.kernelRelease : QSysInfo::kernelVersion());
  info.oem = baseServiceFirstLine(sources.vendorPath);
  return info;
}

QServiceAddresses QServiceAddresses::fromDeployment() {
  const auto& deployment = tessivo::Deployment::current();
  return {deployment.accountService, deployment.metricsService};
}

QBaseService::QBaseService() : QBaseService(QServiceAddresses::fromDeployment(), QDeviceInfo::read(), tessivo::HttpClient::shared()) {}

QBaseService::QBaseService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client)
    : uuid(device.uuid),
      version(applicationVersion()),
      model(device.model),
      cpu(device.cpu),
      os(device.os),
      oem(device.oem),
      addresses_(std::move(addresses)),
      client_(client) {}

QString QBaseService::applicationVersion() {
  return QStringLiteral(TESSIVO_SHORT_VERSION "." TESSIVO_BUILD_NUMBER);
}

// Read from the settings at each call, so a changed language applies from the next request on. An
// empty stored value counts as unset.
QString QBaseService::languageSetting() {
  const auto language = TQConfig::sharedOnLocal().stored(TQConfig::Key::language);
  return language && !language->isEmpty() ? *language : QStringLiteral("en");
}

std::optional<QUrl> QBaseService::endPointUrl(UserEndPoint endPoint) const {
  if (!addresses_.account) return std::nullopt;
  return baseServiceAddress(*addresses_.account, QStringLiteral("/api") + endPointPath(endPoint));
}

std::optional<QUrl> QBaseService::logUrl() const {
  if (!addresses_.account) return std::nullopt;
  return baseServiceAddress(*addresses_.account, QStringLiteral("/api/log2"));
}

// Depends on the metrics address alone, so it can be none while the account URLs exist, and the
// reverse.
std::optional<QUrl> QBaseService::sessionUrl() const {
  if (!addresses_.metrics) return std::nullopt;
  return baseServiceAddress(*addresses_.metrics, QStringLiteral("/metrics/session"));
}

HttpRequestSpec QBaseService::commonRequest(const QUrl& url, HttpMethod method, HttpParams params,
                                            QList<QPair<QByteArray, QByteArray>> headers,
                                            ParameterEncoding encoding) const {
  bool hasAccept = false;
  // Header names are case-insensitive, so a caller's "accept" also suppresses the XML default.
  for (const auto& header : headers) hasAccept = hasAccept || header.first.compare("Accept", Qt::CaseInsensitive) == 0;
  if (!hasAccept) headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/xml")});
  // Credentials go out only when both parts are set and non-empty. "ann" with "pw" becomes "Basic
  // YW5uOnB3", the Base64 form of "ann:pw".
  if (username && password && !username->isEmpty() && !password->isEmpty()) {
    headers.append({QByteArrayLiteral("Authorization"),
                    QByteArrayLiteral("Basic ") + (*username + QLatin1Char(':') + *password).toUtf8().toBase64()});
  }
  params.set(QStringLiteral("uuid"), uuid);
  params.set(QStringLiteral("version"), version);
  params.set(QStringLiteral("cpu"), cpu);
  params.set(QStringLiteral("language"), languageSetting());
  return HttpRequestSpec{method, url, std::move(params), encoding, std::move(headers), std::nullopt};
}

HttpHandle QBaseService::request(const std::optional<QUrl>& url, HttpMethod method, HttpParams params,
                                 QList<QPair<QByteArray, QByteArray>> headers, ParameterEncoding encoding,
                                 Completion completion) {
  // An unconfigured service is reported through the completion, like other failures, and the
  // caller gets an empty handle because nothing was sent.
  if (!url) {
    client_.failSoon(std::move(completion),
                     tessivo::ServiceError{QString::fromLatin1(tessivo::kApplicationErrorDomain),
                                           tessivo::kNotConfiguredErrorCode, QString::fromLatin1(tessivo::kNotConfigured)});
    return {};
  }
  return client_.send(commonRequest(*url, method, std::move(params), std::move(headers), encoding),
                      std::move(completion));
}

std::optional<HttpRequestSpec> QBaseService::endPointRequest(UserEndPoint endPoint, HttpMethod method,
                                                             HttpParams params,
                                                             QList<QPair<QByteArray, QByteArray>> headers) const {
  const auto url = endPointUrl(endPoint);
  if (!url) return std::nullopt;
  params.set(QStringLiteral("product"), rawValue(product));
  params.set(QStringLiteral("platform"), platform());
  return commonRequest(*url, method, std::move(params), std::move(headers), ParameterEncoding::form);
}

HttpHandle QBaseService::request(UserEndPoint endPoint, HttpMethod method, HttpParams params,
                                 QList<QPair<QByteArray, QByteArray>> headers, Completion completion) {
  auto spec = endPointRequest(endPoint, method, std::move(params), std::move(headers));
  // Passing no URL reuses the other overload's not-configured path. `params` and `headers` were
  // already moved from, hence the empty ones.
  if (!spec) return request(std::nullopt, method, {}, {}, ParameterEncoding::form, std::move(completion));
  return client_.send(*spec, std::move(completion));
}

// Log calls carry the same product and platform as the endpoint calls, but are encoded as JSON
// instead of a form.
HttpHandle QBaseService::logRequest(HttpMethod method, HttpParams params, QList<QPair<QByteArray, QByteArray>> headers,
                                    Completion completion) {
  params.set(QStringLiteral("product"), rawValue(product));
  params.set(QStringLiteral("platform"), platform());
  return request(logUrl(), method, std::move(params), std::move(headers), ParameterEncoding::json,
                 std::move(completion));
}

// Turns an XML answer into a flat map: <user><name>Ann</name></user> gives "name" as "Ann". A
// blank body is a valid answer with no values, whereas none means the body was too large,
// malformed or refused.
std::optional<QResponseMap> QBaseService::responseMap(const QByteArray& body) {
  QResponseMap map;
  if (body.trimmed().isEmpty()) return map;
  if (body.size() > tessivo::HttpClient::kMaxAnswerBytes) return std::nullopt;
  QXmlStreamReader xml(body);
  bool sawRoot = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        // The call consumes everything up to the root's end tag, so this loop itself sees only
        // what stands before and after the root.
        if (sawRoot || !baseServiceReadElement(xml, QString(), 1, map)) return std::nullopt;
        sawRoot = true;
        break;
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        return std::nullopt;
      default:
        break;
    }
  }
  // Catches errors after the root, such as stray text, which the element reader cannot see.
  if (xml.hasError() || !sawRoot) return std::nullopt;
  return map;
}
