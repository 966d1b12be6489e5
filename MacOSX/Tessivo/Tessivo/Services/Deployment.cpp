// The deployment file: {"webSite": "https://...", "googleClientSecret": "...", ...}.
#include "Services/Deployment.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <algorithm>

#include "Helpers/Definitions.h"
#include "Helpers/OutsideFile.h"
#include "Helpers/Resources.h"
#include "Services/ApplicationLog.h"

namespace tessivo {
namespace {

// Turns a JSON settings file into a Deployment and derives page addresses from it. load picks the
// path, reads the bytes and hands them to parse, which checks each value on its own, so one
// unusable value leaves the others in force. current keeps the first result for the life of the
// process, and the page functions cache what they build from it; a changed file or environment
// variable therefore has no effect until the application restarts.
constexpr qint64 kDeploymentMaxBytes = 1024 * 1024;

// toString gives an empty string for a value that is no JSON string, so a number or an object
// counts as missing, like blank text. The text comes back untrimmed: spaces around a real value
// are kept.
std::optional<QString> deploymentText(const QJsonObject& o, const char* name) {
  const QString v = o.value(QLatin1String(name)).toString();
  if (v.trimmed().isEmpty()) return std::nullopt;
  return v;
}

std::optional<QUrl> deploymentAddress(const QJsonObject& o, const char* name) {
  const auto text = deploymentText(o, name);
  if (!text) return std::nullopt;
  QUrl url(*text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
    TQ_APPLOG(error, std::string("The deployment's ") + name + " is no web address; it stays unset");
    return std::nullopt;
  }
  // Paths are appended to the host's address.
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  // A path "/api//" becomes "/api" and a lone "/" becomes empty, so appending "/register" later
  // does not double the slash.
  url.setPath(path);
  return url;
}

std::optional<QString> deploymentFolder(const QJsonObject& o, const char* name) {
  auto text = deploymentText(o, name);
  // Only a value that is present but relative is logged: "/opt/app" passes, "opt/app" is dropped
  // with a line, and a missing one stays none silently.
  if (text && !text->startsWith(QLatin1Char('/'))) {
    TQ_APPLOG(error, std::string("The deployment's ") + name + " is no absolute path; it stays unset");
    return std::nullopt;
  }
  return text;
}

std::optional<QUrl> deploymentPage(const std::optional<QUrl>& host, const char* path) {
  if (!host) return std::nullopt;
  return addressWithPath(*host, QString::fromLatin1(path));
}

}  // namespace

std::optional<Deployment> Deployment::parse(const QByteArray& json) {
  if (json.size() > kDeploymentMaxBytes) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  Deployment d;
  d.webSite = deploymentAddress(o, "webSite");
  d.supportSite = deploymentAddress(o, "supportSite");
  d.accountService = deploymentAddress(o, "accountService");
  d.metricsService = deploymentAddress(o, "metricsService");
  d.googleIssuer = deploymentAddress(o, "googleIssuer");
  d.googleClientId = deploymentText(o, "googleClientId");
  d.googleClientSecret = deploymentText(o, "googleClientSecret");
  d.appcast = deploymentAddress(o, "appcast");
  d.updateKeyPath = deploymentText(o, "updateKeyPath");
  d.installPrefix = deploymentFolder(o, "installPrefix");
  const QJsonValue interval = o.value(QLatin1String("updateCheckInterval"));
  // The range runs from one second to 365 days, 31536000 seconds. The comparison with the integer
  // form then rejects fractions: 3600 passes, while 90.5 differs from its integer form and leaves
  // the interval unset.
  if (interval.isDouble() && interval.toDouble() >= 1 && interval.toDouble() <= 365.0 * 24 * 3600 &&
      interval.toDouble() == static_cast<double>(interval.toInteger()))
    d.updateCheckInterval = interval.toInteger();
  return d;
}

Deployment Deployment::load() {
  QString path = qEnvironmentVariable("TESSIVO_DEPLOYMENT_FILE");
  if (path.isEmpty()) path = resourcePath(u"deployment.json");
  const OutsideFileRead file = readOutsideFile(path, kDeploymentMaxBytes);
  if (file.state != OutsideFileRead::State::read) {
    TQ_APPLOG(error, "Cannot read the deployment file " + path.toStdString() + " (" + file.problem.toStdString() +
                         "); nothing is configured");
    return {};
  }
  const auto d = parse(file.bytes);
  if (!d) {
    TQ_APPLOG(error, "The deployment file " + path.toStdString() + " does not parse or exceeds 1 MiB; nothing is configured");
    return {};
  }
  return *d;
}

const Deployment& Deployment::current() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for load to end.
  static const Deployment d = load();
  return d;
}

const std::optional<QUrl>& registrationPage() {
  static const auto page = deploymentPage(Deployment::current().webSite, "/register");
  return page;
}

const std::optional<QUrl>& passwordResetPage() {
  static const auto page = deploymentPage(Deployment::current().webSite, "/user/resetpass");
  return page;
}

const std::optional<QUrl>& supportPage() {
  static const auto page = deploymentPage(Deployment::current().supportSite, "/s/");
  return page;
}

std::optional<QUrl> googleRedirectAddressFor(const QString& clientId) {
  if (clientId.isEmpty()) return std::nullopt;
  QStringList parts = clientId.split(QLatin1Char('.'));
  // An identifier "123.apps.example" becomes "example.apps.123:/oauthredirect". A URL scheme must
  // start with a letter, so an identifier whose last label starts with a digit fails the check
  // below and gives none.
  std::reverse(parts.begin(), parts.end());
  QUrl url(parts.join(QLatin1Char('.')) + QStringLiteral(":/oauthredirect"), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

const std::optional<QUrl>& googleRedirectAddress() {
  static const auto address = [] {
    const auto& id = Deployment::current().googleClientId;
    return id ? googleRedirectAddressFor(*id) : std::nullopt;
  }();
  return address;
}

}  // namespace tessivo
