// The sign-in window with a real keyring: the form and its button, the stored login and the
// automatic sign-in, the result handling, sign-out, the Google sign-in against a fake provider,
// and the window's picture. Account service and provider are local servers on 127.0.0.1.
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "Helpers/VLFonts.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/QLoginInfo.h"
#include "Services/QUserService.h"
#include "Services/TQConfig.h"
#include "UI/SignIn/VLLoginWindowController.h"
#include "UI/Styles/VLStyleManager.h"
#include "fake_oidc_provider.h"
#include "ui_harness.h"

using tessivo::ServiceError;
using Type = QLoginInfo::AuthType;

namespace {

// This program runs without the widget tests' main: the window tests bring their application.
class SignInQtApplication : public testing::Environment {
 public:
  void SetUp() override {
    // An application made elsewhere is used as it is. app_ then stays empty, and TearDown leaves
    // that application alone.
    if (QApplication::instance()) return;
    // Qt reads the platform name while the application is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    tessivo::registerBundledFonts();
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to argc and argv for its whole life, so they are members, not
  // locals of SetUp. They are declared before app_ and so outlive it.
  int argc_ = 1;
  char name_[24] = "tessivo_secret_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the environment, so nothing here may delete it.
testing::Environment* const gSignInQtApplication = testing::AddGlobalTestEnvironment(new SignInQtApplication);

// The user name "ada" differs from the address the tests type, so a test can tell the service's
// answer from the typed text.
QByteArray signInSuccessXml() {
  return "<response><status>SUCCESS</status><username>ada</username><email>ada@example.com</email></response>";
}

// The stored record exactly as kept in the keyring.
std::optional<QJsonObject> storedLoginObject() {
  const auto text = TQConfig::shared().stored(TQConfig::Key::saveLoginInfo);
  // No value means that there is no item. Text that is not a JSON object would come back as an
  // empty object instead.
  if (!text) return std::nullopt;
  return QJsonDocument::fromJson(text->toUtf8()).object();
}

// The fields are optional so that tests can build partial records: no password at all and an empty
// password are different inputs.
QLoginInfo loginRecord(std::optional<Type> type, std::optional<QString> user, std::optional<QString> pass) {
  QLoginInfo info;
  info.type = type;
  info.username = std::move(user);
  info.password = std::move(pass);
  return info;
}

// "user:password" of a request's Basic credentials.
QString basicCredentials(const RecordedHttpRequest& request) {
  const QByteArray header = request.header("Authorization");
  // mid(6) skips "Basic " with its space: "Basic YTpi" decodes to "a:b". A request without such a
  // header gives an empty string.
  if (!header.startsWith("Basic ")) return {};
  return QString::fromUtf8(QByteArray::fromBase64(header.mid(6)));
}

class SignInWindowTest : public testing::Test {
 protected:
  // The order matters: StoredFailureCase names these modes by number, from accept = 0 to insecure
  // = 5. A new mode belongs at the end, or the numbers in that table must change too.
  enum class AccountMode { accept, reject, unreachable, unconfigured, stalled, insecure };

  void SetUp() override {
    // The keyring outlives a single test. A login left in it would make the next open() sign in by
    // itself.
    ASSERT_TRUE(QLoginInfo::store(std::nullopt));
    // mode and accountExists are read for each request, so a test can change them after the window
    // is open, as the Google test does with accountExists.
    account.script = [this](const RecordedHttpRequest& request) {
      ScriptedHttpAnswer answer;
      // Checked before the path, so a stalled service holds back every request, the e-mail check
      // included.
      if (mode == AccountMode::stalled) {
        answer.hold = true;
      } else if (request.path() == "/api/checkEmailExisted") {
        // Answered before the reject branch, so the e-mail check succeeds even when the service
        // refuses logins.
        answer.body = QByteArray("<response><status>SUCCESS</status><account><exists>") +
                      (accountExists ? "YES" : "NO") + "</exists></account></response>";
      } else if (mode == AccountMode::reject) {
        answer.body = "<response><status>FAILURE</status></response>";
      } else {
        // Every remaining path gets this answer: login, registration and usage events alike.
        answer.body = signInSuccessXml();
      }
      return answer;
    };
    // open() copies the deployment into the window's environment, so a test that changes it must
    // do so before calling open().
    deployment.webSite = QUrl("https://www.example.com");
    deployment.googleIssuer = provider.issuer();
    deployment.googleClientId = FakeOidcProvider::kClientId;
    deployment.googleClientSecret = FakeOidcProvider::kClientSecret;
  }
  void TearDown() override { QLoginInfo::store(std::nullopt); }

  // The window, loaded (which runs the set-up and the automatic sign-in) and shown.
  VLLoginWindowController& open() {
    std::optional<QUrl> address = account.base();
    if (mode == AccountMode::unconfigured) address.reset();
    if (mode == AccountMode::insecure) address = QUrl("http://accounts.example.org");
    if (mode == AccountMode::unreachable) {
      // The temporary server supplies a real local address and is destroyed at the end of this
      // block, so connections to that address find no listener.
      TestHttpServer gone;
      address = gone.base();
    }
    // A peer that never answers is given up after a short time-out here, not the application's.
    if (mode == AccountMode::stalled || !provider.stallPath.isEmpty()) client.setTransferTimeout(std::chrono::milliseconds(200));
    // The window holds plain pointers to the service and the log. A test that calls open() again
    // resets the controller first, or the old window would outlive the objects it points to.
    service = std::make_unique<QUserService>(QServiceAddresses{address, std::nullopt}, QDeviceInfo{}, client, std::nullopt);
    log = std::make_unique<QLogService>(QServiceAddresses{address, std::nullopt}, QDeviceInfo{}, client);
    VLLoginEnvironment environment;
    environment.userService = service.get();
    environment.logService = log.get();
    environment.httpClient = &client;
    environment.deployment = deployment;
    // Records the address instead of starting a browser and reports success. Google tests later
    // take the authorisation URL from this list.
    environment.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    controller = std::make_unique<VLLoginWindowController>(environment);
    // The signals are connected before window() is called, because loading the window can already
    // start the automatic sign-in.
    QObject::connect(controller.get(), &VLLoginWindowController::mainWindowRequested,
                     [this](const QUserInfo&) { ++mainWindowRequests; });
    QObject::connect(controller.get(), &VLLoginWindowController::signInWindowRequested,
                     [this] { ++signInWindowRequests; });
    QWidget* window = controller->window();
    // An ASSERT needs a function that returns void, so this is an EXPECT, with a null check of its
    // own before show().
    EXPECT_TRUE(window);
    if (window) window->show();
    return *controller;
  }

  QString line() const { return controller->errorLabel()->text(); }
  // The wait compares with the localised text, so a test names only the key. It returns false if
  // the text does not appear, and callers then print the actual line.
  bool waitForLine(const char* key) {
    return TestHttpServer::runUntil([&] { return line() == tessivo::localized(key); });
  }
  bool waitForOverlayHidden() {
    return TestHttpServer::runUntil([&] { return !controller->isLoadingShown(); });
  }
  void type(const QString& user, const QString& pass) {
    controller->userTextField()->setText(user);
    controller->passwordTextField()->setText(pass);
  }

  AccountMode mode = AccountMode::accept;
  bool accountExists = false;
  TestHttpServer account;
  FakeOidcProvider provider;
  tessivo::Deployment deployment;
  tessivo::HttpClient client;
  std::unique_ptr<QUserService> service;
  std::unique_ptr<QLogService> log;
  // Declared after the client, the service and the log, so it is destroyed before them and its
  // plain pointers stay valid to the end.
  std::unique_ptr<VLLoginWindowController> controller;
  std::vector<QUrl> opened;
  int mainWindowRequests = 0;
  int signInWindowRequests = 0;
};

TEST_F(SignInWindowTest, ButtonFollowsTheFieldsAndTextsAreSentAsTyped) {
  VLLoginWindowController& w = open();
  EXPECT_FALSE(w.loginButton()->isEnabled()) << "disabled at first display";
  EXPECT_EQ(line(), tessivo::localized("login_or"));
  struct Case {
    const char* user;
    const char* pass;
    bool enabled;
  };
  // The button needs a user name of at least one character and a password of at least six. "1234e"
  // plus a combining accent is six code points but five visible characters, so it is too short,
  // while six spaces are enough.
  const Case cases[] = {
      {"a", "123456", true},
      {"a", "12345", false},
      {"", "123456", false},
      // Counted as the user sees them: a letter with a combining accent is one.
      {"e\u0301", "123456", true},
      {"a", "1234e\u0301", false},
      {"a", "      ", true},
  };
  for (const Case& c : cases) {
    type(QString::fromUtf8(c.user), QString::fromUtf8(c.pass));
    EXPECT_EQ(w.loginButton()->isEnabled(), c.enabled) << c.user << " / " << c.pass;
  }
  type("a", "12345");
  // Called directly, because a click on a disabled button would not get this far. The action
  // itself must therefore check the fields.
  w.loginAction();
  // Gives a wrongly started request the chance to reach the server before the list is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(account.requests.empty()) << "a disabled button sends nothing";

  // The spaces around and inside the texts must reach both the request and the keyring: nothing is
  // trimmed.
  type(" ada@example.com ", " secret 1 ");
  w.loginButton()->click();
  // Checked before any event is processed, so the overlay must come up within the click itself and
  // not with the answer.
  EXPECT_TRUE(w.isLoadingShown());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; }));
  ASSERT_EQ(account.requests.size(), 1u);
  EXPECT_EQ(account.requests[0].path(), "/api/login");
  EXPECT_EQ(basicCredentials(account.requests[0]), " ada@example.com : secret 1 ");
  EXPECT_EQ(storedLoginObject(),
            (QJsonObject{{"type", "velmora"}, {"username", " ada@example.com "}, {"password", " secret 1 "}}));
  ASSERT_TRUE(w.userInfo());
  EXPECT_EQ(w.userInfo()->username, QString("ada"));
  EXPECT_EQ(line(), QString());
  EXPECT_TRUE(waitForOverlayHidden());
}

TEST_F(SignInWindowTest, StoredLoginSignsInByItselfAndAUserNameAloneShowsTheForm) {
  // Stored before open(), since the automatic sign-in happens while the window loads.
  ASSERT_TRUE(QLoginInfo::store(loginRecord(Type::velmora, "ada@example.com", "secret1")));
  {
    VLLoginWindowController& w = open();
    EXPECT_TRUE(w.isLoadingShown());
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; }));
    ASSERT_EQ(account.requests.size(), 1u);
    EXPECT_EQ(basicCredentials(account.requests[0]), "ada@example.com:secret1");
    EXPECT_EQ(storedLoginObject(),
              (QJsonObject{{"type", "velmora"}, {"username", "ada@example.com"}, {"password", "secret1"}}));
  }
  // The first window goes before open() replaces its services. The requests and the counter are
  // cleared so that the checks below see only the new windows.
  controller.reset();
  account.requests.clear();
  mainWindowRequests = 0;
  // A missing password and an empty one must behave alike: no sign-in starts, and the stored user
  // name is not filled into the form.
  for (const QLoginInfo& partial : {loginRecord(Type::velmora, "ada@example.com", std::nullopt),
                                    loginRecord(Type::google, "ada@example.com", QString())}) {
    ASSERT_TRUE(QLoginInfo::store(partial));
    VLLoginWindowController& w = open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isLoadingShown());
    EXPECT_EQ(line(), tessivo::localized("login_or"));
    EXPECT_TRUE(w.userTextField()->text().isEmpty());
    EXPECT_TRUE(account.requests.empty());
    EXPECT_EQ(mainWindowRequests, 0);
    controller.reset();
  }
}

struct StoredFailureCase {
  const char* label;
  // An int because the enum is protected in the fixture and cannot be named here. The test casts
  // it back.
  int mode;  // SignInWindowTest::AccountMode
  Type type;
  const char* key;
  bool kept;
};

void PrintTo(const StoredFailureCase& c, std::ostream* os) { *os << c.label; }

class SignInStoredFailures : public SignInWindowTest, public testing::WithParamInterface<StoredFailureCase> {};

// A refusal by the service forgets the login; no answer at all keeps it for the next start.
TEST_P(SignInStoredFailures, ShowTheKeyAndKeepTheLoginOnlyWithoutAnAnswer) {
  const StoredFailureCase& c = GetParam();
  // Set before open(), which chooses the service address and the time-out by it.
  mode = static_cast<AccountMode>(c.mode);
  const QLoginInfo stored = loginRecord(c.type, "ada@example.com", "secret1");
  ASSERT_TRUE(QLoginInfo::store(stored));
  open();
  ASSERT_TRUE(waitForLine(c.key)) << line().toStdString();
  EXPECT_EQ(QLoginInfo::stored().has_value(), c.kept);
  if (c.kept) {
    // The login must be unchanged, not merely present.
    EXPECT_EQ(QLoginInfo::stored(), stored);
  }
  EXPECT_TRUE(waitForOverlayHidden());
  EXPECT_EQ(mainWindowRequests, 0);
  // Without an address there must be no attempt at all, which the text on the window alone would
  // not prove.
  if (mode == AccountMode::unconfigured) {
    EXPECT_TRUE(account.requests.empty());
  }
}

// The second value is the AccountMode number: 1 reject, 2 unreachable, 3 unconfigured, 4 stalled,
// 5 insecure. Only the rejected rows lose the login. Twitch shares the Google failure text. The
// labels become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SignInWindow, SignInStoredFailures,
    testing::Values(
        StoredFailureCase{"rejected_email", 1, Type::velmora, "login_error_msg", false},
        StoredFailureCase{"rejected_google", 1, Type::google, "google_sign_in_failure", false},
        StoredFailureCase{"rejected_twitch", 1, Type::twitch, "google_sign_in_failure", false},
        StoredFailureCase{"unreachable_email", 2, Type::velmora, "no_internet", true},
        StoredFailureCase{"unreachable_google", 2, Type::google, "no_internet", true},
        StoredFailureCase{"unconfigured", 3, Type::velmora, "not_configured", true},
        StoredFailureCase{"stalled_email", 4, Type::velmora, "no_internet", true},
        StoredFailureCase{"stalled_google", 4, Type::google, "no_internet", true},
        StoredFailureCase{"insecure_address", 5, Type::velmora, "not_configured", true}),
    [](const testing::TestParamInfo<StoredFailureCase>& info) { return std::string(info.param.label); });

TEST_F(SignInWindowTest, ResultHandlingByErrorClass) {
  struct Case {
    const char* label;
    Type type;
    std::optional<ServiceError> error;
    const char* key;
    bool kept;
  };
  const ServiceError offline{tessivo::kTransportErrorDomain, tessivo::kOfflineErrorCode, {}};
  // Same domain as the offline error but another code. The two show different texts, so the domain
  // alone does not decide the message.
  const ServiceError handshake{tessivo::kTransportErrorDomain, 6, {}};
  const ServiceError refused{tessivo::kApplicationErrorDomain, tessivo::kRefusedAddressErrorCode, {}};
  const Case cases[] = {
      {"no record, no error", Type::velmora, std::nullopt, "login_error_msg", false},
      {"generic", Type::google, ServiceError::generic(), "google_sign_in_failure", false},
      {"offline email", Type::velmora, offline, "no_internet", true},
      {"offline google", Type::google, offline, "no_internet", true},
      {"TLS handshake failure", Type::velmora, handshake, "service_unreachable", true},
      {"TLS handshake failure google", Type::google, handshake, "service_unreachable", true},
      {"refused address", Type::velmora, refused, "not_configured", true},
      {"refused address google", Type::google, refused, "not_configured", true},
  };
  VLLoginWindowController& w = open();
  for (const Case& c : cases) {
    // One window serves all the cases, so login, form and overlay are set up again each time.
    // Without the reset, the second of two cases with the same key would find its text already
    // showing.
    ASSERT_TRUE(QLoginInfo::store(loginRecord(Type::velmora, "u", "secret1")));
    w.resetForm();
    w.showLoading(true);
    // The result is passed in directly, so every error class can be tested without making a server
    // produce it.
    w.loginCompleted(std::nullopt, c.error, c.type);
    // Right after the call the line must still be the old one, because the result is handled only
    // once control returns to the event loop.
    EXPECT_NE(line(), tessivo::localized(c.key)) << c.label << ": handled after the current work";
    ASSERT_TRUE(waitForLine(c.key)) << c.label;
    EXPECT_EQ(QLoginInfo::stored().has_value(), c.kept) << c.label;
    EXPECT_TRUE(waitForOverlayHidden()) << c.label;
  }
  EXPECT_EQ(mainWindowRequests, 0);
}

TEST_F(SignInWindowTest, LogoutEmptiesTheFormForgetsTheLoginAndHidesTheOverlay) {
  VLLoginWindowController& w = open();
  type("ada@example.com", "secret1");
  w.loginAction();
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; }));
  ASSERT_TRUE(QLoginInfo::stored());
  // Raised again by hand, so that the check at the end shows that logout itself takes the overlay
  // down.
  w.showLoading(true);
  w.logout();
  EXPECT_TRUE(w.userTextField()->text().isEmpty());
  EXPECT_TRUE(w.passwordTextField()->text().isEmpty());
  EXPECT_FALSE(QLoginInfo::stored());
  // The service keeps credentials of its own, apart from the form and the keyring, and logout must
  // clear all three.
  EXPECT_FALSE(service->username);
  EXPECT_FALSE(service->password);
  EXPECT_EQ(signInWindowRequests, 1);
  EXPECT_EQ(line(), tessivo::localized("login_or"));
  EXPECT_FALSE(w.loginButton()->isEnabled());
  EXPECT_TRUE(waitForOverlayHidden());
}

TEST_F(SignInWindowTest, UsageRecordsNameTheSignedInUserUntilSignOut) {
  VLLoginWindowController& w = open();
  // The e-mail of one usage event sent now.
  const auto eventEmail = [&] {
    // Counted anew on each call, because login requests land in the same list between events.
    const std::size_t before = account.requests.size();
    log->metric(QStringLiteral("Tessivo bg add"), {});
    // A text of its own for a missing event: an empty string would look like an event sent while
    // signed out.
    if (!TestHttpServer::runUntil([&] { return account.requests.size() > before; })) return QString("(none sent)");
    return account.requests.back().json()["email"].toString();
  };
  EXPECT_EQ(eventEmail(), "");
  type("ada@example.com", "secret1");
  w.loginAction();
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; }));
  // The user is taken up by the log without the test telling it. After logout the address must be
  // gone again.
  EXPECT_EQ(eventEmail(), "ada@example.com");
  w.logout();
  EXPECT_EQ(eventEmail(), "");
}

TEST_F(SignInWindowTest, WebLinksOpenTheDeploymentsPages) {
  VLLoginWindowController& w = open();
  w.forgetPasswordButton()->click();
  w.signupButton()->click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl("https://www.example.com/user/resetpass"));
  EXPECT_EQ(opened[1], QUrl("https://www.example.com/register"));
  // The old window must go first: the deployment is copied at open(), and open() replaces the
  // services the window points to.
  controller.reset();
  opened.clear();
  deployment.webSite.reset();
  // With no web site configured, the action opens nothing and says so on the line.
  open().signupAction();
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(waitForLine("not_configured"));
}

// Google: the test plays the browser, following the authorisation URL the window opened.
class SignInGoogleWindowTest : public SignInWindowTest {
 protected:
  void pressAndConsent(VLLoginWindowController& w) {
    // Counted relative to the earlier presses, so a test can go through the flow more than once.
    const std::size_t before = opened.size();
    w.googleButton()->click();
    // The first press has to fetch the provider's configuration, so the URL appears only after
    // some event processing.
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return opened.size() == before + 1; }));
    FakeOidcProvider::browse(opened.back());
  }
};

TEST_F(SignInGoogleWindowTest, NewAccountRegistersFromTheProfileAndStoresTheRefreshToken) {
  VLLoginWindowController& w = open();
  pressAndConsent(w);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; })) << line().toStdString();
  // The provider compares the verifier sent with the token request against the challenge from the
  // authorisation URL (PKCE).
  EXPECT_TRUE(provider.verifierMatched);
  // The service says that the address is unknown, so the check is followed by a registration, not
  // a login.
  ASSERT_EQ(account.requests.size(), 2u);
  EXPECT_EQ(account.requests[0].path(), "/api/checkEmailExisted");
  EXPECT_EQ(account.requests[0].form().at("email"), "ada@example.com");
  EXPECT_EQ(account.requests[1].path(), "/api/register");
  const auto form = account.requests[1].form();
  EXPECT_EQ(form.at("User[first_name]"), "Ada");
  EXPECT_EQ(form.at("User[last_name]"), "Lovelace");
  EXPECT_EQ(form.at("User[email]"), "ada@example.com");
  // The refresh token takes the place of a password for the account, in the registration, in the
  // keyring and in later logins.
  EXPECT_EQ(form.at("User[password]"), FakeOidcProvider::kRefreshToken);
  EXPECT_EQ(form.at("User[password_repeat]"), FakeOidcProvider::kRefreshToken);
  EXPECT_EQ(form.at("User[auth_type]"), "google");
  EXPECT_EQ(storedLoginObject(), (QJsonObject{{"type", "google"},
                                              {"username", "ada@example.com"},
                                              {"password", FakeOidcProvider::kRefreshToken}}));

  // A second press skips discovery and starts a new flow.
  accountExists = true;
  pressAndConsent(w);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 2; }));
  // The configuration from the first press is kept, so discovery stays at 1 while authorisations
  // rise to 2.
  EXPECT_EQ(provider.discoveries, 1);
  EXPECT_EQ(provider.authorisations, 2);
  // Requests 0 and 1 belong to the first press. Request 2 is the new e-mail check, and request 3
  // logs in because the account now exists.
  ASSERT_EQ(account.requests.size(), 4u);
  EXPECT_EQ(account.requests[3].path(), "/api/login");
  EXPECT_EQ(basicCredentials(account.requests[3]), QString("ada@example.com:") + FakeOidcProvider::kRefreshToken);
}

TEST_F(SignInGoogleWindowTest, RedirectHandedOverBySecondInstanceResumesTheFlow) {
  VLLoginWindowController& w = open();
  // With no flow pending, a redirect is not taken, whatever it carries.
  EXPECT_FALSE(w.resumeAuthorizationFlow(QUrl("com.googleusercontent.apps.x:/oauthredirect?code=a&state=b")));
  w.googleButton()->click();
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return opened.size() == 1; }));
  const QUrlQuery asked(opened[0]);
  // No browser visits the provider here, so the test fills in the challenge and the redirect
  // address that the visit would have recorded. The token request is checked against them.
  provider.lastChallenge = asked.queryItemValue("code_challenge", QUrl::FullyDecoded);
  provider.lastRedirectUri = asked.queryItemValue("redirect_uri", QUrl::FullyDecoded);
  QUrl handed(tessivo::reversedClientScheme(FakeOidcProvider::kClientId) + ":/oauthredirect");
  // The state must be the one from the opened URL, since it ties the redirect to this flow.
  handed.setQuery(QUrlQuery{{"code", FakeOidcProvider::kCode}, {"state", asked.queryItemValue("state")}});
  // Right code and state at a foreign address: it must be refused without ending the flow, because
  // the proper redirect follows on the next line.
  EXPECT_FALSE(w.resumeAuthorizationFlow(QUrl("https://evil.example/oauthredirect?" + handed.query())));
  EXPECT_TRUE(w.resumeAuthorizationFlow(handed));
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; })) << line().toStdString();
  EXPECT_EQ(QLoginInfo::stored()->type, Type::google);
}

TEST_F(SignInGoogleWindowTest, APressDuringAPendingFlowReplacesItAndTheOldRedirectIsNotTaken) {
  VLLoginWindowController& w = open();
  w.googleButton()->click();
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return opened.size() == 1; }));
  const QUrl oldRedirect(QUrlQuery(opened[0]).queryItemValue("redirect_uri", QUrl::FullyDecoded));
  w.googleButton()->click();
  // No waiting here: the configuration is already known, so the second press opens its URL within
  // the click.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(provider.discoveries, 1);
  // The first flow's listener is gone and its redirect is no longer this window's.
  EXPECT_FALSE(w.resumeAuthorizationFlow(oldRedirect));
  // The old consent page is still followed, as a user with two tabs could do. It must cause
  // neither a token request nor a message on the window.
  FakeOidcProvider::browse(opened[0]);
  QCoreApplication::processEvents();
  EXPECT_EQ(line(), tessivo::localized("login_or"));
  EXPECT_EQ(provider.tokenRequests, 0);
  FakeOidcProvider::browse(opened[1]);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; })) << line().toStdString();
}

struct GoogleFailureCase {
  const char* label;
  // Run on the provider before open(), so that a stall path set here also selects the short
  // time-out.
  std::function<void(FakeOidcProvider&)> breakIt;
};

void PrintTo(const GoogleFailureCase& c, std::ostream* os) { *os << c.label; }

class SignInGoogleFailures : public SignInGoogleWindowTest, public testing::WithParamInterface<GoogleFailureCase> {};

TEST_P(SignInGoogleFailures, ShowTheFailureAndSendNothingToTheService) {
  GetParam().breakIt(provider);
  // With an empty password this login starts no automatic sign-in, so the service sees no request
  // from it. It still shows whether a failed Google sign-in touches the stored record.
  const QLoginInfo stored = loginRecord(Type::velmora, "u", "");
  ASSERT_TRUE(QLoginInfo::store(stored));
  VLLoginWindowController& w = open();
  pressAndConsent(w);
  ASSERT_TRUE(waitForLine("google_sign_in_failure")) << line().toStdString();
  EXPECT_TRUE(waitForOverlayHidden());
  EXPECT_TRUE(account.requests.empty());
  EXPECT_EQ(mainWindowRequests, 0);
  EXPECT_EQ(QLoginInfo::stored(), stored);
}

// The rows fail at successive stages: consent, token, then profile. "profile_not_an_object" is
// valid JSON of the wrong shape, while "profile_not_json" cannot be parsed at all. The stalled
// rows end only through the client's time-out.
INSTANTIATE_TEST_SUITE_P(
    SignInGoogle, SignInGoogleFailures,
    testing::Values(GoogleFailureCase{"consent_refused", [](FakeOidcProvider& p) { p.refuseConsent = true; }},
                    GoogleFailureCase{"no_refresh_token", [](FakeOidcProvider& p) { p.giveRefreshToken = false; }},
                    GoogleFailureCase{"profile_without_email", [](FakeOidcProvider& p) { p.profile.remove("email"); }},
                    GoogleFailureCase{"profile_not_an_object", [](FakeOidcProvider& p) { p.rawProfile = "[\"a\"]"; }},
                    GoogleFailureCase{"profile_not_json", [](FakeOidcProvider& p) { p.rawProfile = "<html>"; }},
                    GoogleFailureCase{"token_stalled", [](FakeOidcProvider& p) { p.stallPath = "/token"; }},
                    GoogleFailureCase{"profile_stalled", [](FakeOidcProvider& p) { p.stallPath = "/oauth2/v3/userinfo"; }},
                    GoogleFailureCase{"profile_over_1_mib",
                                      [](FakeOidcProvider& p) {
                                        // The padding alone is 1 << 20 = 1048576 bytes, so the
                                        // whole answer is just over 1 MiB. It is well formed and
                                        // has an e-mail, which leaves its size as the only reason
                                        // to fail.
                                        p.rawProfile = "{\"email\":\"a@example.com\",\"pad\":\"" +
                                                       QByteArray(1 << 20, 'x') + "\"}";
                                      }}),
    [](const testing::TestParamInfo<GoogleFailureCase>& info) { return std::string(info.param.label); });

// A redirect of another state (any local process can send one) changes nothing on the window: the
// user's own consent still signs in.
TEST_F(SignInGoogleWindowTest, ARedirectWithAnotherStateLeavesTheSignInWaiting) {
  provider.tamperState = true;
  VLLoginWindowController& w = open();
  pressAndConsent(w);
  QCoreApplication::processEvents();
  EXPECT_EQ(line(), tessivo::localized("login_or"));
  EXPECT_FALSE(w.isLoadingShown());
  EXPECT_EQ(provider.tokenRequests, 0);
  // The same authorisation URL is followed a second time, now with the right state. That works
  // only if the first redirect left the flow and its listener in place.
  provider.tamperState = false;
  FakeOidcProvider::browse(opened.back());
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; })) << line().toStdString();
}

TEST_F(SignInGoogleWindowTest, WithoutClientSecretNothingIsAsked) {
  // Removed before open(), because the window gets a copy of the deployment.
  deployment.googleClientSecret.reset();
  VLLoginWindowController& w = open();
  w.googleButton()->click();
  ASSERT_TRUE(waitForLine("not_configured"));
  // The missing secret is noticed before anything goes over the network, so not even discovery is
  // asked for.
  EXPECT_EQ(provider.discoveries, 0);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInGoogleWindowTest, DiscoveryFailureShowsTheFailureAndIsTriedAgainOnTheNextPress) {
  deployment.googleIssuer = QUrl("http://issuer.example");  // plain http off the loopback host
  VLLoginWindowController& w = open();
  w.googleButton()->click();
  ASSERT_TRUE(waitForLine("google_sign_in_failure"));
  // A failed discovery must leave no configuration behind, as a kept one would let the next press
  // skip discovery.
  EXPECT_FALSE(w.hasGoogleAuthConfig());
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInGoogleWindowTest, StalledDiscoveryEndsInTheFailureAndTheNextPressAsksAgain) {
  // Set before open(), which shortens the client's time-out only if a stall path is already there.
  provider.stallPath = "/.well-known/openid-configuration";
  VLLoginWindowController& w = open();
  w.googleButton()->click();
  ASSERT_TRUE(waitForLine("google_sign_in_failure"));
  EXPECT_FALSE(w.hasGoogleAuthConfig());
  provider.stallPath.clear();
  pressAndConsent(w);
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return mainWindowRequests == 1; })) << line().toStdString();
  // Two presses asked, but the count is 1: the stalled request is not in it.
  EXPECT_EQ(provider.discoveries, 1);
}

// The theme's colour as it shows on the white card (several are translucent blacks).
QColor signInThemeColor(VLColorStyleEnum style) {
  const QColor c = VLStyleManager::shared().color(style).value_or(QColor());
  // Blends each channel over white by its opacity: black at alpha 0.2 gives 0 * 0.2 + 255 * 0.8 =
  // 204. Opaque colours stay as they are. A style without a colour falls back to opaque black.
  const auto over = [&](int channel) { return qRound(channel * c.alphaF() + 255 * (1 - c.alphaF())); };
  return QColor(over(c.red()), over(c.green()), over(c.blue()));
}

TEST_F(SignInWindowTest, PictureShowsTheButtonInItsEnabledAndDisabledColours) {
  VLLoginWindowController& w = open();
  QWidget& window = *w.window();
  // The point is translated to window coordinates because the picture shows the whole window. The
  // same point is read in both pictures, so only the button's state can change its colour.
  const QPoint inButton = w.loginButton()->mapTo(&window, QPoint(6, w.loginButton()->height() / 2));
  const QImage disabled = ui_test::grabToPng(window, "sign-in-disabled");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(disabled, inButton.x(), inButton.y()), signInThemeColor(VLColorStyleEnum::black10)));
  type("ada@example.com", "secret1");
  const QImage enabled = ui_test::grabToPng(window, "sign-in-enabled");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(enabled, inButton.x(), inButton.y()), signInThemeColor(VLColorStyleEnum::mainBlue100)));
  // The Google button's border and the fields' rounded backgrounds.
  const QPoint googleEdge = w.googleButton()->mapTo(&window, QPoint(w.googleButton()->width() / 2, 0));
  // Row 0 at half the button's width lies on the top border.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(enabled, googleEdge.x(), googleEdge.y()), signInThemeColor(VLColorStyleEnum::mainBlue100)));
  // The rounded background belongs to the field's parent widget, so the point is taken there, near
  // its left edge.
  const QPoint field = w.userTextField()->parentWidget()->mapTo(&window, QPoint(4, 22));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(enabled, field.x(), field.y()), signInThemeColor(VLColorStyleEnum::black3)));
  w.showLoading(true);
  // The overlay fades in, so the picture is taken only at full opacity. Its colours are not
  // checked.
  ASSERT_TRUE(TestHttpServer::runUntil([&] { return w.loadingOpacity() >= 1.0; }));
  ui_test::grabToPng(window, "sign-in-loading");
}

}  // namespace
