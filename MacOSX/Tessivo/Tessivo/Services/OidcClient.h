// An OAuth 2 / OpenID Connect client for installed applications: discovery, the authorisation
// code flow in the user's browser with PKCE (S256) and a random state, the redirect received on a
// loopback listener (http://127.0.0.1:<port>/oauthredirect) or handed over as a reversed-scheme
// URL, and the code exchange. Everything runs on the main thread over the shared HTTP client;
// codes, tokens and redirect URLs are never logged.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "Services/HttpClient.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tessivo {

// The endpoints a discovery document names.
struct OidcConfiguration {
  QUrl authorizationEndpoint;
  QUrl tokenEndpoint;
  std::optional<QUrl> userInfoEndpoint;

  // None unless the text is a JSON object whose authorisation and token endpoints are usable
  // addresses (https, or http to the loopback host).
  static std::optional<OidcConfiguration> parse(const QByteArray& json);
};

struct OidcTokenResponse {
  QString accessToken;
  std::optional<QString> refreshToken;

  // None unless the text is a JSON object with a non-empty "access_token".
  static std::optional<OidcTokenResponse> parse(const QByteArray& json);
};

struct OidcAuthState {
  OidcTokenResponse lastTokenResponse;
};

// "<issuer>/.well-known/openid-configuration"; the completion gets none on any failure.
HttpHandle discoverOidcConfiguration(HttpClient& client, const QUrl& issuer,
                                     std::function<void(std::optional<OidcConfiguration>)> completion);

// A GET with the access token as bearer credential; the completion gets the body of a 2xx
// answer, else none.
HttpHandle fetchWithAuthState(HttpClient& client, const QUrl& url, const OidcAuthState& state,
                              std::function<void(std::optional<QByteArray>)> completion);

struct OidcAuthorizationRequest {
  OidcConfiguration configuration;
  QString clientId;
  QString clientSecret;
  QStringList scopes;
  QString responseType = QStringLiteral("code");
};

// "com.example.apps.123-abc" for "123-abc.apps.example.com": the client identifier's labels in
// reverse order, the URL scheme of the redirect a second instance may hand over.
QString reversedClientScheme(const QString& clientId);

// RFC 7636: a verifier of 43 characters and its S256 challenge; a random state. Base64url
// without padding.
QString makePkceVerifier();
QString pkceChallenge(const QString& verifier);
QString makeOAuthState();

// One authorisation in the browser. The completion runs once with the authorisation state, or
// with none when the redirect carries an error, no code, or the exchange fails. A redirect whose
// state is not this flow's is refused and the flow waits on (any local process can reach the
// listener). The completion does not run when the redirect never arrives: the listener closes
// after the time-out and the flow stays unfinished.
class OidcAuthorizationFlow : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::optional<OidcAuthState>)>;
  using UrlOpener = std::function<bool(const QUrl&)>;

  // The loopback listener reads one request of at most this many bytes.
  static constexpr qsizetype kMaxRedirectRequestBytes = 8 * 1024;
  static constexpr int kDefaultRedirectTimeoutMs = 5 * 60 * 1000;
  // Connections to the listener at one time, so that nobody can use up the program's descriptors
  // through it: a new one beyond closes the oldest that has sent nothing yet (a browser sends its
  // request at once and is answered), or is closed itself when every one has.
  static constexpr int kMaxRedirectConnections = 16;
  // A connection that has not sent its whole request by then is closed.
  static constexpr int kDefaultConnectionTimeoutMs = 5000;

  // Starts the listener and opens the authorisation URL with `openUrl`. None when the
  // authorisation endpoint is not a usable address or no loopback port can be had.
  static std::unique_ptr<OidcAuthorizationFlow> present(const OidcAuthorizationRequest& request, HttpClient& client,
                                                        const UrlOpener& openUrl, Completion completion,
                                                        int redirectTimeoutMs = kDefaultRedirectTimeoutMs);
  ~OidcAuthorizationFlow() override;

  // Resumes with a redirect handed over from elsewhere (a second instance). False when the URL is
  // not this flow's redirect (loopback address or reversed client scheme, path "/oauthredirect")
  // or the flow has already finished; true when the flow took it (and finishes, one way or the
  // other).
  bool resumeExternalUserAgentFlow(const QUrl& url);

  void setConnectionTimeout(int ms) { connectionTimeoutMs_ = ms; }

  QUrl authorizationUrl() const { return authorizationUrl_; }
  QUrl redirectUri() const { return redirectUri_; }
  bool isListening() const;
  bool isFinished() const { return finished_; }

 private:
  OidcAuthorizationFlow(const OidcAuthorizationRequest& request, HttpClient& client, Completion completion);
  bool startListening(int timeoutMs);
  void acceptRedirectConnections();
  void readRedirectRequest(QTcpSocket* socket);
  bool isOwnRedirect(const QUrl& url) const;
  bool carriesOwnState(const QUrl& url) const;
  void handleRedirect(const QUrl& url);
  void exchangeCode(const QString& code);
  void finish(std::optional<OidcAuthState> state);
  void stopListening();

  OidcAuthorizationRequest request_;
  HttpClient& client_;
  Completion completion_;
  QString verifier_;
  QString state_;
  QUrl redirectUri_;
  QUrl authorizationUrl_;
  QPointer<QTcpServer> listener_;
  QPointer<QTimer> timeout_;
  HttpHandle exchange_;
  int connectionTimeoutMs_ = kDefaultConnectionTimeoutMs;
  std::deque<QPointer<QTcpSocket>> connections_;
  bool redirected_ = false;
  bool finished_ = false;
};

}  // namespace tessivo
