// The update feed: an RSS appcast read on the application's HTTP client, its items, and the
// updater that checks it on request and at an interval. The updater shows nothing itself: its
// outcomes go to hooks (the application delegate's alerts).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Services/HttpClient.h"

class QTimer;

// One release of the feed. Only an item with every field is offered.
struct TQAppcastItem {
  QString version;         // the build number ("57")
  QString displayVersion;  // the short version ("2.1.0")
  QUrl fileURL;            // the enclosure's address: https, or http to the loopback host
  std::uint64_t length = 0;
  QByteArray signature;    // the enclosure's Ed25519 signature, 64 raw bytes

  // "2.1.0.57": how the item compares and how the alerts show it.
  QString fullVersion() const { return displayVersion + QLatin1Char('.') + version; }
};

namespace tessivo {

// The largest feed read.
inline constexpr qint64 kAppcastMaxBytes = 1 << 20;

// The feed's complete items in their order. None for a feed that is not well-formed XML, is larger
// than kAppcastMaxBytes, declares a DTD or entities, or nests deeper than 64 elements. An item
// without a version, display version, enclosure address, positive length or 64-byte signature,
// or with an address that is neither https nor loopback http, is left out.
std::optional<std::vector<TQAppcastItem>> parseAppcast(const QByteArray& feed);

// Compares dotted versions part by part: numbers by value, other parts as text, a missing part
// before any present one ("2.1" < "2.1.0"). Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

// The newest item of `items` newer than `running`; none when there is none.
std::optional<TQAppcastItem> newestUpdate(const std::vector<TQAppcastItem>& items, const QString& running);

}  // namespace tessivo

class TQUpdater : public QObject {
  Q_OBJECT

 public:
  // The default interval between scheduled checks.
  static constexpr std::chrono::seconds kDefaultCheckInterval{24 * 60 * 60};

  struct Configuration {
    std::optional<QUrl> feed;  // none: nothing is checked
    std::chrono::milliseconds interval = kDefaultCheckInterval;
    QString runningVersion;    // short version, ".", build number
    tessivo::HttpClient* client = nullptr;  // none: the shared client
  };

  // Where a check ends. `checkFailed` is told only for checks the user asked for, with the
  // localisation key of what went wrong ("not_configured", "update_check_failed").
  struct Hooks {
    std::function<void()> noUpdateFound;
    std::function<void(const TQAppcastItem&)> updateFound;
    std::function<void(const QString& errorKey)> checkFailed;
  };

  explicit TQUpdater(Configuration configuration, QObject* parent = nullptr);
  ~TQUpdater() override;

  // The application's updater: the deployment's feed and interval, the running version.
  static TQUpdater& shared();

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  const Configuration& configuration() const { return configuration_; }

  // A check the user asked for (the About page's link). A check already running is not doubled.
  void checkForUpdatesInBackground();
  // Starts checking every interval, the first after one interval; nothing without a feed.
  void startScheduledChecks();
  bool checking() const { return inFlight_; }
  bool scheduled() const;
  // An update was installed; it runs from the next start. This process can install nothing more
  // (its own tree is gone) and would only find the same version again: no check goes out until
  // the next start, and one the user asks for finds no update.
  void updateInstalled(const TQAppcastItem& item);
  const std::optional<QString>& installedVersion() const { return installed_; }

 private:
  void check(bool userAsked);
  void finish(const tessivo::HttpAnswer& answer, bool userAsked);

  Configuration configuration_;
  Hooks hooks_;
  tessivo::HttpHandle running_;
  bool inFlight_ = false;
  QPointer<QTimer> timer_;
  std::optional<QString> installed_;
};
