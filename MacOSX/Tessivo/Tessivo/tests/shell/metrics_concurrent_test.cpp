// The camera engine starts and ends sessions from its own threads; the session table stays the
// main thread's.
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Services/QLogService.h"
#include "settings_env.h"

namespace {

TEST(MetricsConcurrentTest, ConcurrentEngineSessionCallsEndOnTheMainThread) {
  ScopedHome home;
  tessivo::HttpClient client;
  // No addresses: the sends are dropped, the table is what is checked.
  QLogService service(QServiceAddresses{}, QDeviceInfo{}, client, [] { return std::int64_t{1000}; });
  QQelvoWrapper::setMetricsSink(std::make_shared<QLogServiceSink>(service));

  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string name = "App" + std::to_string(t) + "-" + std::to_string(r % 5);
        QQelvoWrapper::addSystemMetrictWithAppName(name, "Cam");
        QQelvoWrapper::updateCameraWithCamera(r % 2 ? "Cam " + std::to_string(t) : std::string());
        QQelvoWrapper::removeSystemMetrictWithAppName(name);
      }
      QQelvoWrapper::addSystemMetrictWithAppName("Keep" + std::to_string(t), "Cam");
    });
  }
  // The main thread keeps serving queued calls while the workers run.
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
  for (auto& worker : workers) worker.join();
  QCoreApplication::sendPostedEvents();
  QQelvoWrapper::setMetricsSink(nullptr);

  std::vector<QString> names;
  for (const auto& [name, session] : service.systemMetrics()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Keep0"), QStringLiteral("Keep1"), QStringLiteral("Keep2"),
                                         QStringLiteral("Keep3")}));
  EXPECT_TRUE(service.heartbeatRunning());
  for (int t = 0; t < kThreads; ++t) QQelvoWrapper::removeSystemMetrictWithAppName("Keep" + std::to_string(t));
}

}  // namespace
