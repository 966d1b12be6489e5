// The Google sign-in's pieces without a keyring: the profile's names, the PKCE values, the
// discovery document's checks, the loopback listener against bad input, and the redirects a flow
// takes or refuses. Fake provider on 127.0.0.1.
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>

#include <ostream>

#include "Services/ApplicationLog.h"
#include "Services/OidcClient.h"
#include "Services/QLogService.h"
#include "Services/QGoogleAccount.h"
#include "Services/QLoginInfo.h"
#include "fake_oidc_provider.h"

using tessivo::OidcAuthorizationFlow;
using tessivo::OidcAuthState;
using tessivo::OidcConfiguration;

namespace {

// The label doubles as the test's name suffix, so it must be unique and made of letters, digits
// and underscores. An empty first or last means that the profile yields no such name.
struct GoogleNamesCase {
  const char* label;
  QJsonObject profile;
  const char* first;
  const char* last;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter; without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const GoogleNamesCase& c, std::ostream* os) { *os << c.label; }

class GoogleRegistrationNames : public testing::TestWithParam<GoogleNamesCase> {};

TEST_P(GoogleRegistrationNames, FromTheProfile) {
  const GoogleNamesCase& c = GetParam();
  const QGoogleAccount account = QGoogleAccount::fromJson(c.profile);
  EXPECT_EQ(account.firstName(), QString::fromUtf8(c.first));
  EXPECT_EQ(account.lastName(), QString::fromUtf8(c.last));
}

// Given and family names win over the full name, so "X Y" is ignored when both are there. What is
// missing comes from the full name: its first word for the first name, its last word for the last.
// "Ada Byron Lovelace" gives Ada and Lovelace, "Ada" alone serves as both, and a given name of Ada
// beside "Augusta Ada King" takes just King from it. A number or a boolean in place of text counts
// as absent.
INSTANTIATE_TEST_SUITE_P(
    SignInGoogle, GoogleRegistrationNames,
    testing::Values(
        GoogleNamesCase{"given_and_family_trimmed", {{"given_name", " Ada\n"}, {"family_name", "\tLovelace "}, {"name", "X Y"}},
                        "Ada", "Lovelace"},
        GoogleNamesCase{"three_words", {{"name", "Ada Byron Lovelace"}}, "Ada", "Lovelace"},
        GoogleNamesCase{"one_word_twice", {{"name", "Ada"}}, "Ada", "Ada"},
        GoogleNamesCase{"no_names", {{"email", "a@example.com"}}, "", ""},
        GoogleNamesCase{"given_only_with_name", {{"given_name", "Ada"}, {"name", "Augusta Ada King"}}, "Ada", "King"},
        GoogleNamesCase{"names_of_wrong_type", {{"given_name", 7}, {"family_name", true}}, "", ""}),
    [](const testing::TestParamInfo<GoogleNamesCase>& info) { return std::string(info.param.label); });

// A claim of another JSON type reads as absent and is not converted: the text "yes" does not make
// the address verified, and the number 42 gives no sub. The claims beside them are still read, so
// one bad claim does not spoil the profile.
TEST(SignInGoogle, ProfileTakesOnlyClaimsOfTheRightType) {
  const QGoogleAccount account = QGoogleAccount::fromJson(
      {{"email", "a@example.com"}, {"email_verified", "yes"}, {"sub", 42}, {"locale", "de"}, {"hd", "example.com"}});
  EXPECT_EQ(account.email, QString("a@example.com"));
  EXPECT_FALSE(account.emailVerified);
  EXPECT_FALSE(account.sub);
  EXPECT_EQ(account.locale, QString("de"));
  EXPECT_EQ(account.hd, QString("example.com"));
}

TEST(SignInLoginInfo, TypesReadByRawTextAndRecordsKeepOnlyWhatIsSet) {
  using Type = QLoginInfo::AuthType;
  EXPECT_EQ(QLoginInfo::authTypeFromRaw("velmora"), Type::velmora);
  EXPECT_EQ(QLoginInfo::authTypeFromRaw("google"), Type::google);
  EXPECT_EQ(QLoginInfo::authTypeFromRaw("twitch"), Type::twitch);
  // The match is exact, letter case included, and an unknown or empty text gives no type.
  EXPECT_FALSE(QLoginInfo::authTypeFromRaw("Google"));
  EXPECT_FALSE(QLoginInfo::authTypeFromRaw(""));

  QLoginInfo info;
  info.type = Type::google;
  info.username = "a@example.com";
  // An empty password is a value that was set: it must reach the JSON as "" and come back equal,
  // unlike a field left unset.
  info.password = "";
  EXPECT_EQ(info.toJson(), (QJsonObject{{"type", "google"}, {"username", "a@example.com"}, {"password", ""}}));
  EXPECT_EQ(QLoginInfo::fromJson(info.toJson()), info);
  // An unknown type and a password that is not text leave those two fields unset, yet the record
  // is still returned with its user name.
  const auto unknown = QLoginInfo::fromJson({{"type", "facebook"}, {"username", "u"}, {"password", 12}});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->type);
  EXPECT_EQ(unknown->username, QString("u"));
  EXPECT_FALSE(unknown->password);
}

TEST(SignInClock, UtcTimeTextPadsEveryField) {
  struct Case {
    QDateTime at;
    const char* text;
  };
  // QTimeZone(3600) lies 3600 seconds ahead of UTC, so 01:00 there is 00:00 UTC on the same day.
  // The year 999 shows that the year is padded to four digits as well.
  const Case cases[] = {
      {QDateTime(QDate(2021, 1, 1), QTime(0, 0, 0), QTimeZone::utc()), "2021-01-01 00:00:00"},
      {QDateTime(QDate(2020, 3, 7), QTime(9, 5, 1), QTimeZone::utc()), "2020-03-07 09:05:01"},
      // Another zone's wall time is turned into UTC first.
      {QDateTime(QDate(2021, 1, 1), QTime(1, 0, 0), QTimeZone(3600)), "2021-01-01 00:00:00"},
      {QDateTime(QDate(999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()), "0999-12-31 23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(currentUTCTimeString(c.at), QString(c.text)) << c.text;
  // An invalid time gives an empty text, not a made-up date.
  EXPECT_EQ(currentUTCTimeString(QDateTime()), QString());
  // Without an argument the present time is used, which the test cannot know beforehand, so it
  // checks the shape alone.
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(currentUTCTimeString()).hasMatch());
}

TEST(SignInPkce, ChallengeIsTheS256OfTheVerifierAndValuesAreFreshAndUrlSafe) {
  // Worked out apart from Qt: base64url of the SHA-256, without padding.
  EXPECT_EQ(tessivo::pkceChallenge("dBjftJeZ4CVP-mJ0kqoTmXNPxgIJeWSNzpnFhS3LBbk"),
            QString("2QmHfpQ5IyoovEIO19ZKNH3qZAK0RS4Lo-n7-Wxliio"));
  const QString a = tessivo::makePkceVerifier();
  const QString b = tessivo::makePkceVerifier();
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters of unpadded base64url,
  // which is also the shortest verifier PKCE allows.
  EXPECT_EQ(a.size(), 43);
  EXPECT_NE(a, b);
  EXPECT_NE(tessivo::makeOAuthState(), tessivo::makeOAuthState());
  const QRegularExpression unreserved("^[A-Za-z0-9_-]+$");
  EXPECT_TRUE(unreserved.match(a).hasMatch()) << a.toStdString();
  EXPECT_TRUE(unreserved.match(tessivo::makeOAuthState()).hasMatch());
  // The labels between the dots change places but stay whole, so "123-abc" keeps its hyphen and
  // moves to the end.
  EXPECT_EQ(tessivo::reversedClientScheme("123-abc.apps.googleusercontent.com"),
            QString("com.googleusercontent.apps.123-abc"));
}

TEST(SignInDiscovery, DocumentsNeedUsableEndpoints) {
  struct Case {
    const char* label;
    QByteArray json;
    bool usable;
  };
  // Both endpoints must be present, be text and use https; plain http passes for the loopback
  // address alone. The "other scheme" case needs the raw string delimiter j, because the )" after
  // alert(1 would otherwise end the literal early.
  const Case cases[] = {
      {"https", R"({"authorization_endpoint":"https://a.example/auth","token_endpoint":"https://a.example/token"})", true},
      {"loopback http", R"({"authorization_endpoint":"http://127.0.0.1:9/a","token_endpoint":"http://127.0.0.1:9/t"})", true},
      {"plain http elsewhere", R"({"authorization_endpoint":"http://a.example/auth","token_endpoint":"https://a.example/t"})", false},
      {"token over http", R"({"authorization_endpoint":"https://a.example/auth","token_endpoint":"http://a.example/t"})", false},
      {"other scheme", R"j({"authorization_endpoint":"javascript:alert(1)","token_endpoint":"https://a.example/t"})j", false},
      {"missing token endpoint", R"({"authorization_endpoint":"https://a.example/auth"})", false},
      {"endpoint not text", R"({"authorization_endpoint":7,"token_endpoint":"https://a.example/t"})", false},
      {"array", R"([1,2])", false},
      {"not json", "<html>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(OidcConfiguration::parse(c.json).has_value(), c.usable) << c.label;
  // The profile endpoint is optional, so one over plain http is dropped while the rest of the
  // document stays usable.
  const auto withInsecureProfile = OidcConfiguration::parse(
      R"({"authorization_endpoint":"https://a.example/auth","token_endpoint":"https://a.example/t","userinfo_endpoint":"http://a.example/u"})");
  ASSERT_TRUE(withInsecureProfile);
  EXPECT_FALSE(withInsecureProfile->userInfoEndpoint);
  // A token response without an access token, or with an empty one, is refused as a whole,
  // whatever else it carries.
  EXPECT_FALSE(tessivo::OidcTokenResponse::parse(R"({"refresh_token":"r"})"));
  EXPECT_FALSE(tessivo::OidcTokenResponse::parse(R"({"access_token":""})"));
}

// A flow against the fake provider, with the browser left to the test.
class SignInFlowTest : public testing::Test {
 protected:
  // Runs discovery to its end, then presents a flow for what it found. Returns null if discovery
  // gave no configuration, so callers assert on the result first. The flow's callbacks write into
  // this fixture; the tests hold the flow in a local variable, so it goes before the fixture does.
  std::unique_ptr<OidcAuthorizationFlow> start(int timeoutMs = OidcAuthorizationFlow::kDefaultRedirectTimeoutMs) {
    bool discovered = false;
    tessivo::discoverOidcConfiguration(client, provider.issuer(), [&](std::optional<OidcConfiguration> c) {
      configuration = c;
      discovered = true;
    });
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns something. The same holds in sendRaw.
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return discovered; }));
    if (!configuration) return nullptr;
    tessivo::OidcAuthorizationRequest request{*configuration, FakeOidcProvider::kClientId,
                                              FakeOidcProvider::kClientSecret, {"email", "profile"}, "code"};
    // Returning true tells the flow that the browser was opened; the URL is just recorded, and the
    // test decides whether and when to visit it.
    return OidcAuthorizationFlow::present(
        request, client, [this](const QUrl& url) { opened.push_back(url); return true; },
        [this](std::optional<OidcAuthState> state) {
          ++completions;
          result = std::move(state);
        },
        timeoutMs);
  }
  // Sends raw bytes to the listener; the answer's status line.
  static QByteArray sendRaw(const QUrl& redirectUri, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirectUri.port()));
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return connected; }));
    socket.write(bytes);
    QByteArray answer;
    // The listener may close the connection right after its answer, so a closed socket ends the
    // wait as well as a complete header does.
    EXPECT_TRUE(TestHttpServer::runUntil([&] {
      answer += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("\r\n\r\n");
    }));
    // With no line end in the answer, indexOf gives -1 and left an empty array, so a connection
    // dropped without an answer fails the caller's comparison.
    return answer.left(answer.indexOf("\r\n"));
  }

  // Declared before the client, and so destroyed after it: the provider outlasts the client that
  // talks to it.
  FakeOidcProvider provider;
  tessivo::HttpClient client;
  std::optional<OidcConfiguration> configuration;
  std::vector<QUrl> opened;
  // Counted, not just flagged, so that a second completion would show. An empty result alone
  // cannot tell a flow still waiting from one that ended without tokens; tests read the two
  // together.
  int completions = 0;
  std::optional<OidcAuthState> result;
};

TEST_F(SignInFlowTest, BrowserRedirectToTheLoopbackListenerCompletesWithTokens) {
  auto flow = start();
  ASSERT_TRUE(flow);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], flow->authorizationUrl());
  // The port differs from flow to flow, so just the rest of the address is fixed.
  EXPECT_TRUE(QRegularExpression("^http://127\\.0\\.0\\.1:\\d+/oauthredirect$")
                  .match(flow->redirectUri().toString())
                  .hasMatch());
  const QByteArray page = FakeOidcProvider::browse(flow->authorizationUrl());
  EXPECT_TRUE(page.contains("You can close this page"));
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lastTokenResponse.accessToken, QString(FakeOidcProvider::kAccessToken));
  EXPECT_EQ(result->lastTokenResponse.refreshToken, QString(FakeOidcProvider::kRefreshToken));
  EXPECT_TRUE(provider.verifierMatched);
  EXPECT_EQ(provider.lastChallengeMethod, "S256");
  EXPECT_EQ(provider.lastScopes, QStringList({"email", "profile"}));
  EXPECT_EQ(provider.lastResponseType, "code");
  // The provider must see the same redirect address as the flow listens on, port included.
  EXPECT_EQ(provider.lastRedirectUri, flow->redirectUri().toString());
  EXPECT_FALSE(flow->isListening());
  // Done: a late redirect is not taken.
  EXPECT_FALSE(flow->resumeExternalUserAgentFlow(flow->redirectUri()));
}

TEST_F(SignInFlowTest, RedirectsThatAreNotThisFlowsOwnAreRefused) {
  auto flow = start();
  ASSERT_TRUE(flow);
  const QString reversed = tessivo::reversedClientScheme(FakeOidcProvider::kClientId);
  // In turn: another host, another application's scheme, the right host and path on a port that is
  // not the listener's, and text that is no URL.
  const char* foreign[] = {"https://evil.example/oauthredirect?code=x", "com.other.app:/oauthredirect?code=x",
                           "http://127.0.0.1:1/oauthredirect?code=x", "not a url at all"};
  for (const char* url : foreign) EXPECT_FALSE(flow->resumeExternalUserAgentFlow(QUrl(url))) << url;
  // The right scheme is not enough; the path has to match too.
  EXPECT_FALSE(flow->resumeExternalUserAgentFlow(QUrl(reversed + ":/elsewhere?code=x")));
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(flow->isListening());
}

TEST_F(SignInFlowTest, ReversedSchemeRedirectHandedOverResumesTheFlow) {
  auto flow = start();
  ASSERT_TRUE(flow);
  // The browser never reaches the listener: the provider only saw the request.
  const QUrlQuery asked(flow->authorizationUrl());
  // Query values are percent-encoded in the URL. They are decoded here because the redirect below
  // is built from the plain values.
  const QString state = asked.queryItemValue("state", QUrl::FullyDecoded);
  // No authorization request reaches the provider in this test, so the challenge and the redirect
  // address it would have noted are set by hand, ready for the token exchange.
  provider.lastChallenge = asked.queryItemValue("code_challenge", QUrl::FullyDecoded);
  provider.lastRedirectUri = asked.queryItemValue("redirect_uri", QUrl::FullyDecoded);
  QUrl handed(tessivo::reversedClientScheme(FakeOidcProvider::kClientId) + ":/oauthredirect");
  handed.setQuery(QUrlQuery{{"code", FakeOidcProvider::kCode}, {"state", state}});
  // True means that the redirect was taken; the tokens arrive later, through the event loop.
  EXPECT_TRUE(flow->resumeExternalUserAgentFlow(handed));
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->lastTokenResponse.refreshToken, QString(FakeOidcProvider::kRefreshToken));
}

TEST_F(SignInFlowTest, RefusedConsentEndsWithoutExchange) {
  provider.refuseConsent = true;
  auto flow = start();
  ASSERT_TRUE(flow);
  FakeOidcProvider::browse(flow->authorizationUrl());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  // A refusal does complete the flow, but with no value, and the token endpoint is not asked.
  EXPECT_FALSE(result);
  EXPECT_EQ(provider.tokenRequests, 0);
}

// Anyone on the machine can reach the listener or hand a URL over: a redirect of another state,
// an error one included, is refused and the user's own sign-in still completes.
TEST_F(SignInFlowTest, ARedirectWithAnotherStateIsRefusedAndTheFlowWaitsOn) {
  auto flow = start();
  ASSERT_TRUE(flow);
  // A code with the wrong state, an error with the wrong state, and an error with no state at all.
  // The last two matter because an error accepted unchecked would end the user's sign-in.
  const QByteArray forged[] = {"GET /oauthredirect?code=x&state=forged HTTP/1.1\r\nHost: x\r\n\r\n",
                               "GET /oauthredirect?error=access_denied&state=forged HTTP/1.1\r\nHost: x\r\n\r\n",
                               "GET /oauthredirect?error=access_denied HTTP/1.1\r\nHost: x\r\n\r\n"};
  for (const QByteArray& request : forged) EXPECT_EQ(sendRaw(flow->redirectUri(), request), "HTTP/1.1 400 Bad Request");
  const QString reversed = tessivo::reversedClientScheme(FakeOidcProvider::kClientId);
  EXPECT_FALSE(flow->resumeExternalUserAgentFlow(QUrl(reversed + ":/oauthredirect?error=access_denied&state=forged")));
  provider.tamperState = true;
  FakeOidcProvider::browse(flow->authorizationUrl());
  QCoreApplication::processEvents();
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(flow->isListening());
  EXPECT_EQ(provider.tokenRequests, 0);

  provider.tamperState = false;
  // The same authorization URL is visited again: the refusals above have not used up or changed
  // the flow's state value.
  FakeOidcProvider::browse(flow->authorizationUrl());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  EXPECT_TRUE(result);
}

// Connections that send nothing are closed after the time-out, and beyond the cap the oldest goes,
// so that a local process cannot use up the program's descriptors; the browser still gets through.
TEST_F(SignInFlowTest, IdleConnectionsTimeOutAndTheirNumberIsCapped) {
  auto flow = start();
  ASSERT_TRUE(flow);
  const auto connectIdle = [&](std::vector<std::unique_ptr<QTcpSocket>>& sockets, int count) {
    for (int i = 0; i < count; ++i) {
      sockets.push_back(std::make_unique<QTcpSocket>());
      sockets.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(flow->redirectUri().port()));
    }
  };
  const auto closed = [](const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
    // connectToHost takes a socket out of the unconnected state at once, so a socket found in that
    // state here has been closed or has failed to connect.
    return std::count_if(sockets.begin(), sockets.end(), [](const auto& s) {
      return s->state() == QAbstractSocket::UnconnectedState;
    });
  };
  {
    flow->setConnectionTimeout(100);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    connectIdle(idle, 2);
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return closed(idle) == 2; }));
  }
  // Ten minutes, far longer than the test runs, so that from here on a closed connection is the
  // work of the cap and not of the time-out.
  flow->setConnectionTimeout(10 * 60 * 1000);
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  const int extra = 4;
  connectIdle(idle, OidcAuthorizationFlow::kMaxRedirectConnections + extra);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return closed(idle) >= extra; }));
  // Together with the wait above this pins down which ones went: the first four, and none of the
  // later ones.
  for (int i = extra; i < static_cast<int>(idle.size()); ++i) EXPECT_NE(idle[i]->state(), QAbstractSocket::UnconnectedState) << i;
  // The idle connections still fill the cap, so the browser gets in because an older silent one
  // gives way.
  FakeOidcProvider::browse(flow->authorizationUrl());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  EXPECT_TRUE(result);
}

// A loopback connection made without Qt: the kernel completes it before the listener accepts it,
// so a test can line up a burst that the listener then takes in one go.
int connectLoopback(int port) {
  // SOCK_CLOEXEC keeps the descriptor out of child processes. The caller owns the descriptor
  // returned and must close it; -1 reports a failure.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closed or reset a connection (without waiting).
bool closedByPeer(int fd) {
  char byte;
  // MSG_PEEK leaves a waiting byte in place for a later read. A result of 0 is an orderly close, a
  // byte means open, and an error counts as closed unless it says that nothing has arrived yet.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A flood of connections that send nothing does not cut a browser's redirect: whatever has sent
// its request is answered, and only silent ones make room under the cap.
TEST_F(SignInFlowTest, AFloodOfSilentConnectionsCutsNoRedirect) {
  auto flow = start();
  ASSERT_TRUE(flow);
  flow->setConnectionTimeout(10 * 60 * 1000);
  const int port = flow->redirectUri().port();
  // The forged state gets an answer of 400 without ending the flow, so one flow can serve all the
  // rounds.
  const QByteArray request = "GET /oauthredirect?code=x&state=forged HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr int kRounds = 8;
  // Twice the cap, so each burst overruns it even if no connection is left from the round before.
  constexpr int kSilentPerRound = 2 * OidcAuthorizationFlow::kMaxRedirectConnections;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The redirect is sent first and the silent ones after it, all before the listener runs:
    // it accepts the whole burst at once, the redirect the oldest of them.
    const int browser = connectLoopback(port);
    ASSERT_GE(browser, 0);
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(browser, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL), request.size());
    std::vector<int> silent;
    for (int i = 0; i < kSilentPerRound; ++i) {
      silent.push_back(connectLoopback(port));
      ASSERT_GE(silent.back(), 0);
    }
    QByteArray answer;
    // The read must not block: the listener runs from the event loop that runUntil turns, so
    // waiting inside recv would keep the answer from being written.
    EXPECT_TRUE(TestHttpServer::runUntil([&] {
      char chunk[4096];
      ssize_t n;
      while ((n = ::recv(browser, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) answer.append(chunk, static_cast<qsizetype>(n));
      return n == 0 || (n < 0 && errno != EAGAIN) || answer.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 Bad Request")) << answer.left(200).toStdString();
    // The cap still holds for the silent ones.
    EXPECT_TRUE(TestHttpServer::runUntil([&] {
      // Were the cap 10, there would be 20 silent connections, and at least 20 - 10 = 10 of them
      // must be closed.
      return std::count_if(silent.begin(), silent.end(), closedByPeer) >=
             kSilentPerRound - OidcAuthorizationFlow::kMaxRedirectConnections;
    }));
    ::close(browser);
    for (const int fd : silent) ::close(fd);
  }
  EXPECT_EQ(completions, 0);
  ASSERT_TRUE(flow->isListening());
  FakeOidcProvider::browse(flow->authorizationUrl());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  EXPECT_TRUE(result);
}

TEST_F(SignInFlowTest, ListenerRefusesOversizeAndForeignRequestsAndKeepsWaiting) {
  auto flow = start();
  ASSERT_TRUE(flow);
  // The text before the filler is 24 bytes, so the request is 24 bytes over the limit. It has no
  // blank line at its end, so the listener must refuse it by size and not wait for the rest.
  const QByteArray huge = "GET /oauthredirect?code=" + QByteArray(OidcAuthorizationFlow::kMaxRedirectRequestBytes, 'a');
  EXPECT_EQ(sendRaw(flow->redirectUri(), huge), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(sendRaw(flow->redirectUri(), "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
  // The right path with the wrong method gets the same answer as an unknown path.
  EXPECT_EQ(sendRaw(flow->redirectUri(), "POST /oauthredirect HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(completions, 0);
  ASSERT_TRUE(flow->isListening());
  FakeOidcProvider::browse(flow->authorizationUrl());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == 1; }));
  EXPECT_TRUE(result);
}

TEST_F(SignInFlowTest, NoCodeTokenStateOrRedirectReachesTheLog) {
  std::ostringstream logged;
  tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  QStringList secrets;
  // The first pass signs in normally, the second has its redirect refused, so both the success and
  // the refusal get to write to the log.
  for (bool forged : {false, true}) {
    provider.tamperState = forged;
    // The first pass leaves this at 1, which would spoil the second pass's check for 0.
    completions = 0;
    auto flow = start();
    ASSERT_TRUE(flow);
    const QUrlQuery asked(flow->authorizationUrl());
    secrets << asked.queryItemValue("state") << asked.queryItemValue("code_challenge")
            << flow->redirectUri().toString();
    FakeOidcProvider::browse(flow->authorizationUrl());
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return completions == (forged ? 0 : 1); }));
  }
  tessivo::applog::flush();
  // The sink holds a reference to the local stream, so it has to be taken out before the stream
  // goes away.
  tessivo::applog::setDestinations({});
  const std::string text = logged.str();
  // Shows that the log was really captured and the refusal written; with an empty log the searches
  // below would prove nothing.
  EXPECT_NE(text.find("state is not this sign-in's"), std::string::npos) << text;
  // The question mark matters: it finds a redirect logged with its query.
  secrets << FakeOidcProvider::kCode << FakeOidcProvider::kAccessToken << FakeOidcProvider::kRefreshToken
          << FakeOidcProvider::kClientSecret << "oauthredirect?";
  for (const QString& secret : secrets) {
    EXPECT_EQ(text.find(secret.toStdString()), std::string::npos) << secret.toStdString();
  }
}

TEST_F(SignInFlowTest, ListenerClosesSilentlyWhenTheRedirectNeverComes) {
  auto flow = start(50);
  ASSERT_TRUE(flow);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return !flow->isListening(); }));
  // Running out of time is neither a completion nor a finish: the listener is gone, but the
  // callback has not been called.
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(flow->isFinished());
}

TEST_F(SignInFlowTest, AuthorisationEndpointThatIsNotHttpsIsNeverOpened) {
  // Built by hand, since OidcConfiguration::parse refuses such a document. present() therefore has
  // to check the address itself and return null before it calls the opener.
  tessivo::OidcAuthorizationRequest request{
      OidcConfiguration{QUrl("http://a.example/auth"), QUrl("https://a.example/token"), std::nullopt},
      FakeOidcProvider::kClientId, FakeOidcProvider::kClientSecret, {"email", "profile"}, "code"};
  auto flow = OidcAuthorizationFlow::present(request, client, [this](const QUrl& url) { opened.push_back(url); return true; },
                                             [this](std::optional<OidcAuthState>) { ++completions; });
  EXPECT_FALSE(flow);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
