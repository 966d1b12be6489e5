// Events and session records. The camera engine calls in from its own threads; every call is
// moved to the main thread, so the session table has one owner and needs no lock.
#include "Services/QLogService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <deque>
#include <mutex>

#include "Services/ApplicationLog.h"

using tessivo::HttpMethod;
using tessivo::HttpParams;

namespace {

// Turns usage events and per-application session records into HTTP posts. A call, made directly or
// through the sink, becomes a closure that owns copies of its arguments and runs on the main
// thread, where the session table, the e-mail and the timer are touched without a lock. A timer
// ticks over the sessions and sends those that are due; camera changes and removals send outside
// that rhythm. For each send the session builds its own record and stamps the time, then the
// service adds the e-mail and posts it.
QString logServiceText(const std::string& text) { return QString::fromStdString(text); }

QVariant logServiceValue(const QQelvoMetricValue& value) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return QString::fromStdString(v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          // std::int64_t may be long while Qt's type is long long, so naming qlonglong fixes one
          // QVariant type on every platform; the unsigned case does the same.
          return QVariant::fromValue<qlonglong>(v);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          return QVariant::fromValue<qulonglong>(v);
        } else {
          return QVariant::fromValue(v);
        }
      },
      value);
}

void logServiceAnswer(const char* what, const tessivo::HttpAnswer& answer) {
  // -1 in the log stands for an answer that carries no HTTP status.
  TQ_APPLOG(debug, std::string(what) + std::to_string(answer.status ? *answer.status : -1));
}

}  // namespace

// Work handed to the main thread. The closures pass through a std::mutex rather than through Qt's
// event queue alone, so the hand-over is one a thread checker sees; the posted event only wakes
// the main thread. The event itself is made under that mutex and read under it too, since Qt's
// queue hands it over unseen by the checker.
class QLogServiceMainQueue : public QObject {
public:
  // Only the closure that finds the queue empty posts a wake-up, because one event drains
  // everything. Three posts before the main thread gets round to it make one event and three
  // closures, run in the order they were posted.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const bool wake = pending_.empty();
    pending_.push_back(std::move(work));
    if (wake) QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }

protected:
  // Takes the whole batch out under the mutex and runs it after the mutex is released. A closure
  // may therefore post again without deadlock: it finds the queue empty, so a new event is posted
  // for it.
  bool event(QEvent* e) override {
    std::deque<std::function<void()>> work;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = e->type() == QEvent::User;
      if (wake) work.swap(pending_);
    }
    // Events of other types, which QObject handles itself, leave the pending work where it is.
    if (!wake) return QObject::event(e);
    for (auto& item : work) item();
    return true;
  }

private:
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
};

QString currentUTCTimeString() { return currentUTCTimeString(QDateTime::currentDateTimeUtc()); }

QString currentUTCTimeString(const QDateTime& now) {
  if (!now.isValid()) return {};
  return now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The delegate is kept as a plain pointer and used at each send, so the service must outlive its
// sessions. lastSendMetric stays 0 here, which makes a new session due at the next heartbeat.
QSystemMetrics::QSystemMetrics(QString uuid, QString language, QString version, QString oemPlatform, QString app,
                               QString callingExe, QString camera, QLogService* delegate)
    : session_id(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      uuid(std::move(uuid)),
      camera(std::move(camera)),
      start_time(delegate->now()),
      app(std::move(app)),
      version(std::move(version)),
      language(std::move(language)),
      os(delegate->os),
      oem_platform(std::move(oemPlatform)),
      calling_exe(std::move(callingExe)),
      delegate(delegate) {}

HttpParams QSystemMetrics::metrictDate() {
  // Stamped while the record is built, before the address is checked, so a dropped record also
  // waits the full interval instead of being tried at every tick.
  lastSendMetric = delegate->now();
  TQ_APPLOG(debug, calling_exe.toStdString() + " session_id " + session_id.toStdString() +
                       ", last send metrict: " + std::to_string(lastSendMetric));
  HttpParams params;
  params.set(QStringLiteral("session_id"), session_id);
  params.set(QStringLiteral("uuid"), uuid);
  params.set(QStringLiteral("camera"), camera);
  params.set(QStringLiteral("start_time"), QVariant::fromValue<qlonglong>(start_time));
  params.set(QStringLiteral("end_time"), QVariant::fromValue<qlonglong>(lastSendMetric));
  params.set(QStringLiteral("app"), app);
  params.set(QStringLiteral("version"), version);
  params.set(QStringLiteral("language"), language);
  params.set(QStringLiteral("os"), os);
  params.set(QStringLiteral("oem_platform"), oem_platform);
  params.set(QStringLiteral("calling_exe"), calling_exe);
  params.set(QStringLiteral("oem"), delegate->oem);
  return params;
}

void QSystemMetrics::sendMetric() { delegate->sendSystemMetric(*this); }

QLogService::QLogService()
    : QLogService(QServiceAddresses::fromDeployment(), QDeviceInfo::read(), tessivo::HttpClient::shared()) {}

QLogService::QLogService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client, Clock clock)
    : QBaseService(std::move(addresses), std::move(device), client),
      clock_(std::move(clock)),
      mainQueue_(std::make_unique<QLogServiceMainQueue>()) {
  // Posted events run on the thread the receiver lives on, so the queue is moved to the
  // application's thread. With no application object it stays on the constructing thread, which
  // then counts as the main one.
  if (auto* app = QCoreApplication::instance()) mainQueue_->moveToThread(app->thread());
  // With the queue as context, the e-mail is cleared on the queue's thread and the connection ends
  // when the queue is destroyed.
  QObject::connect(&client, &tessivo::HttpClient::accountReset, mainQueue_.get(), [this] { email_.clear(); });
}

// Defined here because the queue's type is complete only in this file, and unique_ptr needs that
// to delete it.
QLogService::~QLogService() = default;

// Allocated once and never deleted, so the reference held by the installed sink stays valid until
// the process ends.
QLogService& QLogService::sharedInstance() {
  static QLogService* service = new QLogService();
  return *service;
}

void QLogService::installAsMetricsSink() {
  QQelvoWrapper::setMetricsSink(std::make_shared<QLogServiceSink>(sharedInstance()));
}

std::int64_t QLogService::now() const {
  return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch();
}

bool QLogService::heartbeatRunning() const { return systemMetricTimer_ && systemMetricTimer_->isActive(); }

void QLogService::setSignedInEmail(const std::optional<QString>& email) {
  // Signing out stores an empty text, so records still carry the "email" key, with no address in
  // it.
  onMainThread([this, email] { email_ = email.value_or(QString()); });
}

// On the main thread the work is done before the call returns, ahead of closures other threads
// have already queued. From other threads the call returns at once and the work follows later.
void QLogService::onMainThread(std::function<void()> work) {
  if (QThread::currentThread() == mainQueue_->thread()) {
    work();
    return;
  }
  mainQueue_->post(std::move(work));
}

bool QLogService::droppedUnconfigured(const std::optional<QUrl>& url) {
  if (url) return false;
  // The notice is logged once per service, however many records are dropped. The flag needs no
  // lock since its callers run on the main thread.
  if (!loggedUnconfigured_) {
    loggedUnconfigured_ = true;
    TQ_APPLOG(info, "Usage metrics are dropped: the deployment names no metrics address");
  }
  return true;
}

void QLogService::metric(const QString& eventName, HttpParams params) {
  // The closure is mutable so that its own copy of the parameters can be extended and then moved
  // into the request.
  onMainThread([this, eventName, params = std::move(params)]() mutable {
    if (droppedUnconfigured(logUrl())) return;
    params.set(QStringLiteral("id"), uuid);
    params.set(QStringLiteral("event"), eventName);
    params.set(QStringLiteral("agent"), QStringLiteral("Velmora Tessivo ") + version);
    params.set(QStringLiteral("email"), email_);
    // The date is read when the closure runs, so for a call from another thread it is the
    // hand-over time, not the call time.
    logRequest(HttpMethod::post, std::move(params), {{QByteArrayLiteral("date"), currentUTCTimeString().toLatin1()}},
               [](const tessivo::HttpAnswer& answer) { logServiceAnswer("Metric response: ", answer); });
  });
}

void QLogService::addSystemMetrict(const QString& appName, const QString& camera) {
  onMainThread([this, appName, camera] {
    // Adding a name that is already present replaces its record with one that has a new session id
    // and start time.
    systemMetrics_[appName] = std::make_shared<QSystemMetrics>(uuid, languageSetting(), version, model,
                                                               rawValue(product), appName, camera, this);
    // Created with the first session and inside the closure, because a QTimer must be started on
    // the thread it lives on. It goes on ticking when the table becomes empty.
    if (!systemMetricTimer_) {
      systemMetricTimer_ = std::make_unique<QTimer>();
      systemMetricTimer_->setInterval(kHeartbeatMilliseconds);
      QObject::connect(systemMetricTimer_.get(), &QTimer::timeout, mainQueue_.get(), [this] { sendSystemMetrics(); });
      systemMetricTimer_->start();
    }
  });
}

void QLogService::removeSystemMetrict(const QString& appName) {
  onMainThread([this, appName] {
    const auto it = systemMetrics_.find(appName);
    if (it == systemMetrics_.end()) return;
    // This copy of the pointer keeps the session alive past the erase, so its closing record can
    // still be built and sent.
    const auto session = it->second;
    systemMetrics_.erase(it);
    session->sendMetric();
  });
}

void QLogService::updateCamera(const QString& camera) {
  onMainThread([this, camera] {
    for (auto& [name, session] : systemMetrics_) {
      if (!camera.isEmpty()) session->camera = camera;
      session->sendMetric();
    }
  });
}

void QLogService::sendSystemMetrics() {
  const std::int64_t current = now();
  for (auto& [name, session] : systemMetrics_) {
    // A session last sent at 1000 is due from 1120 on. A send for a camera change also moves the
    // stamp, which puts off the next heartbeat send.
    if (current >= session->lastSendMetric + kResendSeconds) session->sendMetric();
  }
}

void QLogService::sendSystemMetric(QSystemMetrics& systemMetrict) {
  HttpParams params = systemMetrict.metrictDate();
  if (droppedUnconfigured(sessionUrl())) return;
  params.set(QStringLiteral("email"), email_);
  request(sessionUrl(), HttpMethod::post, std::move(params), {}, tessivo::ParameterEncoding::json,
          [](const tessivo::HttpAnswer& answer) { logServiceAnswer("SystemMetric response: ", answer); });
}

void QLogServiceSink::metric(const std::string& eventName, const QQelvoMetricParams& params) {
  HttpParams converted;
  // Converted on the engine's calling thread, so the closure queued later holds Qt values of its
  // own and nothing of the caller's map.
  for (const auto& [name, value] : params) converted.set(logServiceText(name), logServiceValue(value));
  service_.metric(logServiceText(eventName), std::move(converted));
}

void QLogServiceSink::addSystemMetric(const std::string& appName, const std::string& camera) {
  service_.addSystemMetrict(logServiceText(appName), logServiceText(camera));
}

void QLogServiceSink::removeSystemMetric(const std::string& appName) {
  service_.removeSystemMetrict(logServiceText(appName));
}

void QLogServiceSink::updateCamera(const std::string& camera) { service_.updateCamera(logServiceText(camera)); }
