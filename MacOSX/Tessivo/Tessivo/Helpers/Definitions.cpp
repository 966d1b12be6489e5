// Shared constants, each made once on first use.
#include "Helpers/Definitions.h"

#include "Helpers/DepthCameraNames.h"

namespace tessivo {

// Compares and builds addresses and converts raw pointer states; isUpdateCheckLink matches the
// whole URL, and addressWithPath inserts no slash, so "/a" plus "b" gives "/ab".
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

bool isDepthCamera(const QString& name) { return isDepthCameraName(name.toStdString()); }

}  // namespace tessivo

std::optional<VLMouseState> mouseStateFromRaw(int raw) {
  // The cast checks nothing itself: 4 becomes up, 5 or -1 gives none.
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<VLMouseState>(raw);
}
