// The deployment's settings: service hosts, Google sign-in client, update feed. They come from one
// read-only JSON file installed with the application; the installed default names no host and no
// secret, so nothing is sent anywhere until a deployment supplies them.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace tessivo {

// What callers answer when a value they need is not configured (a localisation key).
inline constexpr char kNotConfigured[] = "not_configured";

struct Deployment {
  std::optional<QUrl> webSite;          // registration and password reset pages
  std::optional<QUrl> supportSite;      // help link
  std::optional<QUrl> accountService;   // the account service's base address
  std::optional<QUrl> metricsService;   // the usage metrics' base address
  std::optional<QUrl> googleIssuer;
  std::optional<QString> googleClientId;
  std::optional<QString> googleClientSecret;
  std::optional<QUrl> appcast;
  std::optional<QString> updateKeyPath;
  // The install tree an update may replace ("installPrefix", an absolute path): the folder the
  // application's own install laid out and marked with its manifest.
  std::optional<QString> installPrefix;
  // Seconds between scheduled update checks ("updateCheckInterval", a positive whole number).
  std::optional<qint64> updateCheckInterval;

  // Parses a deployment file's content; values that are missing, empty or malformed (an address
  // that is no http(s) URL with a host) stay none. None for the whole when the text does not
  // parse, holds no JSON object or exceeds 1 MiB.
  static std::optional<Deployment> parse(const QByteArray& json);
  // The file named by $TESSIVO_DEPLOYMENT_FILE, else share/tessivo/deployment.json. A file that
  // cannot be read gives a deployment with nothing configured (and one log line).
  static Deployment load();
  // Loaded once, on first use.
  static const Deployment& current();
};

// Localised-key form of a missing value: empty when `value` is there, else kNotConfigured.
template <typename T>
QString configurationError(const std::optional<T>& value) {
  return value ? QString() : QString::fromLatin1(kNotConfigured);
}

// Addresses built from the deployment's hosts; none while the deployment names no host.
const std::optional<QUrl>& registrationPage();
const std::optional<QUrl>& passwordResetPage();
const std::optional<QUrl>& supportPage();
// The Google client identifier's reversed-domain scheme followed by ":/oauthredirect".
const std::optional<QUrl>& googleRedirectAddress();
std::optional<QUrl> googleRedirectAddressFor(const QString& clientId);

}  // namespace tessivo
