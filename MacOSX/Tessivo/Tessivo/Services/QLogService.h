// Usage metrics: events sent at once, and one session record per client application of the
// virtual camera, sent at its start, every 120 seconds, at each camera change and at its end.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Services/QBaseService.h"
#include "Services/QQelvoWrapper.h"

class QDateTime;
class QTimer;
class QLogService;
class QLogServiceMainQueue;

// The current UTC time as "yyyy-MM-dd HH:mm:ss".
QString currentUTCTimeString();
// `now` in UTC in the same form; empty for an invalid time.
QString currentUTCTimeString(const QDateTime& now);

// One running session.
class QSystemMetrics {
public:
  // Sets a new session id, the start time and the system from the delegate.
  QSystemMetrics(QString uuid, QString language, QString version, QString oemPlatform, QString app, QString callingExe,
                 QString camera, QLogService* delegate);

  const QString session_id;
  const QString uuid;
  QString camera;
  const std::int64_t start_time;
  const QString app;
  const QString version;
  const QString language;
  const QString os;
  const QString oem_platform;
  const QString calling_exe;
  QLogService* const delegate;
  std::int64_t lastSendMetric = 0;

  // Marks the record as sent now and gives its first twelve keys.
  tessivo::HttpParams metrictDate();
  void sendMetric();
};

class QLogService : public QBaseService {
public:
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kResendSeconds = 120;
  static constexpr int kHeartbeatMilliseconds = 1000;

  // The deployment's addresses, the machine's facts, the shared client and the system clock.
  QLogService();
  // Made on the main thread; session calls may then come from any thread.
  QLogService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client, Clock clock = {});
  ~QLogService() override;

  static QLogService& sharedInstance();
  // Makes the shared instance the receiver of the camera engine's metric calls (main thread).
  static void installAsMetricsSink();

  // All of these may be called from any thread: the work runs on the main thread, which alone
  // owns the session table.
  void metric(const QString& eventName, tessivo::HttpParams params);
  void addSystemMetrict(const QString& appName, const QString& camera);
  void removeSystemMetrict(const QString& appName);
  // A non-empty name becomes every session's camera; every session is sent either way.
  void updateCamera(const QString& camera);

  // Main thread: the heartbeat and one session's send.
  void sendSystemMetrics();
  void sendSystemMetric(QSystemMetrics& systemMetrict);

  // The signed-in user's e-mail, carried by every record; none while no one is signed in.
  void setSignedInEmail(const std::optional<QString>& email);

  // Main thread: the running sessions and whether the heartbeat runs.
  const std::map<QString, std::shared_ptr<QSystemMetrics>>& systemMetrics() const { return systemMetrics_; }
  bool heartbeatRunning() const;
  std::int64_t now() const;

private:
  void onMainThread(std::function<void()> work);
  bool droppedUnconfigured(const std::optional<QUrl>& url);

  Clock clock_;
  std::unique_ptr<QLogServiceMainQueue> mainQueue_;  // lives on the main thread
  std::unique_ptr<QTimer> systemMetricTimer_;
  std::map<QString, std::shared_ptr<QSystemMetrics>> systemMetrics_;
  QString email_;
  bool loggedUnconfigured_ = false;
};

// Hands the camera engine's metric calls to a log service.
class QLogServiceSink : public QQelvoMetricsSink {
public:
  explicit QLogServiceSink(QLogService& service) : service_(service) {}
  void metric(const std::string& eventName, const QQelvoMetricParams& params) override;
  void addSystemMetric(const std::string& appName, const std::string& camera) override;
  void removeSystemMetric(const std::string& appName) override;
  void updateCamera(const std::string& camera) override;

private:
  QLogService& service_;
};
