// The account and metrics clients' own work: one request built (parameters, headers, form body),
// one 1 KB answer mapped into a user record, and one heartbeat over 50 running sessions.
#include <QtNetwork/QNetworkRequest>

#include <benchmark/benchmark.h>

#include "Services/QLogService.h"
#include "Services/QUserService.h"

namespace {

// Times three pieces of client work: building a request, mapping an answer and running a metrics
// heartbeat. Each benchmark sets up its client, service or answer before the loop, so that only
// the repeated work is timed, and both services are given the same made-up device. The first two
// hand their results to DoNotOptimize, so that the compiler cannot drop the work that made them.
QDeviceInfo accountBenchDevice() {
  return QDeviceInfo{QString(64, QLatin1Char('a')), QStringLiteral("Model"), QStringLiteral("CPU @ 2.00GHz\n"),
                     QStringLiteral("Linux 6.1.0"), QStringLiteral("Vendor")};
}

void BM_AccountRequestBuilt(benchmark::State& state) {
  tessivo::HttpClient client;
  QUserService service(QServiceAddresses{QUrl(QStringLiteral("https://accounts.example.org")), std::nullopt},
                       accountBenchDevice(), client, QStoredCredentials{QStringLiteral("user@example.org"),
                                                                        QStringLiteral("secret")});
  for (auto _ : state) {
    tessivo::HttpParams params;
    params.set(QStringLiteral("email"), QStringLiteral("someone@example.org"));
    // The move gives the parameters away, which is why they are built anew in each pass and their
    // cost is part of the figure.
    auto spec = service.endPointRequest(UserEndPoint::checkEmailExisted, tessivo::HttpMethod::post, std::move(params), {});
    auto prepared = tessivo::HttpClient::prepare(*spec);
    benchmark::DoNotOptimize(prepared.second.data());
  }
}
BENCHMARK(BM_AccountRequestBuilt)->Unit(benchmark::kMicrosecond);

void BM_AccountAnswerMapped1KB(benchmark::State& state) {
  QByteArray body = "<response><status>SUCCESS</status><name>Ann Lee</name><username>ann</username>"
                    "<email>ann@example.org</email><session>";
  // The opening part is 117 bytes, so 877 filler bytes go in; the 30 held back cover the 21 bytes
  // of closing tags, and the body ends at 1015 bytes.
  body += QByteArray(1024 - body.size() - 30, 's');
  body += "</session></response>";
  const tessivo::HttpAnswer answer{200, body, std::nullopt};
  for (auto _ : state) {
    auto mapped = QBaseService::mapResponse<QUserInfo>(answer);
    benchmark::DoNotOptimize(mapped.record);
  }
  // Uses the finished body's real size: 1000 passes report 1015000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_AccountAnswerMapped1KB)->Unit(benchmark::kMicrosecond);

void BM_MetricsHeartbeat50Sessions(benchmark::State& state) {
  tessivo::HttpClient client;
  // The callable always returns 1000, so time read through it stands still from one pass to the
  // next.
  QLogService service(QServiceAddresses{}, accountBenchDevice(), client, [] { return std::int64_t{1000}; });
  for (int i = 0; i < 50; ++i) service.addSystemMetrict(QStringLiteral("App %1").arg(i), QStringLiteral("Cam"));
  service.sendSystemMetrics();  // every session sent once: the heartbeats below find none due
  for (auto _ : state) service.sendSystemMetrics();
}
BENCHMARK(BM_MetricsHeartbeat50Sessions)->Unit(benchmark::kMicrosecond);

}  // namespace
