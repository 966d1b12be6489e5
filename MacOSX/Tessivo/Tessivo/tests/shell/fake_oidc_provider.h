// A fake OpenID Connect provider on 127.0.0.1 for the Google sign-in tests: discovery, an
// authorisation endpoint that redirects at once (as a consenting user would), a token endpoint
// that checks the code, the client and the PKCE verifier, and a profile endpoint. Knobs break
// one step at a time. A "browser" follows the authorisation URL to the application's listener.
#pragma once

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>
#include <optional>

#include "http_test_server.h"

// Plays the identity provider's side of a sign-in, every endpoint served by the one scripted
// server it owns. Discovery hands out the other endpoint addresses, the authorisation step
// remembers the challenge and redirect address, and the token step accepts only a request that
// matches them, so authorisation has to come before the token. The public flags and values are
// read as each request is answered, so a test may change them between steps. The counters and last
// values show afterwards what the client sent.
class FakeOidcProvider {
 public:
  static constexpr const char* kClientId = "482050639318-pqw2mt8zr4cbnx6fud3ylg9hva1ksoe7.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "test-client-secret";
  static constexpr const char* kCode = "code-4711";
  static constexpr const char* kAccessToken = "access-token-1";
  static constexpr const char* kRefreshToken = "refresh-token-1";

  // What the knobs change.
  bool tamperState = false;           // the redirect carries another state
  bool refuseConsent = false;         // the redirect carries error=access_denied
  bool giveRefreshToken = true;
  // Sent exactly as written, blanks around the given name included, so trimming is left to the
  // client.
  QJsonObject profile{{"email", "ada@example.com"}, {"given_name", " Ada "}, {"family_name", "Lovelace"}};
  // Goes out with status 200 and without the JSON content type, which lets a test send a profile
  // that does not parse.
  QByteArray rawProfile;              // sent instead of `profile` when set
  QString stallPath;                  // a request for this path is taken and never answered

  // What it saw.
  int discoveries = 0;
  int authorisations = 0;
  // Overwritten by each authorisation. This and lastRedirectUri are more than a record: the token
  // endpoint compares against them, so of two overlapping sign-ins only the later one can get a
  // token.
  QString lastChallenge;
  QString lastChallengeMethod;
  QString lastState;
  QString lastRedirectUri;
  QStringList lastScopes;
  QString lastResponseType;
  // Set anew by each token request, so after a refusal it tells a wrong verifier from another
  // wrong field.
  bool verifierMatched = false;
  int tokenRequests = 0;
  int profileRequests = 0;

  FakeOidcProvider() {
    // The script holds `this`, so the provider must stay at its address for as long as the server
    // answers.
    server.script = [this](const RecordedHttpRequest& request) { return answer(request); };
  }

  // The port is picked when the server starts listening, so the issuer has to be asked for at run
  // time.
  QUrl issuer() const { return server.base(); }

  // Follows `url` like a browser, redirects included; the body of the last answer.
  static QByteArray browse(const QUrl& url) {
    QNetworkAccessManager browser;
    // Declared after the manager so that the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(url)));
    bool done = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { done = true; });
    // Pumps this thread's events, which is also what lets a provider or listener living in the
    // same thread answer. On a timeout the failure is recorded and whatever body has arrived is
    // returned.
    EXPECT_TRUE(TestHttpServer::runUntil([&] { return done; }));
    return reply->readAll();
  }

  TestHttpServer server;

 private:
  static ScriptedHttpAnswer json(const QJsonObject& object, int status = 200) {
    ScriptedHttpAnswer a;
    a.status = status;
    a.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    a.headers = {{"Content-Type", "application/json"}};
    return a;
  }

  ScriptedHttpAnswer answer(const RecordedHttpRequest& request) {
    const QString base = server.base().toString();
    const QString path = request.path();
    // Comes before the endpoints, so a stalled one does not count: with "/token" here,
    // tokenRequests stays 0 while the server's own list still holds the request.
    if (path == stallPath) {
      ScriptedHttpAnswer held;
      held.hold = true;
      return held;
    }
    if (path == "/.well-known/openid-configuration") {
      ++discoveries;
      return json({{"issuer", base},
                   {"authorization_endpoint", base + "/authorize"},
                   {"token_endpoint", base + "/token"},
                   {"userinfo_endpoint", base + "/oauth2/v3/userinfo"}});
    }
    if (path == "/authorize") {
      ++authorisations;
      const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
      lastChallenge = query.queryItemValue("code_challenge", QUrl::FullyDecoded);
      lastChallengeMethod = query.queryItemValue("code_challenge_method", QUrl::FullyDecoded);
      lastState = query.queryItemValue("state", QUrl::FullyDecoded);
      lastRedirectUri = query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
      // QUrlQuery leaves a plus sign as it is, so only scopes separated by an encoded blank (%20)
      // come apart here.
      lastScopes = query.queryItemValue("scope", QUrl::FullyDecoded).split(' ');
      lastResponseType = query.queryItemValue("response_type", QUrl::FullyDecoded);
      QUrl redirect(lastRedirectUri);
      QUrlQuery back;
      if (refuseConsent) {
        back.addQueryItem("error", "access_denied");
      } else {
        back.addQueryItem("code", kCode);
      }
      // The state goes back with a refusal too, so the client can match either outcome to its
      // request.
      back.addQueryItem("state", tamperState ? QStringLiteral("forged-state") : lastState);
      // Replaces any query the redirect address already had.
      redirect.setQuery(back);
      ScriptedHttpAnswer a;
      a.status = 302;
      // The default body is an XML success text, which has no place in a redirect.
      a.body.clear();
      a.headers = {{"Location", redirect.toEncoded()}};
      return a;
    }
    if (path == "/token") {
      ++tokenRequests;
      const auto form = request.form();
      const auto value = [&](const char* key) {
        const auto it = form.find(key);
        return it == form.end() ? QString() : it->second;
      };
      // The S256 method of PKCE: the 32-byte SHA-256 hash of the verifier in URL-safe base64, 43
      // characters once the padding is dropped.
      const QString challenge = QString::fromLatin1(
          QCryptographicHash::hash(value("code_verifier").toLatin1(), QCryptographicHash::Sha256)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
      verifierMatched = !value("code_verifier").isEmpty() && challenge == lastChallenge;
      // All of the fields must fit at once, and each mismatch gives the same invalid_grant. The
      // code is not used up, so a repeated request with the same fields succeeds again.
      if (value("grant_type") != "authorization_code" || value("code") != kCode || !verifierMatched ||
          value("redirect_uri") != lastRedirectUri || value("client_id") != kClientId ||
          value("client_secret") != kClientSecret) {
        return json({{"error", "invalid_grant"}}, 400);
      }
      QJsonObject token{{"access_token", kAccessToken}, {"token_type", "Bearer"}, {"expires_in", 3599}};
      if (giveRefreshToken) token.insert("refresh_token", kRefreshToken);
      return json(token);
    }
    if (path == "/oauth2/v3/userinfo") {
      // Counted before the token is checked, so refused requests are included.
      ++profileRequests;
      if (request.header("Authorization") != QByteArray("Bearer ") + kAccessToken) return json({}, 401);
      if (!rawProfile.isEmpty()) {
        ScriptedHttpAnswer a;
        a.body = rawProfile;
        return a;
      }
      return json(profile);
    }
    ScriptedHttpAnswer missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }
};
