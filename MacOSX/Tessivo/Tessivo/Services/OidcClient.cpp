// OAuth 2 / OpenID Connect for an installed application, on the shared HTTP client and a loopback
// listener of our own.
#include "Services/OidcClient.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>

#include <sys/ioctl.h>

#include "Helpers/JsonText.h"
#include "Services/ApplicationLog.h"

namespace tessivo {
namespace {

// Signs a user in through the browser with an authorisation code and PKCE, and uses the resulting
// access token for requests. Discovery supplies the endpoints; present then starts the loopback
// listener, builds the authorisation address around its port and passes it to the opener. The
// redirect comes in through the listener or through resumeExternalUserAgentFlow, must carry this
// flow's state, and leads by way of handleRedirect to the code exchange. finish reports the
// outcome at most once, and a redirect that does not arrive in time closes the listener without a
// report.
const QString kOidcRedirectPath = QStringLiteral("/oauthredirect");

// A missing, malformed or disallowed address all give none, so the caller cannot tell them apart.
// Plain http is accepted for a loopback host only.
std::optional<QUrl> oidcEndpoint(const QJsonObject& object, const char* key) {
  const auto text = tessivo::jsonText(object, key);
  if (!text) return std::nullopt;
  const QUrl url(*text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !HttpClient::isAllowedAddress(url)) return std::nullopt;
  return url;
}

QString oidcBase64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Unpadded Base64 turns 32 bytes into 43 characters and 16 bytes into 22, all of them usable in a
// URL without escaping.
QString oidcRandomText(int bytes) {
  QByteArray random(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(random.begin(), random.end());
  return oidcBase64Url(random);
}

// Equal texts without an early exit, so that a guessed state learns nothing from timing.
bool oidcSameSecret(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8();
  const QByteArray y = b.toUtf8();
  if (x.size() != y.size()) return false;
  unsigned char diff = 0;
  // Differences accumulate, so diff stays 0 only when every byte pair matches, and the loop runs
  // its full length wherever the first mismatch lies.
  for (qsizetype i = 0; i < x.size(); ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

void oidcAnswerBrowser(QTcpSocket* socket, const QByteArray& status, const QByteArray& text) {
  const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tessivo</title></head><body><p>" +
                          text + "</p></body></html>";
  socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
  // Qt sends the bytes still queued before it closes the connection, so the page written above is
  // not cut off.
  socket->disconnectFromHost();
}

// Whether the peer has sent a byte: read already, or still waiting in the kernel (in a burst of
// connections the listener accepts them all before any is read).
bool oidcHasSentAnything(QTcpSocket* socket) {
  // The readyRead handler empties the socket, so bytesAvailable alone would make a peer that sent
  // half a request look silent; the property remembers it.
  if (socket->property("heard").toBool() || socket->bytesAvailable() > 0) return true;
  int waiting = 0;
  const qintptr fd = socket->socketDescriptor();
  // A socket without a descriptor, or one whose query fails, counts as silent.
  return fd >= 0 && ::ioctl(static_cast<int>(fd), FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

std::optional<OidcConfiguration> OidcConfiguration::parse(const QByteArray& json) {
  const auto object = tessivo::jsonObject(json);
  if (!object) return std::nullopt;
  auto authorization = oidcEndpoint(*object, "authorization_endpoint");
  auto token = oidcEndpoint(*object, "token_endpoint");
  // Sign-in cannot work without these two endpoints, while the user information endpoint is
  // optional and may stay none.
  if (!authorization || !token) return std::nullopt;
  return OidcConfiguration{*authorization, *token, oidcEndpoint(*object, "userinfo_endpoint")};
}

std::optional<OidcTokenResponse> OidcTokenResponse::parse(const QByteArray& json) {
  const auto object = tessivo::jsonObject(json);
  if (!object) return std::nullopt;
  const auto access = tessivo::jsonText(*object, "access_token");
  if (!access || access->isEmpty()) return std::nullopt;
  OidcTokenResponse response{*access, tessivo::jsonText(*object, "refresh_token")};
  // An empty refresh token is treated as absent, so callers need to test only for its presence.
  if (response.refreshToken && response.refreshToken->isEmpty()) response.refreshToken.reset();
  return response;
}

HttpHandle discoverOidcConfiguration(HttpClient& client, const QUrl& issuer,
                                     std::function<void(std::optional<OidcConfiguration>)> completion) {
  HttpRequestSpec spec;
  spec.url = issuer;
  QString path = issuer.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  // An issuer path "/tenant/" is trimmed first and gives
  // "/tenant/.well-known/openid-configuration", without a double slash.
  spec.url.setPath(path + QStringLiteral("/.well-known/openid-configuration"));
  spec.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  return client.send(spec, [completion = std::move(completion)](const HttpAnswer& answer) {
    if (answer.error || !answer.status || *answer.status != 200) {
      TQ_APPLOG(error, "The sign-in provider's discovery failed");
      completion(std::nullopt);
      return;
    }
    auto configuration = OidcConfiguration::parse(answer.body);
    // Only the log line depends on this test; the completion runs in either case and receives none
    // for an unusable document.
    if (!configuration) TQ_APPLOG(error, "The sign-in provider's discovery document is not usable");
    completion(std::move(configuration));
  });
}

HttpHandle fetchWithAuthState(HttpClient& client, const QUrl& url, const OidcAuthState& state,
                              std::function<void(std::optional<QByteArray>)> completion) {
  HttpRequestSpec spec;
  spec.url = url;
  spec.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + state.lastTokenResponse.accessToken.toUtf8()});
  spec.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  return client.send(spec, [completion = std::move(completion)](const HttpAnswer& answer) {
    // Any status from 200 to 299 counts as success here, unlike discovery and the code exchange,
    // which accept 200 alone.
    if (answer.error || !answer.status || *answer.status < 200 || *answer.status >= 300) {
      completion(std::nullopt);
      return;
    }
    completion(answer.body);
  });
}

QString reversedClientScheme(const QString& clientId) {
  QStringList labels = clientId.split(QLatin1Char('.'));
  std::reverse(labels.begin(), labels.end());
  return labels.join(QLatin1Char('.'));
}

// 32 random bytes give 43 characters, the shortest verifier that PKCE permits.
QString makePkceVerifier() { return oidcRandomText(32); }

QString pkceChallenge(const QString& verifier) {
  // The verifier is plain ASCII, so toLatin1 loses nothing. The provider repeats this hash on the
  // verifier sent with the code and compares the results.
  return oidcBase64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QString makeOAuthState() { return oidcRandomText(16); }

OidcAuthorizationFlow::OidcAuthorizationFlow(const OidcAuthorizationRequest& request, HttpClient& client,
                                             Completion completion)
    : request_(request),
      client_(client),
      completion_(std::move(completion)),
      verifier_(makePkceVerifier()),
      state_(makeOAuthState()) {}

OidcAuthorizationFlow::~OidcAuthorizationFlow() {
  // A flow that is replaced ends without a word: cancelling the exchange must not report.
  finished_ = true;
  completion_ = nullptr;
  // Aborting can run the exchange's callback at once, while this object still exists and its
  // QPointer is not yet null; finished_ is what makes finish return without reporting.
  exchange_.cancel();
  stopListening();
}

std::unique_ptr<OidcAuthorizationFlow> OidcAuthorizationFlow::present(const OidcAuthorizationRequest& request,
                                                                      HttpClient& client, const UrlOpener& openUrl,
                                                                      Completion completion, int redirectTimeoutMs) {
  // The browser opens this address, so the check in HttpClient::send does not cover it.
  if (!HttpClient::isAllowedAddress(request.configuration.authorizationEndpoint)) {
    TQ_APPLOG(error, "The sign-in provider's authorisation endpoint is not https");
    return nullptr;
  }
  std::unique_ptr<OidcAuthorizationFlow> flow(new OidcAuthorizationFlow(request, client, std::move(completion)));
  // The listener has to come first, because redirect_uri below contains the port it was given.
  // When it fails, the caller gets null and the completion is not called.
  if (!flow->startListening(redirectTimeoutMs)) return nullptr;

  QUrl url = request.configuration.authorizationEndpoint;
  // Starts from the endpoint's own query, so parameters that the provider put there are kept.
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("response_type"), request.responseType);
  query.addQueryItem(QStringLiteral("client_id"), request.clientId);
  query.addQueryItem(QStringLiteral("redirect_uri"), flow->redirectUri_.toString(QUrl::FullyEncoded));
  query.addQueryItem(QStringLiteral("scope"), request.scopes.join(QLatin1Char(' ')));
  query.addQueryItem(QStringLiteral("state"), flow->state_);
  // Only the hash passes through the browser; the verifier itself goes to the token endpoint in
  // exchangeCode.
  query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(flow->verifier_));
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  // Reserved characters of the values (the redirect's ':' and '/') travel encoded.
  QString encoded;
  // Values are fully decoded here and encoded once below, which avoids double escapes: the scopes
  // "openid email" travel as "openid%20email".
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (!encoded.isEmpty()) encoded += QLatin1Char('&');
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  url.setQuery(encoded, QUrl::StrictMode);
  flow->authorizationUrl_ = url;
  // A browser that does not open is only logged: the flow is still returned and keeps listening,
  // with the address in authorizationUrl_.
  if (openUrl && !openUrl(url)) TQ_APPLOG(error, "The browser could not be opened for the sign-in");
  return flow;
}

bool OidcAuthorizationFlow::startListening(int timeoutMs) {
  listener_ = new QTcpServer(this);
  // Port 0 lets the system choose a free port, and binding to the loopback address keeps other
  // machines from connecting.
  if (!listener_->listen(QHostAddress::LocalHost, 0)) {
    TQ_APPLOG(error, "No loopback port for the sign-in redirect");
    // Deleting the server clears the QPointer, so isListening and stopListening find no listener
    // afterwards.
    delete listener_.data();
    return false;
  }
  redirectUri_ = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(listener_->serverPort()).arg(kOidcRedirectPath));
  connect(listener_.data(), &QTcpServer::newConnection, this, &OidcAuthorizationFlow::acceptRedirectConnections);
  // Qt stops accepting for good after a failed accept (no descriptor left): it accepts again
  // once some may be free.
  connect(listener_.data(), &QTcpServer::acceptError, this, [this] {
    QTimer::singleShot(1000, listener_.data(), [listener = listener_] {
      if (listener) listener->resumeAccepting();
    });
  });
  timeout_ = new QTimer(this);
  timeout_->setSingleShot(true);
  connect(timeout_.data(), &QTimer::timeout, this, [this] {
    // The page was closed without an answer: nothing comes back, a new press starts a new flow.
    TQ_APPLOG(info, "The sign-in redirect did not arrive in time; its listener is closed");
    // Neither redirected_ nor finished_ is set, so a late redirect handed to
    // resumeExternalUserAgentFlow is still accepted.
    stopListening();
  });
  timeout_->start(timeoutMs);
  return true;
}

bool OidcAuthorizationFlow::isListening() const { return listener_ && listener_->isListening(); }

void OidcAuthorizationFlow::stopListening() {
  if (timeout_) timeout_->stop();
  // Its pending connections go with it; the socket that brought the redirect was moved out.
  if (listener_) {
    listener_->close();
    // This can run inside a signal handler of the listener's own sockets, so deletion waits for
    // the event loop. Clearing the pointer makes the flow count as not listening right away.
    listener_->deleteLater();
    listener_ = nullptr;
  }
}

void OidcAuthorizationFlow::acceptRedirectConnections() {
  while (listener_ && listener_->hasPendingConnections()) {
    QTcpSocket* socket = listener_->nextPendingConnection();
    // Sockets that have deleted themselves leave null entries; they go first, so that only live
    // connections count towards the limit and the search below meets no null.
    std::erase_if(connections_, [](const QPointer<QTcpSocket>& open) { return open.isNull(); });
    if (connections_.size() >= static_cast<std::size_t>(kMaxRedirectConnections)) {
      // Only a connection that has sent nothing yet goes: one that sent its request (a browser's)
      // is read and answered. With none such, the newcomer waits its turn outside.
      const auto silent = std::find_if(connections_.begin(), connections_.end(), [](const QPointer<QTcpSocket>& open) {
        return !oidcHasSentAnything(open.data());
      });
      // The newcomer is the one to go unless a silent connection is found to take its place.
      QTcpSocket* evicted = socket;
      if (silent != connections_.end()) {
        evicted = silent->data();
        connections_.erase(silent);
      }
      evicted->abort();
      // A refused newcomer has no handler connected to delete it on disconnect, so it is deleted
      // explicitly.
      evicted->deleteLater();
      if (evicted == socket) continue;
    }
    connections_.emplace_back(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Idle or slow connections are not kept: the browser sends its request at once.
    QTimer::singleShot(connectionTimeoutMs_, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    // A request may arrive in several pieces, so each connection collects its own until the blank
    // line that ends the headers.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
      socket->setProperty("heard", true);
      // Once answered, a connection gets no second answer; whatever else it sends is read and
      // discarded.
      if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
      }
      *buffer += socket->read(kMaxRedirectRequestBytes + 1 - buffer->size());
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) {
        // Reading stops one byte past the limit, which is enough to recognise a request that is
        // too large without buffering the rest.
        if (buffer->size() > kMaxRedirectRequestBytes) {
          socket->setProperty("answered", true);
          oidcAnswerBrowser(socket, "431 Request Header Fields Too Large", "The request is too large.");
        }
        return;
      }
      socket->setProperty("answered", true);
      // "GET /oauthredirect?code=x HTTP/1.1" splits into three parts. value(1) gives an empty text
      // for a shorter line, where an index would be out of range.
      const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
      const QUrl target(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(requestLine.value(1)),
                        QUrl::StrictMode);
      // A browser's side requests, such as one for an icon, fail on the path and get a 404 while
      // the flow waits on. The size test comes first because requestLine[0] relies on it.
      if (requestLine.size() != 3 || requestLine[0] != "GET" || !target.isValid() ||
          target.path() != kOidcRedirectPath || redirected_) {
        oidcAnswerBrowser(socket, "404 Not Found", "Not found.");
        return;
      }
      // Only the query is taken from the request; scheme, host, port and path are the flow's own.
      QUrl redirect = redirectUri_;
      redirect.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
      if (!carriesOwnState(redirect)) {
        oidcAnswerBrowser(socket, "400 Bad Request", "This is not the sign-in Tessivo is waiting for.");
        return;
      }
      // The answer outlives the listener, which closes now.
      socket->setParent(this);
      // Taken off the list so that a connection accepted later cannot evict it before the answer
      // is sent.
      std::erase(connections_, QPointer<QTcpSocket>(socket));
      oidcAnswerBrowser(socket, "200 OK", "The sign-in is complete. You can close this page and return to Tessivo.");
      // Must stay last: a redirect without a code finishes the flow at once, and the completion
      // may free this object.
      handleRedirect(redirect);
    });
  }
}

bool OidcAuthorizationFlow::isOwnRedirect(const QUrl& url) const {
  if (!url.isValid() || url.path() != kOidcRedirectPath) return false;
  // QUrl stores schemes in lower case while a client identifier may hold capitals, hence the
  // comparison without regard to case.
  if (url.scheme().compare(reversedClientScheme(request_.clientId), Qt::CaseInsensitive) == 0) return true;
  return url.scheme() == redirectUri_.scheme() && url.host() == redirectUri_.host() &&
         url.port() == redirectUri_.port();
}

// A redirect of another sign-in (or a forged one) must not end this one: it is refused and the
// flow waits on.
bool OidcAuthorizationFlow::carriesOwnState(const QUrl& url) const {
  // A redirect without a state yields an empty text here, which cannot equal the 22 characters of
  // state_, so it is refused as well.
  if (oidcSameSecret(QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), state_)) return true;
  TQ_APPLOG(error, "Refused a sign-in redirect whose state is not this sign-in's");
  return false;
}

bool OidcAuthorizationFlow::resumeExternalUserAgentFlow(const QUrl& url) {
  // False means that the address was not taken. A second redirect is turned away too, so a code is
  // exchanged at most once per flow.
  if (redirected_ || finished_ || !isOwnRedirect(url) || !carriesOwnState(url)) return false;
  handleRedirect(url);
  return true;
}

void OidcAuthorizationFlow::handleRedirect(const QUrl& url) {
  // Set before anything else, so a duplicate that arrives while the exchange is running is
  // rejected.
  redirected_ = true;
  stopListening();
  const QUrlQuery query(url);
  if (query.hasQueryItem(QStringLiteral("error"))) {
    TQ_APPLOG(info, "The sign-in was not authorised");
    finish(std::nullopt);
    return;
  }
  // The code is decoded because the form encoding of the exchange escapes it again: "4%2Fab"
  // becomes "4/ab" here and travels once more as "4%2Fab".
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  if (code.isEmpty()) {
    TQ_APPLOG(error, "The sign-in redirect carries no code");
    finish(std::nullopt);
    return;
  }
  exchangeCode(code);
}

void OidcAuthorizationFlow::exchangeCode(const QString& code) {
  HttpRequestSpec spec;
  spec.method = HttpMethod::post;
  spec.url = request_.configuration.tokenEndpoint;
  spec.params.set(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
  spec.params.set(QStringLiteral("code"), code);
  // Has to be the same text as in the authorisation request, since the provider compares the two;
  // it stays valid although the listener is closed by now.
  spec.params.set(QStringLiteral("redirect_uri"), redirectUri_.toString(QUrl::FullyEncoded));
  spec.params.set(QStringLiteral("client_id"), request_.clientId);
  spec.params.set(QStringLiteral("client_secret"), request_.clientSecret);
  spec.params.set(QStringLiteral("code_verifier"), verifier_);
  spec.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  // The client may outlive this flow, so the callback holds a guarded pointer and does nothing
  // once the flow is gone.
  QPointer<OidcAuthorizationFlow> self(this);
  exchange_ = client_.send(spec, [self](const HttpAnswer& answer) {
    if (!self) return;
    if (answer.error || !answer.status || *answer.status != 200) {
      TQ_APPLOG(error, "The sign-in code exchange failed" +
                           (answer.status ? " with status " + std::to_string(*answer.status) : std::string()));
      self->finish(std::nullopt);
      return;
    }
    auto token = OidcTokenResponse::parse(answer.body);
    if (!token) {
      TQ_APPLOG(error, "The sign-in code exchange's answer is not usable");
      self->finish(std::nullopt);
      return;
    }
    self->finish(OidcAuthState{std::move(*token)});
  });
}

void OidcAuthorizationFlow::finish(std::optional<OidcAuthState> state) {
  if (finished_) return;
  // Set before the completion is called, so a second call or a destructor triggered from within it
  // finds the flow already ended.
  finished_ = true;
  // The completion may replace (and so free) this flow: nothing of it is touched afterwards.
  Completion completion = std::move(completion_);
  if (completion) completion(std::move(state));
}

}  // namespace tessivo
