// The live-event C interface against a scripted loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppInfoWin.h"
#include "AudioCaptureMac.h"
#include "LoopbackServer.h"
#include "MediaCoreApi.h"
#include "MediaCoreApiInternal.h"
#include "VideoSwitch.h"
#include "FakeLive.h"

namespace {

const char* kLoginOk =
    "<r><status>SUCCESS</status><name>Ann Lee</name><username>ann</username>"
    "<xmpp-server>chat.example</xmpp-server><remote_auth>tok</remote_auth></r>";

// Global because the C callback carries no user pointer; SetUp empties it so that calls do not
// leak from one test into the next.
std::vector<std::pair<int, std::string>> gCalls;
void onCallback(int code, const char* text) { gCalls.emplace_back(code, text); }

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A session stored by login() is ended in TearDown. By then the test's own server, a local of the
// test body, has already stopped.
class LiveEventTest : public testing::Test {
protected:
  void SetUp() override {
    CAudioCaptureMac::SetDefaultSourceName("null");
    // Set again for each test, because one of them shortens the timeouts and the setting outlasts
    // it.
    vmoapi::setRequestTimeouts(2000, 3000);
    testing::internal::CaptureStdout();
    gCalls.clear();
  }
  void TearDown() override {
    // Also reached by tests that never logged in, so the call has to accept a pointer to a null
    // session.
    vmo_session_end(&session);
    testing::internal::GetCapturedStdout();
  }
  void login(LoopbackServer& srv, const char* password = "pw") {
    // Starts at -1, a value that none of the expected failures use, so an untouched error can be
    // told from a reported one.
    int error = -1;
    session = vmo_login(srv.base().c_str(), "ann", password, nullptr, &error, onCallback);
    ASSERT_NE(session, nullptr) << error;
  }
  vmo_session* session = nullptr;
};

TEST_F(LiveEventTest, LoginFillsTheSessionAndSendsBasicCredentials) {
  LoopbackServer srv([](const std::string&) { return LoopbackServer::Reply{"", kLoginOk}; });
  // With an empty password the header is still sent, encoding just "ann:", while the session's
  // password field stays null.
  login(srv, "");
  EXPECT_STREQ(session->full_name, "Ann Lee");
  EXPECT_STREQ(session->username, "ann");
  EXPECT_STREQ(session->xmpp_server, "chat.example");
  EXPECT_STREQ(session->remote_token, "tok");
  EXPECT_STREQ(session->uuid, "MediaCoreAPI");
  EXPECT_EQ(session->password, nullptr);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(has(reqs[0], "POST /api/login "));
  EXPECT_TRUE(has(reqs[0], "Authorization: Basic YW5uOg=="));  // "ann:"
  // The request spells the id "Api" where the session field has "API"; both spellings are checked
  // as they are.
  EXPECT_TRUE(has(reqs[0], "uuid=MediaCoreApi"));
}

TEST_F(LiveEventTest, LoginFailuresGiveTheirReason) {
  // These answers all arrive with status 200, so the exchange itself worked and the error is 0.
  // Error 3, tested further down, means that no usable HTTP answer came back.
  struct Case {
    const char* answer;
    int error;
  } cases[] = {{"Error: Invalid credentials", 0}, {"not xml", 0}, {"<r><status>FAIL</status></r>", 0}};
  for (const Case& c : cases) {
    LoopbackServer srv([&](const std::string&) { return LoopbackServer::Reply{"", c.answer}; });
    int error = -1;
    EXPECT_EQ(vmo_login(srv.base().c_str(), "a", "b", nullptr, &error, nullptr), nullptr) << c.answer;
    EXPECT_EQ(error, c.error) << c.answer;
  }
  int error = -1;
  int port = 0;
  {
    // This server exists only to obtain a port number. Once it is destroyed nothing listens there,
    // so the login below cannot connect.
    LoopbackServer gone([](const std::string&) { return LoopbackServer::Reply{}; });
    port = gone.port();
  }
  const std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(vmo_login(dead.c_str(), "a", "b", nullptr, &error, nullptr), nullptr);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(vmo_login(nullptr, "a", "b", nullptr, &error, nullptr), nullptr);
  EXPECT_EQ(vmo_login("http://127.0.0.1/", "a", "b", nullptr, nullptr, nullptr), nullptr);
}

// The body is a valid login in each case, so the status alone decides. A redirect counts as a
// failure just like a 4xx or 5xx.
TEST_F(LiveEventTest, LoginReadsOnlyA2xxAnswer) {
  struct Case {
    const char* status;
    const char* headers;
    bool loggedIn;
  } cases[] = {{"200 OK", "", true},
               {"201 Created", "", true},
               {"500 Internal Server Error", "", false},
               {"302 Found", "Location: http://127.0.0.1:1/api/login\r\n", false},
               {"401 Unauthorized", "", false},
               {"404 Not Found", "", false}};
  for (const Case& c : cases) {
    LoopbackServer srv([&](const std::string&) {
      LoopbackServer::Reply r{c.headers, kLoginOk};
      r.status = c.status;
      return r;
    });
    int error = -1;
    vmo_session* s = vmo_login(srv.base().c_str(), "a", "b", nullptr, &error, nullptr);
    EXPECT_EQ(s != nullptr, c.loggedIn) << c.status;
    if (!c.loggedIn) {
      EXPECT_EQ(error, 3) << c.status;
    }
    // The loop can create several sessions, so each is ended here instead of being kept in the
    // fixture's single field.
    vmo_session_end(&s);
  }
}

TEST_F(LiveEventTest, SilentServerEndsWithinTheTimeout) {
  vmoapi::setRequestTimeouts(500, 700);
  LoopbackServer srv([](const std::string&) {
    LoopbackServer::Reply r;
    r.silent = true;
    return r;
  });
  int error = -1;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vmo_login(srv.base().c_str(), "a", "b", nullptr, &error, nullptr), nullptr);
  // The bound is far above the 700 set as the longer timeout, which leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(error, 3);
}

TEST_F(LiveEventTest, CookieReplacesCredentialsAndEventsAreCapped) {
  std::string events = "<r><status>SUCCESS</status><events>";
  for (int i = 0; i < 25; ++i) {
    events += "<event><event_id>" + std::to_string(i) + "</event_id><name>n" + std::to_string(i) + "</name></event>";
  }
  events += "</events></r>";
  LoopbackServer srv([&](const std::string& line) {
    // Only the login answer sets a cookie; the event list is served for any other request.
    if (has(line, "/login")) return LoopbackServer::Reply{"Set-Cookie: sid=abc; Path=/\r\n", kLoginOk};
    return LoopbackServer::Reply{"", events};
  });
  login(srv);
  // Only the name=value pair is kept; the attributes after the semicolon are dropped.
  EXPECT_STREQ(session->cookie, "sid=abc");
  vmo_event_enumeration* en = vmo_enumerate_events(session);
  ASSERT_NE(en, nullptr);
  // The server offers 25 events and the enumeration holds 19, numbers 0 to 18. It is then full,
  // which is why the manual add below returns null.
  EXPECT_EQ(en->count, 19u);
  EXPECT_STREQ(en->events[3]->name, "n3");
  EXPECT_EQ(vmo_event_enumeration_add(en, "x", "y", ""), nullptr);
  vmo_event_enumeration_destroy(&en);
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(has(reqs[1], "GET /api/enumerateevents "));
  EXPECT_TRUE(has(reqs[1], "Cookie: sid=abc"));
  EXPECT_FALSE(has(reqs[1], "Authorization"));
  EXPECT_EQ(vmo_enumerate_events(nullptr), nullptr);
}

// The four answers are a success with no events, a status other than SUCCESS that still lists one,
// an external entity naming a local file, and an entity built from repeats of another. Each has to
// give null, not an empty or partly filled enumeration.
TEST_F(LiveEventTest, RefusedEventAnswersGiveNull) {
  const char* answers[] = {
      "<r><status>SUCCESS</status><events></events></r>",
      "<r><status>DENIED</status><events><event><event_id>1</event_id></event></events></r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><events><event><event_id>&x;</event_id>"
      "</event></events></r>",
      "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r><events><event><event_id>&b;"
      "</event_id></event></events></r>",
  };
  // Read by the script on the server thread. It changes only between calls, when no request is
  // under way.
  const char* current = nullptr;
  LoopbackServer srv([&](const std::string& line) {
    return LoopbackServer::Reply{"", has(line, "/login") ? kLoginOk : current};
  });
  login(srv);
  for (const char* a : answers) {
    current = a;
    EXPECT_EQ(vmo_enumerate_events(session), nullptr) << a;
  }
}

// Starting takes two requests: the service names a streaming server, and that server's
// /loadbalancer page answers with "redirect=host:port". The result is 0 when a host given in
// either step is unusable, and -1 when the start answer names no server or the event is null.
TEST_F(LiveEventTest, StreamStartRefusalsLeaveTheEngineIdle) {
  std::string start, balancer;
  LoopbackServer srv([&](const std::string& line) {
    if (has(line, "/login")) return LoopbackServer::Reply{"", kLoginOk};
    if (has(line, "/loadbalancer")) return LoopbackServer::Reply{"", balancer};
    return LoopbackServer::Reply{"", start};
  });
  login(srv);
  // The loopback server names itself as the streaming server, so the balancer request comes back
  // to the same script.
  const std::string self = "127.0.0.1:" + std::to_string(srv.port());
  vmo_event* e = vmo_event_create("a&b=c", "n", "");
  start = "<r><url>http://v</url><streaming_server>" + self + "</streaming_server></r>";
  balancer = "redirect=";
  EXPECT_EQ(vmo_start_stream(session, e), 0);
  EXPECT_EQ(theApp.getState(), 0);
  // The viewing address is stored in the event even though the start failed at the balancer step.
  EXPECT_STREQ(e->url, "http://v");
  // Request 0 is the login and 1 the start. Escaping & as %26 and = as %3D keeps the id "a&b=c"
  // one form value instead of two.
  EXPECT_TRUE(has(srv.requests()[1], "id=a%26b%3Dc"));
  // A plain host with an optional port is accepted; these add a path, a user part, a port above
  // 65535 and a control character.
  for (const char* bad : {"evil.example/path", "user@host", "host:99999", "h\tx"}) {
    start = std::string("<r><streaming_server>") + bad + "</streaming_server></r>";
    EXPECT_EQ(vmo_start_stream(session, e), 0) << bad;
  }
  start = "<r><streaming_server>" + self + "</streaming_server></r>";
  // The balancer's answer is held to the same form: host and port are fine here, but the trailing
  // path makes it unusable.
  balancer = "redirect=127.0.0.1:1935/x";
  EXPECT_EQ(vmo_start_stream(session, e), 0);
  start = "<r/>";
  EXPECT_EQ(vmo_start_stream(session, e), -1);
  EXPECT_EQ(theApp.getState(), 0);
  EXPECT_EQ(vmo_start_stream(session, nullptr), -1);
  vmo_destroy_event(&e);
}

// Engine threads run the broadcast and report through the bridge: checked under ThreadSanitizer.
TEST_F(LiveEventTest, StreamStartsAndStopsQuietlyConcurrent) {
  // The script has to name the port of the server it belongs to, which is known only after
  // construction. The pointer is filled in before the first request, so the script never sees it
  // null.
  LoopbackServer* self = nullptr;
  LoopbackServer srv([&](const std::string& line) {
    if (has(line, "/login")) return LoopbackServer::Reply{"", kLoginOk};
    if (has(line, "/loadbalancer")) return LoopbackServer::Reply{"", "redirect=127.0.0.1:" + std::to_string(self->port())};
    return LoopbackServer::Reply{"", "<r><streaming_server>127.0.0.1:" + std::to_string(self->port()) +
                                         "</streaming_server></r>"};
  });
  self = &srv;
  login(srv);
  auto* vs = static_cast<CVideoSwitch*>(theApp.getVideoSwitch());
  FakeLive live(vs);
  ASSERT_TRUE(vs->setOutput("live", &live));
  vmo_event* e = vmo_event_create("ev7", "n", "");
  EXPECT_EQ(vmo_start_stream(session, e), 1);
  EXPECT_EQ(vmo_session_get_state(session), 4);
  EXPECT_EQ(theApp.GetLiveStreamUrl(), "rtmp://127.0.0.1:" + std::to_string(srv.port()) + "/partyline/ev7");
  const size_t before = srv.requests().size();
  EXPECT_EQ(vmo_stop_stream(session, &e, 0), 1);
  EXPECT_EQ(e, nullptr);
  // With 0 as the last argument the stop sends nothing to the service, so the request count stays
  // the same.
  EXPECT_EQ(srv.requests().size(), before);
  EXPECT_EQ(theApp.getState(), 0);
  // The switch belongs to the global app while live is a local, so the output is taken out before
  // it goes out of scope.
  vs->removeOutput("live");
  // Code 0 carries the event id at the start and code 1 an empty text at the stop; no other
  // callback may come between or after them.
  const std::vector<std::pair<int, std::string>> want{{0, "ev7"}, {1, ""}};
  EXPECT_EQ(gCalls, want);
  // Nothing is running and e is already null, so a second stop is refused.
  EXPECT_EQ(vmo_stop_stream(session, &e, 1), -1);
}

// Credentials and cookie go only over https or to this machine.
TEST(LiveEventSecrets, CredentialsStayOffPlainRemoteHttp) {
  struct Case {
    const char* base;
    bool sent;
  } cases[] = {{"http://127.0.0.1:1/", true}, {"http://localhost:1/", true},
               {"https://svc.invalid/", true}, {"http://svc.invalid/", false}};
  for (const Case& c : cases) EXPECT_EQ(vmoapi::carriesSecrets(c.base), c.sent) << c.base;
}

std::string gAskedUrl;
// The lookup is a plain function pointer and cannot capture, so the port reaches it through the
// environment and the URL it was asked about comes back through a global.
bool proxyAt(const char* url, std::string& scheme, std::string& host, int& port) {
  gAskedUrl = url;
  scheme = "http";
  host = "127.0.0.1";
  port = std::atoi(std::getenv("TESSIVO_TEST_PROXY_PORT"));
  return true;
}

TEST_F(LiveEventTest, ResolveFailureRetriesThroughTheInjectedProxy) {
  LoopbackServer proxy([](const std::string&) { return LoopbackServer::Reply{"", kLoginOk}; });
  // A proxy set in the environment would take the first attempt, and the name lookup that has to
  // fail here would not happen.
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  setenv("TESSIVO_TEST_PROXY_PORT", std::to_string(proxy.port()).c_str(), 1);
  vmoapi::setProxyLookup(proxyAt);
  int error = -1;
  // The .invalid domain is reserved and does not resolve, so the direct attempt fails and the
  // proxy lookup is consulted.
  session = vmo_login("https://no-such-host.invalid/api/", "a", "b", nullptr, &error, nullptr);
  // Cleared before the checks, since a failing ASSERT returns at once and would leave the lookup
  // installed for later tests.
  vmoapi::setProxyLookup(nullptr);
  // https through an HTTP proxy tunnels with CONNECT; the tunnel request shows the retry.
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(has(reqs[0], "CONNECT no-such-host.invalid:443"));
  EXPECT_EQ(gAskedUrl, "https://no-such-host.invalid/api/login");
  // The fake proxy cannot speak TLS, so the login fails even though the retry reached it.
  EXPECT_EQ(session, nullptr);
}

}  // namespace
