// The account service client of the sign-in windows: sign-in, e-mail check, sign-up, and the
// update package's download.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Services/QBaseService.h"

class QJsonObject;

// The stored sign-in's credentials.
struct QStoredCredentials {
  std::optional<QString> username;
  std::optional<QString> password;

  static std::optional<QStoredCredentials> fromJson(const QJsonObject& object);
  // The stored sign-in of the Secret Service store, none when there is none.
  static std::optional<QStoredCredentials> stored();
};

class QUserService : public QBaseService {
public:
  using UserCompletion = std::function<void(std::optional<QUserInfo>, std::optional<tessivo::ServiceError>)>;
  using ExistsCompletion = std::function<void(bool exists, std::optional<tessivo::ServiceError>)>;

  // The deployment's addresses, the machine's facts, the shared client and the stored sign-in.
  QUserService();
  QUserService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client,
               const std::optional<QStoredCredentials>& stored);
  ~QUserService() override;

  static QUserService& shared();

  // The credentials become these, also when the sign-in fails.
  tessivo::HttpHandle login(const QString& username, const QString& password, UserCompletion completion);
  // True exactly when the answer's "account.exists" reads "YES".
  tessivo::HttpHandle checkEmailExisted(const QString& email, ExistsCompletion completion);
  // `authType` is the stored sign-in's type: "velmora", "google" or "twitch". The credentials
  // become the e-mail address and password.
  tessivo::HttpHandle registerAccount(const QString& firstName, const QString& lastName, const QString& email,
                                      const QString& password, const QString& passwordRepeat, const QString& authType,
                                      UserCompletion completion);
  // Forgets the credentials; runs at sign-out, so the next user's requests do not carry them.
  void signOut();

  // GET without parameters, headers or credentials. Only a 2xx answer is stored, owner-only, as
  // "update.pkg" in the data folder (the old one removed first); the completion gets its path, or
  // none. Progress shares from 0 to 1 arrive on the main thread. With `length` (what the feed
  // announced), an answer that grows beyond it is cut off and fails.
  tessivo::HttpHandle downloadUpdate(const QUrl& url, std::function<void(double)> process,
                                     std::function<void(std::optional<QString>)> complete,
                                     std::optional<std::uint64_t> length = std::nullopt);
  static QString updatePackagePath();

private:
  tessivo::HttpHandle sendUser(UserEndPoint endPoint, tessivo::HttpParams params, UserCompletion completion);

  // Receives the client's sign-out notice for as long as this service lives.
  std::unique_ptr<QObject> resetContext_;
};
