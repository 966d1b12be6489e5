// Shared constants, each made once on first use.
#include "Helpers/Definitions.h"

#include <QtCore/QStringList>

#include <algorithm>

#include "Services/Deployment.h"
#include "VirtualCamera/VLCameraUtils.h"

namespace tessivo {

const QUrl& updateCheckLink() {
  static const QUrl link(QStringLiteral("tessivo://checkupdate"));
  return link;
}

bool isUpdateCheckLink(const QUrl& url) { return url == updateCheckLink(); }

QUrl addressWithPath(const QUrl& base, const QString& path) {
  QUrl url = base;
  url.setPath(base.path() + path);
  return url;
}

namespace {

std::optional<QUrl> definitionsAddress(const std::optional<QUrl>& host, const char* path) {
  if (!host) return std::nullopt;
  return addressWithPath(*host, QString::fromLatin1(path));
}

}  // namespace

const std::optional<QUrl>& registrationPage() {
  static const auto page = definitionsAddress(Deployment::current().webSite, "/register");
  return page;
}

const std::optional<QUrl>& passwordResetPage() {
  static const auto page = definitionsAddress(Deployment::current().webSite, "/user/resetpass");
  return page;
}

const std::optional<QUrl>& supportPage() {
  static const auto page = definitionsAddress(Deployment::current().supportSite, "/s/");
  return page;
}

std::optional<QUrl> googleRedirectAddressFor(const QString& clientId) {
  if (clientId.isEmpty()) return std::nullopt;
  QStringList parts = clientId.split(QLatin1Char('.'));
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

bool isDepthCamera(const QString& name) { return VLCameraUtils::isDepthCamera(name.toStdString()); }

}  // namespace tessivo

std::optional<VLMouseState> mouseStateFromRaw(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<VLMouseState>(raw);
}
