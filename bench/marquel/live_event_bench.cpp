// Live-event C interface round trips against a loopback server (milliseconds).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../../Marquel/tests/facade/LoopbackServer.h"
#include "AudioCaptureMac.h"
#include "MediaCoreApi.h"

namespace {

// Times the session calls of the C interface against a server in the same process that replies
// with fixed XML. The login case keeps vmo_login and vmo_session_end inside the timed loop, so
// each iteration opens and closes a session. The enumeration case logs in once beforehand and
// times only the listing and the release of its result.
const char* kLoginOk = "<r><status>SUCCESS</status><name>A</name><username>a</username></r>";

std::string nineteenEvents() {
  std::string s = "<r><status>SUCCESS</status><events>";
  for (int i = 0; i < 19; ++i) s += "<event><event_id>" + std::to_string(i) + "</event_id><name>n</name></event>";
  return s + "</events></r>";
}

// Login through session end: one request plus engine start-up and shut-down.
void BM_LoginRoundTrip(benchmark::State& state) {
  CAudioCaptureMac::SetDefaultSourceName("null");
  LoopbackServer srv([](const std::string&) { return LoopbackServer::Reply{"", kLoginOk}; }, 1 << 30);
  for (auto _ : state) {
    int error = -1;
    vmo_session* s = vmo_login(srv.base().c_str(), "a", "b", nullptr, &error, nullptr);
    if (!s) state.SkipWithError("login failed");
    vmo_session_end(&s);
  }
}
BENCHMARK(BM_LoginRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EnumerateNineteen(benchmark::State& state) {
  CAudioCaptureMac::SetDefaultSourceName("null");
  // Declared before the server because the handler captures it by reference: locals are destroyed
  // in reverse order, so the string outlives the server.
  const std::string events = nineteenEvents();
  LoopbackServer srv(
      [&](const std::string& line) {
        // Login and listing share one server: a request line containing /login gets kLoginOk, any
        // other the event list.
        return LoopbackServer::Reply{"", line.find("/login") != std::string::npos ? kLoginOk : events};
      },
      1 << 30);
  int error = -1;
  vmo_session* s = vmo_login(srv.base().c_str(), "a", "b", nullptr, &error, nullptr);
  for (auto _ : state) {
    vmo_event_enumeration* en = vmo_enumerate_events(s);
    if (!en || en->count != 19) state.SkipWithError("enumeration failed");
    vmo_event_enumeration_destroy(&en);
  }
  vmo_session_end(&s);
}
BENCHMARK(BM_EnumerateNineteen)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
