// The account service client against a local HTTP server: the requests it sends, how it reads the
// answers, the update download, and the device facts it reports.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "Services/Deployment.h"
#include "Services/QLogService.h"
#include "Services/QUserService.h"
#include "http_test_server.h"
#include "settings_env.h"

using tessivo::HttpClient;
using tessivo::ServiceError;

namespace {

// The fields are set by position. The tests below expect these same texts back in requests, such
// as "f00d" as the uuid and the Linux text as the platform, so a change here must be made there
// too. The line break after the CPU name is deliberate: it shows that the text is sent unchanged.
QDeviceInfo accountTestDevice() {
  return QDeviceInfo{QStringLiteral("f00d"), QStringLiteral("Test Model"), QStringLiteral("Test CPU\n"),
                     QStringLiteral("Linux 6.1.0-test"), QStringLiteral("Test Vendor")};
}

// A separate done flag tells "the callback has not run yet" from a callback that ran, whatever it
// delivered in info and error.
struct AccountUserResult {
  bool done = false;
  std::optional<QUserInfo> info;
  std::optional<ServiceError> error;
};

// Members are built in the order declared and destroyed in reverse, so the home outlives the
// server and the client, and the client goes before the server it talks to. Services are locals of
// the test bodies and are therefore gone before the client they use.
class AccountServiceTest : public ::testing::Test {
protected:
  // The account and metrics addresses are the same server here, so tests tell the requests apart
  // by path. Services made in one test share the fixture's client, and with it whatever
  // resetAccountState reaches.
  QUserService makeService(const std::optional<QStoredCredentials>& stored = std::nullopt) {
    return QUserService(QServiceAddresses{server.base(), server.base()}, accountTestDevice(), client, stored);
  }
  // Turns the asynchronous login into a plain call: the callback fills the local result while
  // runUntil keeps the event loop going. It uses EXPECT because a gtest ASSERT cannot return from
  // a function with a value, so the failure is recorded and the result still goes back to the
  // test.
  AccountUserResult login(QUserService& service, const QString& user, const QString& pass) {
    AccountUserResult result;
    service.login(user, pass, [&](std::optional<QUserInfo> info, std::optional<ServiceError> error) {
      result = {true, std::move(info), std::move(error)};
    });
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return result.done; }));
    return result;
  }

  ScopedHome home;
  TestHttpServer server;
  HttpClient client;
};

TEST_F(AccountServiceTest, LoginSendsCommonParametersAndBasicCredentials) {
  QUserService service = makeService();
  const AccountUserResult result = login(service, QStringLiteral("u"), QStringLiteral("p"));
  ASSERT_EQ(server.requests.size(), 1u);
  const RecordedHttpRequest& request = server.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path(), "/api/login");
  // Basic credentials are the user name, a colon and the password in Base64: "u:p" becomes "dTpw".
  EXPECT_EQ(request.header("Authorization"), "Basic " + QByteArray("u:p").toBase64());
  EXPECT_EQ(request.header("Accept"), "application/xml");
  auto form = request.form();
  EXPECT_EQ(form["product"], "Tessivo");
  EXPECT_EQ(form["platform"], "Linux 6.1.0-test");
  EXPECT_EQ(form["uuid"], "f00d");
  EXPECT_EQ(form["version"], QBaseService::applicationVersion());
  EXPECT_EQ(form["cpu"], "Test CPU\n");
  EXPECT_EQ(form["language"], "en");
  // No script was set, so the server's default answer must itself count as a success, or there
  // would be no record here.
  ASSERT_TRUE(result.info.has_value());
  EXPECT_FALSE(result.error.has_value());
}

TEST_F(AccountServiceTest, CredentialsNeedBothPartsAndSignOutClearsThem) {
  // A stored sign-in with only a user name gives no credentials.
  QUserService service = makeService(QStoredCredentials{QStringLiteral("only-user"), std::nullopt});
  bool done = false;
  service.checkEmailExisted(QStringLiteral("a@b.c"), [&](bool, std::optional<ServiceError>) { done = true; });
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return done; }));
  // Half a pair must not produce a header with an empty password: with no complete credentials the
  // request goes out without Authorization.
  EXPECT_FALSE(server.requests.back().hasHeader("Authorization"));
  EXPECT_EQ(server.requests.back().form()["email"], "a@b.c");

  QUserService stored = makeService(QStoredCredentials{QStringLiteral("x"), QStringLiteral("y")});
  EXPECT_EQ(stored.username, QStringLiteral("x"));
  // Sign-out is asked of the client, not of the service. The service's own user name and password
  // must still be emptied, so a service that keeps credentials has to take part in the client's
  // reset.
  client.resetAccountState();
  EXPECT_FALSE(stored.username.has_value());
  EXPECT_FALSE(stored.password.has_value());
}

// The two kinds of caller input follow opposite rules. A header given by the caller wins over the
// service's default, while a parameter with the name of a common one is replaced by the service's
// value, so a caller cannot report another version or device.
TEST_F(AccountServiceTest, CallerAcceptIsKeptAndServiceValuesReplaceCallerOnes) {
  QUserService service = makeService();
  tessivo::HttpParams params;
  params.set(QStringLiteral("version"), QStringLiteral("9.9"));
  params.set(QStringLiteral("uuid"), QStringLiteral("caller"));
  bool done = false;
  service.request(UserEndPoint::checkEmailExisted, tessivo::HttpMethod::post, params,
                  {{QByteArrayLiteral("Accept"), QByteArrayLiteral("text/plain")}},
                  [&](const tessivo::HttpAnswer&) { done = true; });
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return done; }));
  const RecordedHttpRequest& request = server.requests.back();
  EXPECT_EQ(request.header("Accept"), "text/plain");
  EXPECT_EQ(request.form()["version"], QBaseService::applicationVersion());
  EXPECT_EQ(request.form()["uuid"], "f00d");
}

// Maps hand-made answers without any network. A record needs both an HTTP status of 200 and a
// status element that is exactly "SUCCESS"; each failing row breaks one of these or has no answer
// at all.
TEST(AccountResponseMapTest, OnlyA200WithSuccessIsASuccess) {
  struct Case {
    const char* name;
    // Left empty when no HTTP answer arrived; the transport error then says why.
    std::optional<int> status;
    QByteArray body;
    std::optional<ServiceError> transport;
    bool success;
    // Read for failing rows only; the 0 in the success row is never compared.
    int code;
  };
  const ServiceError offline{QString::fromLatin1(tessivo::kTransportErrorDomain), tessivo::kOfflineErrorCode, {}};
  const std::vector<Case> cases = {
      {"success", 200, "<r><status>SUCCESS</status><email>e@x</email></r>", std::nullopt, true, 0},
      {"lower case", 200, "<r><status>success</status></r>", std::nullopt, false, -1},
      {"empty status", 200, "<r><status></status></r>", std::nullopt, false, -1},
      {"missing status", 200, "<r><email>e@x</email></r>", std::nullopt, false, -1},
      {"empty body", 200, "", std::nullopt, false, -1},
      {"not xml", 200, "SUCCESS", std::nullopt, false, -1},
      {"500 with xml", 500, "<r><status>SUCCESS</status></r>", std::nullopt, false, -1},
      {"transport", std::nullopt, "", offline, false, tessivo::kOfflineErrorCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The transport error passes through with its own code, while the other failures become the
    // application's error with code -1.
    const auto mapped = QBaseService::mapResponse<QUserInfo>(tessivo::HttpAnswer{c.status, c.body, c.transport});
    EXPECT_EQ(mapped.record.has_value(), c.success);
    if (c.success) {
      // Holds for the single successful row. Another successful row would need the same email in
      // its body, or this check has to move into the table.
      EXPECT_EQ(mapped.record->email, QStringLiteral("e@x"));
      // An element absent from the answer gives an empty optional, not an empty string.
      EXPECT_FALSE(mapped.record->name.has_value());
      continue;
    }
    ASSERT_TRUE(mapped.error.has_value());
    EXPECT_EQ(mapped.error->code, c.code);
    // The domain is compared for the application's own errors only, because the transport row
    // carries a different one.
    if (c.code == -1) {
      EXPECT_EQ(mapped.error->domain, "com.velmorainc.Tessivo");
    }
  }
}

// Tests the parser alone, below the status check: a row is readable when it yields a map, whatever
// the map says. That is why bodies without any status element can pass here.
TEST(AccountResponseMapTest, HostileOrMalformedXmlIsRefused) {
  // Both bodies are well formed and differ only in depth, which pins the limit: 64 nested elements
  // are read and 65 are refused.
  const QByteArray deep = QByteArray("<a>").repeated(65) + QByteArray("</a>").repeated(65);
  const QByteArray shallow = QByteArray("<a>").repeated(64) + QByteArray("</a>").repeated(64);
  struct Case {
    const char* name;
    QByteArray body;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"dtd", "<!DOCTYPE r [<!ENTITY x \"SUCCESS\">]><r><status>&x;</status></r>", false},
      {"undeclared entity", "<r><status>&x;</status></r>", false},
      {"unclosed", "<r><status>SUCCESS</status>", false},
      {"two roots", "<r/><r/>", false},
      {"65 levels", deep, false},
      {"64 levels", shallow, true},
      {"nested key", "<r><account><exists>YES</exists></account></r>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QBaseService::responseMap(c.body).has_value(), c.readable);
  }
  // Keys are the element names below the root joined by dots. The root itself is left out, so r,
  // account, exists gives "account.exists".
  EXPECT_EQ(QBaseService::responseMap("<r><account><exists>YES</exists></account></r>")->value("account.exists"), "YES");
}

// Separates "no such account" from "could not tell". A successful answer with "yes" in lower case
// or with no element means false without an error, while a failed status or a refused document
// means false with the generic error, even if the body says YES.
TEST_F(AccountServiceTest, EmailCheckReadsAccountExistsExactly) {
  struct Case {
    const char* name;
    QByteArray body;
    bool exists;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"YES", "<r><status>SUCCESS</status><account><exists>YES</exists></account></r>", true, false},
      {"yes", "<r><status>SUCCESS</status><account><exists>yes</exists></account></r>", false, false},
      {"missing", "<r><status>SUCCESS</status></r>", false, false},
      {"failed status", "<r><status>FAILED</status><account><exists>YES</exists></account></r>", false, true},
      {"dtd", "<!DOCTYPE r><r><status>SUCCESS</status><account><exists>YES</exists></account></r>", false, true},
  };
  QUserService service = makeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script refers to the current row, which is fine because the request is awaited before
    // the loop moves on. Each pass replaces the script of the one before.
    server.script = [&](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, c.body, {}, false}; };
    std::optional<std::pair<bool, std::optional<ServiceError>>> result;
    service.checkEmailExisted(QStringLiteral("a@b.c"),
                              [&](bool exists, std::optional<ServiceError> error) { result.emplace(exists, error); });
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->first, c.exists);
    EXPECT_EQ(result->second.has_value(), c.failed);
    if (c.failed) {
      EXPECT_TRUE(result->second->isGeneric());
    }
  }
}

// The password contains "&", which separates fields in a form body. It arrives whole only if the
// values are percent-encoded before they are joined.
TEST_F(AccountServiceTest, RegisterSendsTheSixFieldsAndTheNewCredentials) {
  QUserService service = makeService();
  AccountUserResult result;
  service.registerAccount(QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("ann@x.org"),
                          QStringLiteral("pw&1"), QStringLiteral("pw&1"), QStringLiteral("velmora"),
                          [&](std::optional<QUserInfo> info, std::optional<ServiceError> error) {
                            result = {true, std::move(info), std::move(error)};
                          });
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return result.done; }));
  const RecordedHttpRequest& request = server.requests.back();
  EXPECT_EQ(request.path(), "/api/register");
  // The service was made without credentials, so these are the ones being registered: the new
  // email serves as the user name in the same request that creates the account.
  EXPECT_EQ(request.header("Authorization"), "Basic " + QByteArray("ann@x.org:pw&1").toBase64());
  auto form = request.form();
  EXPECT_EQ(form["User[first_name]"], "Ann");
  EXPECT_EQ(form["User[last_name]"], "Lee");
  EXPECT_EQ(form["User[email]"], "ann@x.org");
  EXPECT_EQ(form["User[password]"], "pw&1");
  EXPECT_EQ(form["User[password_repeat]"], "pw&1");
  EXPECT_EQ(form["User[auth_type]"], "velmora");
  // Not among the caller's arguments; the service adds this field itself.
  EXPECT_EQ(form["vmo-client"], "1");
}

TEST_F(AccountServiceTest, WrongPasswordKeepsCredentialsAndGivesTheGenericError) {
  // The refusal comes with HTTP status 200, so it can be seen only in the body's status element.
  server.script = [](const RecordedHttpRequest&) {
    return ScriptedHttpAnswer{200, "<r><status>ERROR</status><message>bad</message></r>", {}, false};
  };
  QUserService service = makeService();
  const AccountUserResult result = login(service, QStringLiteral("u"), QStringLiteral("wrong"));
  EXPECT_FALSE(result.info.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->isGeneric());
  // A failed login does not roll back the credentials; the rejected password stays in the service
  // until something replaces or clears it.
  EXPECT_EQ(service.password, QStringLiteral("wrong"));
}

// The caller's "blue" value passes through, but its email and uuid give way to the signed-in
// address and the device's id, so an event cannot be attributed to someone else by its parameters.
TEST_F(AccountServiceTest, EventOverridesCallerEmailAndUuidAndCarriesTheDate) {
  QLogService log(QServiceAddresses{server.base(), server.base()}, accountTestDevice(), client);
  tessivo::HttpParams params;
  params.set(QStringLiteral("blue"), 0.5);
  params.set(QStringLiteral("email"), QStringLiteral("caller@x"));
  params.set(QStringLiteral("uuid"), QStringLiteral("caller"));
  log.metric(QStringLiteral("Tessivo Blur change"), params);
  // metric takes no callback, so the test can only wait for the request to arrive at the server.
  ASSERT_TRUE(server.waitForRequests(1));
  const RecordedHttpRequest& request = server.requests[0];
  EXPECT_EQ(request.path(), "/api/log2");
  // The time stamp travels as a header, not in the JSON body, in the form 2024-01-31 09:05:00.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                  .match(QString::fromLatin1(request.header("date")))
                  .hasMatch());
  const QJsonObject body = request.json();
  EXPECT_EQ(body["email"].toString(), "");  // no one signed in
  EXPECT_EQ(body["uuid"].toString(), "f00d");
  EXPECT_EQ(body["id"].toString(), "f00d");
  EXPECT_EQ(body["blue"].toDouble(), 0.5);
  EXPECT_EQ(body["event"].toString(), "Tessivo Blur change");
  EXPECT_EQ(body["agent"].toString(), "Velmora Tessivo " + QBaseService::applicationVersion());
  EXPECT_EQ(body["product"].toString(), "Tessivo");
  EXPECT_EQ(body["platform"].toString(), "Linux 6.1.0-test");
  EXPECT_FALSE(request.hasHeader("Authorization"));

  log.setSignedInEmail(QStringLiteral("me@x.org"));
  log.metric(QStringLiteral("Tessivo bg add"), params);
  // The server's count runs through the whole test, so the second event is request 2 and has index
  // 1.
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_EQ(server.requests[1].json()["email"].toString(), "me@x.org");
}

// A redirect is checked as well as the first address. Both servers are local and allowed in
// themselves, so the refusal comes from the change of origin: the other server listens on another
// port.
TEST_F(AccountServiceTest, InsecureAddressesAndCrossOriginRedirectsAreRefused) {
  TestHttpServer other;
  server.script = [&](const RecordedHttpRequest&) {
    return ScriptedHttpAnswer{302, "", {{"Location", other.base().toString().toLatin1() + "/api/login"}}, false};
  };
  QUserService redirected = makeService();
  const AccountUserResult result = login(redirected, QStringLiteral("u"), QStringLiteral("p"));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, tessivo::kRefusedAddressErrorCode);
  // The refusal must come before the redirect is followed, so that the credentials never reach the
  // second server.
  EXPECT_TRUE(other.requests.empty());

  // Plain http to a host that is not loopback, a scheme that is not http even on loopback, and a
  // host name that merely begins with "localhost". The last would pass a check that compared only
  // the start of the name.
  for (const char* address : {"http://192.0.2.1:9", "ftp://127.0.0.1/", "http://localhost.example.org/"}) {
    SCOPED_TRACE(address);
    QUserService service(QServiceAddresses{QUrl(QString::fromLatin1(address)), std::nullopt}, accountTestDevice(),
                         client, std::nullopt);
    const AccountUserResult refused = login(service, QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->code, tessivo::kRefusedAddressErrorCode);
  }
  // An https address may name a remote host; plain http is accepted here for the IPv6 loopback
  // address, with any port number allowed to follow it.
  EXPECT_TRUE(HttpClient::isAllowedAddress(QUrl(QStringLiteral("https://accounts.example.org/"))));
  EXPECT_TRUE(HttpClient::isAllowedAddress(QUrl(QStringLiteral("http://[::1]:8080/"))));
}

TEST_F(AccountServiceTest, AnAnswerOverOneMebibyteFails) {
  server.script = [](const RecordedHttpRequest&) {
    QByteArray body = "<r><status>SUCCESS</status><pad>";
    // The padding alone is as long as the limit, so the tags around it push the body over. The
    // document is otherwise a valid success, which leaves its size as the sole reason to fail.
    body += QByteArray(HttpClient::kMaxAnswerBytes, 'x') + "</pad></r>";
    return ScriptedHttpAnswer{200, body, {}, false};
  };
  QUserService service = makeService();
  const AccountUserResult result = login(service, QStringLiteral("u"), QStringLiteral("p"));
  EXPECT_FALSE(result.info.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->isGeneric());
}

// The path is appended to the base with exactly one slash between them, whether or not the base
// ends in one, and the base's port and path are kept. The session address comes from the metrics
// base, so it is the same in each row.
TEST(AccountAddressTest, EndpointAddressesAppendToTheBasePathWithoutReencoding) {
  struct Case {
    const char* base;
    const char* login;
    const char* session;
  };
  const std::vector<Case> cases = {
      {"https://a.example", "https://a.example/api/login", "https://m.example/metrics/session"},
      {"https://a.example/", "https://a.example/api/login", "https://m.example/metrics/session"},
      {"https://a.example/v%201/", "https://a.example/v%201/api/login", "https://m.example/metrics/session"},
      {"https://a.example:8443/svc", "https://a.example:8443/svc/api/login", "https://m.example/metrics/session"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    QBaseService service(QServiceAddresses{QUrl(QString::fromLatin1(c.base)), QUrl(QStringLiteral("https://m.example/"))},
                         accountTestDevice(), client);
    // Compared in fully encoded form, so that a second encoding, which would turn %201 into
    // %25201, shows up.
    EXPECT_EQ(service.endPointUrl(UserEndPoint::login)->toString(QUrl::FullyEncoded), QString::fromLatin1(c.login));
    EXPECT_EQ(service.sessionUrl()->toString(QUrl::FullyEncoded), QString::fromLatin1(c.session));
  }
}

TEST_F(AccountServiceTest, WithoutDeploymentNothingIsSent) {
  // Has to come before load, which would otherwise find a deployment through this variable.
  qunsetenv("TESSIVO_DEPLOYMENT_FILE");
  const tessivo::Deployment deployment = tessivo::Deployment::load();
  const QServiceAddresses addresses{deployment.accountService, deployment.metricsService};
  QUserService service(addresses, accountTestDevice(), client, std::nullopt);
  const AccountUserResult result = login(service, QStringLiteral("u"), QStringLiteral("p"));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, tessivo::kNotConfiguredErrorCode);
  EXPECT_EQ(result.error->domain, "com.velmorainc.Tessivo");

  // The last argument replaces the clock with a fixed time. The calls below run through a metric
  // and a whole camera use, from adding the record to sending and removing it, and none may send
  // or fail for want of an address.
  QLogService log(addresses, accountTestDevice(), client, [] { return std::int64_t{1000}; });
  log.metric(QStringLiteral("Tessivo bg add"), {});
  log.addSystemMetrict(QStringLiteral("Zoom"), QStringLiteral("Cam"));
  log.sendSystemMetrics();
  log.removeSystemMetrict(QStringLiteral("Zoom"));
  // These calls report nothing back, so anything they queued gets a chance to run before the
  // server is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.requests.empty());
}

// Adds the download helpers to the account fixture. The package path belongs to the scoped home,
// so the tests of the folder's contents start from what each one writes.
class UpdateDownloadTest : public AccountServiceTest {
protected:
  struct Outcome {
    bool done = false;
    std::optional<QString> path;
    std::vector<double> shares;
  };
  // The callbacks refer to the outcome, which must therefore outlive the transfer. The handle is
  // needed only to cancel: tests that drop it still see the download finish.
  tessivo::HttpHandle download(QUserService& service, Outcome& outcome) {
    return service.downloadUpdate(
        addressWithPath(QStringLiteral("/pkg")), [&](double share) { outcome.shares.push_back(share); },
        [&](std::optional<QString> path) {
          outcome.done = true;
          outcome.path = std::move(path);
        });
  }
  QUrl addressWithPath(const QString& path) const {
    QUrl url = server.base();
    url.setPath(path);
    return url;
  }
  // The pattern also matches names with something after "update.pkg", so a partial file left
  // beside the package would be listed.
  static QStringList packageFiles() {
    return QFileInfo(QUserService::updatePackagePath()).dir().entryList({QStringLiteral("update.pkg*")}, QDir::Files);
  }
  static void writeOldPackage() {
    // The folder may not exist yet, and opening a file for writing does not create it.
    QDir().mkpath(QFileInfo(QUserService::updatePackagePath()).absolutePath());
    QFile old(QUserService::updatePackagePath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
};

TEST_F(UpdateDownloadTest, A200ReplacesThePackageOwnerOnlyWithProgressToOne) {
  writeOldPackage();
  const QByteArray package(300 * 1024, 'p');
  server.script = [&](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, package, {}, false}; };
  QUserService service = makeService(QStoredCredentials{QStringLiteral("u"), QStringLiteral("p")});
  Outcome outcome;
  download(service, outcome);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
  ASSERT_EQ(outcome.path, QUserService::updatePackagePath());
  QFile stored(*outcome.path);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), package);
  // Qt reports the current user's rights besides the owner's. Those user bits are masked out, so
  // any right for the group or others, or a right to execute, makes the comparison fail.
  EXPECT_EQ(stored.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(packageFiles(), QStringList{QStringLiteral("update.pkg")});

  const RecordedHttpRequest& request = server.requests.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/pkg");
  // The service does hold credentials here; they are kept out of the package download.
  EXPECT_FALSE(request.hasHeader("Authorization"));

  // Needed before front and back, which are undefined on an empty vector.
  ASSERT_FALSE(outcome.shares.empty());
  EXPECT_EQ(outcome.shares.front(), 0.0);
  EXPECT_EQ(outcome.shares.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(outcome.shares.begin(), outcome.shares.end()));
}

TEST_F(UpdateDownloadTest, AnErrorPageOrACancelLeavesNoFile) {
  QUserService service = makeService();
  {
    // The old package must disappear even though the download fails, so an earlier file cannot be
    // taken for the result of this one.
    writeOldPackage();
    server.script = [](const RecordedHttpRequest&) { return ScriptedHttpAnswer{404, "<html>missing</html>", {}, false}; };
    Outcome outcome;
    download(service, outcome);
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_TRUE(packageFiles().isEmpty());
  }
  {
    server.script = [](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, "", {}, true}; };
    Outcome outcome;
    const std::size_t before = server.requests.size();
    const tessivo::HttpHandle handle = download(service, outcome);
    // Waits until the server has the request, so that the cancel meets a running transfer and not
    // one still queued. The count is relative because the earlier block already made requests.
    ASSERT_TRUE(server.waitForRequests(before + 1));
    // Cancelling still ends in the completion callback, with no path; a caller waiting for it is
    // not left hanging.
    handle.cancel();
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_TRUE(packageFiles().isEmpty());
  }
  {
    Outcome outcome;
    // A refused address also reports through the completion callback, and the progress callback
    // may be left empty.
    service.downloadUpdate(QUrl(QStringLiteral("http://192.0.2.1/pkg")), {}, [&](std::optional<QString> path) {
      outcome.done = true;
      outcome.path = std::move(path);
    });
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.path.has_value());
    EXPECT_TRUE(packageFiles().isEmpty());
  }
}

// The download brings no more than the feed announced: a longer answer is cut off and stored
// nowhere.
TEST_F(UpdateDownloadTest, AnAnswerLongerThanTheAnnouncedLengthIsCutOff) {
  const QByteArray package(300 * 1024, 'p');
  server.script = [&](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, package, {}, false}; };
  QUserService service = makeService();
  // The limit is inclusive. The package has 300 * 1024 = 307200 bytes: announced as 307200 it is
  // stored, announced as 307199 or 1000 it is not. The stored case runs first, so the later ones
  // also show that its package is removed.
  const struct {
    std::uint64_t announced;
    bool stored;
  } cases[] = {{static_cast<std::uint64_t>(package.size()), true},
               {static_cast<std::uint64_t>(package.size()) - 1, false},
               {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    Outcome outcome;
    service.downloadUpdate(
        addressWithPath(QStringLiteral("/pkg")), {},
        [&](std::optional<QString> path) {
          outcome.done = true;
          outcome.path = std::move(path);
        },
        c.announced);
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.path.has_value(), c.stored);
    EXPECT_EQ(packageFiles(), c.stored ? QStringList{QStringLiteral("update.pkg")} : QStringList{});
  }
}

// A service that takes the connection and never answers: each kind of request ends as offline once
// nothing has moved for the time-out, and leaves nothing behind.
TEST_F(UpdateDownloadTest, StalledRequestsEndOfflineAfterTheTransferTimeout) {
  // Set on the shared client before any request, so it covers both the login and the download
  // below.
  client.setTransferTimeout(std::chrono::milliseconds(150));
  server.script = [](const RecordedHttpRequest&) { return ScriptedHttpAnswer{200, "", {}, true}; };
  QUserService service = makeService();
  const AccountUserResult result = login(service, QStringLiteral("u"), QStringLiteral("p"));
  ASSERT_TRUE(result.done);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, QString(tessivo::kTransportErrorDomain));
  EXPECT_EQ(result.error->code, tessivo::kOfflineErrorCode);

  Outcome outcome;
  download(service, outcome);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return outcome.done; }));
  EXPECT_FALSE(outcome.path.has_value());
  EXPECT_TRUE(packageFiles().isEmpty());
}

TEST(AccountDeviceTest, UuidIsAStableKeyedHashOfTheMachineId) {
  QTemporaryDir dir;
  // Opening for writing truncates, so a second call with the same name replaces the contents under
  // an unchanged path.
  const auto write = [&](const char* name, const QByteArray& text) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  };
  QDeviceSources sources;
  sources.machineIdPath = write("machine-id", "0123456789abcdef0123456789abcdef\n");
  sources.cpuInfoPath = write("cpuinfo", "processor\t: 0\nvendor_id\t: X\nmodel name\t: Test CPU @ 2.00GHz\n\n");
  sources.vendorPath = write("sys_vendor", "Test Vendor\n");
  sources.model = QStringLiteral("Test Model");
  sources.kernelRelease = QStringLiteral("6.1.0-test");

  const QDeviceInfo first = QDeviceInfo::read(sources);
  EXPECT_EQ(first.uuid, QDeviceInfo::read(sources).uuid);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first.uuid).hasMatch());
  // The machine id itself must not be readable in the value that is sent out.
  EXPECT_FALSE(first.uuid.contains(QStringLiteral("0123456789abcdef")));
  // The CPU text comes from the "model name" line alone and keeps a line break at its end, while
  // the vendor below loses the one in its file.
  EXPECT_EQ(first.cpu, "Test CPU @ 2.00GHz\n");
  EXPECT_EQ(first.os, "Linux 6.1.0-test");
  EXPECT_EQ(first.oem, "Test Vendor");
  EXPECT_EQ(first.model, "Test Model");

  // The path in sources stays the same, so the changed id is the only reason for a different uuid.
  write("machine-id", "fedcba9876543210fedcba9876543210\n");
  EXPECT_NE(QDeviceInfo::read(sources).uuid, first.uuid);

  // Files that cannot be read give empty texts. In particular the uuid stays empty instead of
  // being a hash of nothing, which would be the same on each such machine.
  sources.machineIdPath = dir.filePath(QStringLiteral("missing"));
  sources.cpuInfoPath = dir.filePath(QStringLiteral("missing"));
  const QDeviceInfo missing = QDeviceInfo::read(sources);
  EXPECT_TRUE(missing.uuid.isEmpty());
  EXPECT_TRUE(missing.cpu.isEmpty());
}

}  // namespace
