// The appcast reader and the updater. The feed is outside input: it is read without a DTD or
// entities, bounded in size and depth, and an item is offered only when everything needed to
// download and check its package is there.
#include "Services/TQAppcast.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QXmlStreamReader>

#include "Services/ApplicationLog.h"
#include "Services/Deployment.h"
#include "Services/QBaseService.h"
#include "Services/VLInstallUtils.h"

namespace tessivo {
namespace {

// Turns the bytes of a feed into complete items, picks the newest one above the running version
// and reports the outcome through hooks. The parser gathers each item in a draft and validates it
// when its element closes, and the survivors are ranked by their dotted versions. User requests
// and timer ticks share one path: check sends the request and finish handles its answer. One flag
// keeps a single request in flight, and the installed version, once set, ends checking for the
// rest of the process.
constexpr int kAppcastMaxDepth = 64;
constexpr qsizetype kAppcastSignatureBytes = 64;

// What an <item> has given so far; the enclosure's attributes and the item's own elements may
// each carry the versions.
struct AppcastDraft {
  QString version;
  QString displayVersion;
  QString url;
  QString length;
  QString signature;
  // Depth of the <item> element itself: its direct children stand at depth + 1, and its end tag is
  // the one met at this same depth.
  int depth = 0;
};

// The first field that fails rejects this item alone; the caller carries on with the rest of the
// feed.
std::optional<TQAppcastItem> appcastItemFrom(const AppcastDraft& draft) {
  TQAppcastItem item;
  item.version = draft.version.trimmed();
  item.displayVersion = draft.displayVersion.trimmed();
  if (item.version.isEmpty() || item.displayVersion.isEmpty()) return std::nullopt;
  // StrictMode turns a malformed address into an invalid URL, where the default tolerant mode
  // would try to repair it.
  item.fileURL = QUrl(draft.url.trimmed(), QUrl::StrictMode);
  if (!HttpClient::isAllowedAddress(item.fileURL)) return std::nullopt;
  bool ok = false;
  item.length = draft.length.trimmed().toULongLong(&ok);
  if (!ok || item.length == 0) return std::nullopt;
  // Without the abort option the decoder skips illegal characters, and a damaged signature could
  // still decode to something.
  const auto decoded = QByteArray::fromBase64Encoding(draft.signature.trimmed().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  // Only the form is tested here: 64 bytes, which is 88 Base64 characters with padding.
  if (!decoded || decoded.decoded.size() != kAppcastSignatureBytes) return std::nullopt;
  item.signature = decoded.decoded;
  return item;
}

// Versions are taken from attributes only while the draft has none, whereas the item's own
// elements overwrite them, so the elements win in whichever order the two appear.
void readEnclosure(const QXmlStreamAttributes& attributes, AppcastDraft& draft) {
  for (const QXmlStreamAttribute& a : attributes) {
    // The local name, without any namespace prefix, so a prefixed version attribute matches like a
    // plain one.
    const QStringView name = a.name();
    if (name == u"url") draft.url = a.value().toString();
    else if (name == u"length") draft.length = a.value().toString();
    else if (name == u"edSignature") draft.signature = a.value().toString();
    else if (name == u"version" && draft.version.isEmpty()) draft.version = a.value().toString();
    else if (name == u"shortVersionString" && draft.displayVersion.isEmpty())
      draft.displayVersion = a.value().toString();
  }
}

// ASCII digits only, because the comparison by length and character below holds for these. An
// empty part, as in "2..1", is not a number and is compared as text.
bool isAppcastNumber(QStringView part) {
  if (part.isEmpty()) return false;
  for (const QChar c : part)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// Numbers of any length, by value.
int compareAppcastNumbers(QStringView a, QStringView b) {
  while (a.size() > 1 && a.front() == QLatin1Char('0')) a = a.mid(1);
  while (b.size() > 1 && b.front() == QLatin1Char('0')) b = b.mid(1);
  // With leading zeros gone, the longer number is the larger, and equal lengths sort as text.
  // "007" against "10" becomes "7" against "10", one digit against two, so it is smaller. Nothing
  // is converted, so nothing can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<std::vector<TQAppcastItem>> parseAppcast(const QByteArray& feed) {
  if (feed.size() > kAppcastMaxBytes) return std::nullopt;
  QXmlStreamReader xml(feed);
  std::vector<TQAppcastItem> items;
  std::optional<AppcastDraft> draft;
  // Points into the current draft while a version element's text is being read. Each start or end
  // tag clears it, so it never outlives the draft.
  QString* textTarget = nullptr;
  int depth = 0;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        return std::nullopt;
      case QXmlStreamReader::StartElement: {
        if (++depth > kAppcastMaxDepth) return std::nullopt;
        const QStringView name = xml.name();
        textTarget = nullptr;
        // An <item> nested inside another does not start a new draft; it is passed over like any
        // unknown child.
        if (name == u"item" && !draft) {
          draft.emplace();
          draft->depth = depth;
        } else if (draft && depth == draft->depth + 1) {
          if (name == u"enclosure") readEnclosure(xml.attributes(), *draft);
          else if (name == u"version") textTarget = &draft->version;
          else if (name == u"shortVersionString") textTarget = &draft->displayVersion;
          // A repeated element replaces the earlier text, and an element replaces a value taken
          // from the enclosure.
          if (textTarget) textTarget->clear();
        }
        break;
      }
      case QXmlStreamReader::Characters:
        // The reader may deliver one text in several pieces, so they are appended.
        if (textTarget) *textTarget += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        textTarget = nullptr;
        // Tested before depth is lowered, so it matches the end tag of the drafted item and not
        // that of a child.
        if (draft && depth == draft->depth) {
          if (auto item = appcastItemFrom(*draft)) items.push_back(std::move(*item));
          draft.reset();
        }
        --depth;
        break;
      default:
        break;
    }
  }
  // The loop also ends on a parse error. Items collected before it are dropped, so a truncated
  // feed yields none at all.
  if (xml.hasError()) return std::nullopt;
  return items;
}

int compareVersions(const QString& a, const QString& b) {
  const QStringList left = a.split(QLatin1Char('.'));
  const QStringList right = b.split(QLatin1Char('.'));
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    if (i >= left.size()) return -1;
    if (i >= right.size()) return 1;
    const QStringView l = left[i], r = right[i];
    const int c = isAppcastNumber(l) && isAppcastNumber(r) ? compareAppcastNumbers(l, r) : l.compare(r);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<TQAppcastItem> newestUpdate(const std::vector<TQAppcastItem>& items, const QString& running) {
  const TQAppcastItem* newest = nullptr;
  for (const TQAppcastItem& item : items) {
    if (compareVersions(item.fullVersion(), running) <= 0) continue;
    // Strictly greater, so the first of several equal versions is kept.
    if (!newest || compareVersions(item.fullVersion(), newest->fullVersion()) > 0) newest = &item;
  }
  if (!newest) return std::nullopt;
  return *newest;
}

}  // namespace tessivo

TQUpdater::TQUpdater(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
  if (!configuration_.feed) {
    TQ_APPLOG(info, "The update feed is not configured");
  } else if (!tessivo::HttpClient::isAllowedAddress(*configuration_.feed)) {
    TQ_APPLOG(error, "The update feed is not an https address; updates are not configured");
    configuration_.feed.reset();
  }
  // A zero interval would make the timer fire on every pass of the event loop.
  if (configuration_.interval <= std::chrono::milliseconds::zero()) configuration_.interval = kDefaultCheckInterval;
}

TQUpdater::~TQUpdater() { running_.cancel(); }

TQUpdater& TQUpdater::shared() {
  // Built on the first call and owned by the application object, so that object must exist before
  // the first call and the reference must not be used after it is destroyed.
  static TQUpdater* updater = [] {
    const tessivo::Deployment& deployment = tessivo::Deployment::current();
    Configuration configuration;
    // Only the application's own install tree is ever replaced: run from anywhere else, there is
    // nothing to check for.
    if (deployment.appcast && !VLInstallUtils::installPrefix().empty()) configuration.feed = deployment.appcast;
    if (deployment.updateCheckInterval) configuration.interval = std::chrono::seconds(*deployment.updateCheckInterval);
    configuration.runningVersion = QBaseService::applicationVersion();
    return new TQUpdater(std::move(configuration), QCoreApplication::instance());
  }();
  return *updater;
}

void TQUpdater::checkForUpdatesInBackground() { check(true); }

void TQUpdater::startScheduledChecks() {
  // A second call keeps the existing timer instead of adding another.
  if (!configuration_.feed || timer_ || installed_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(configuration_.interval);
  connect(timer_, &QTimer::timeout, this, [this] { check(false); });
  timer_->start();
}

bool TQUpdater::scheduled() const { return timer_ && timer_->isActive(); }

void TQUpdater::updateInstalled(const TQAppcastItem& item) {
  installed_ = item.fullVersion();
  TQ_APPLOG(info, "Update " + installed_->toStdString() + " installed; no further update checks until the next start");
  if (timer_) timer_->stop();
}

void TQUpdater::check(bool userAsked) {
  if (!configuration_.feed) {
    TQ_APPLOG(info, "Update check skipped: the update feed is not configured");
    if (userAsked && hooks_.checkFailed) hooks_.checkFailed(QString::fromLatin1(tessivo::kNotConfigured));
    return;
  }
  if (installed_) {
    TQ_APPLOG(info, "Update check skipped: " + installed_->toStdString() + " is installed and runs from the next start");
    if (userAsked && hooks_.noUpdateFound) hooks_.noUpdateFound();
    return;
  }
  // The request is dropped, not queued, and the check under way keeps the userAsked value it
  // started with.
  if (inFlight_) return;
  inFlight_ = true;
  tessivo::HttpRequestSpec spec;
  spec.url = *configuration_.feed;
  spec.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/rss+xml, application/xml")});
  tessivo::HttpClient& client = configuration_.client ? *configuration_.client : tessivo::HttpClient::shared();
  // The QPointer turns an answer that arrives after the updater's destruction into a no-op.
  running_ = client.send(spec, [self = QPointer<TQUpdater>(this), userAsked](const tessivo::HttpAnswer& answer) {
    if (self) self->finish(answer, userAsked);
  });
}

void TQUpdater::finish(const tessivo::HttpAnswer& answer, bool userAsked) {
  // Cleared before any exit or hook, so that every outcome permits the next check, even one
  // started from inside a hook.
  inFlight_ = false;
  running_ = {};
  // Sent before the installation: it would offer the installed version again.
  if (installed_) return;
  const auto failed = [&](const std::string& why) {
    TQ_APPLOG(error, "Update check failed: " + why);
    if (userAsked && hooks_.checkFailed) hooks_.checkFailed(QStringLiteral("update_check_failed"));
  };
  // Any status outside 200 to 299 is a failure, including 304. The status is dereferenced only
  // after the test that it is present.
  if (answer.error || !answer.status || *answer.status < 200 || *answer.status >= 300) {
    failed(answer.status ? "status " + std::to_string(*answer.status)
                         : "no answer (" + (answer.error ? answer.error->reason.toStdString() : std::string()) + ")");
    return;
  }
  const auto items = tessivo::parseAppcast(answer.body);
  if (!items) {
    failed("the feed is not a well-formed appcast without DTD or entities");
    return;
  }
  if (auto newest = tessivo::newestUpdate(*items, configuration_.runningVersion)) {
    TQ_APPLOG(info, "Update found: " + newest->fullVersion().toStdString());
    if (hooks_.updateFound) hooks_.updateFound(*newest);
    return;
  }
  TQ_APPLOG(debug, "No update newer than " + configuration_.runningVersion.toStdString());
  // Unlike checkFailed, this hook and updateFound also run for scheduled checks.
  if (hooks_.noUpdateFound) hooks_.noUpdateFound();
}
