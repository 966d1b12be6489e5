// Sign-in, e-mail check and sign-up on the account service; the update package's download into an
// owner-only temporary file that becomes the package only when the answer is a 2xx.
#include "Services/QUserService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryFile>

#include <algorithm>

#include "Helpers/JsonText.h"
#include "Services/ApplicationLog.h"
#include "Services/TQConfig.h"
#include "utils/os.h"

using tessivo::HttpHandle;
using tessivo::HttpMethod;
using tessivo::HttpParams;

// Keeps a user name and password and turns each account action into one POST through the base
// class's request, with mapResponse splitting the answer into a record and an error. Sign-in and
// sign-up replace the credentials before they send, and the client's accountReset signal clears
// them. The download goes around that path: the client fills a temporary file, and the completion
// gets a path only once that file has taken the package's name.
std::optional<QStoredCredentials> QStoredCredentials::fromJson(const QJsonObject& object) {
  return QStoredCredentials{tessivo::jsonText(object, "username"), tessivo::jsonText(object, "password")};
}

std::optional<QStoredCredentials> QStoredCredentials::stored() {
  return TQConfig::shared().storedObject<QStoredCredentials>(TQConfig::Key::saveLoginInfo);
}

QUserService::QUserService()
    : QUserService(QServiceAddresses::fromDeployment(), QDeviceInfo::read(), tessivo::HttpClient::shared(),
                   QStoredCredentials::stored()) {}

QUserService::QUserService(QServiceAddresses addresses, QDeviceInfo device, tessivo::HttpClient& client,
                           const std::optional<QStoredCredentials>& stored)
    : QBaseService(std::move(addresses), std::move(device), client), resetContext_(std::make_unique<QObject>()) {
  // Both or neither: fromJson yields a value even when fields are absent, so a name with a missing
  // or empty password must leave both members unset.
  if (stored && stored->username && stored->password && !stored->username->isEmpty() &&
      !stored->password->isEmpty()) {
    username = stored->username;
    password = stored->password;
  }
  // The lambda holds a bare this, so the connection hangs on resetContext_: destroying that object
  // with the service disconnects it, and a later signal cannot reach a dead service.
  QObject::connect(&client, &tessivo::HttpClient::accountReset, resetContext_.get(), [this] { signOut(); });
}

QUserService::~QUserService() { TQ_APPLOG(debug, "Destroy User Service"); }

QUserService& QUserService::shared() {
  // Allocated once and never deleted, so the service stays usable while other static objects are
  // destroyed at exit; its destructor does not run.
  static QUserService* service = new QUserService();
  return *service;
}

void QUserService::signOut() {
  username.reset();
  password.reset();
}

HttpHandle QUserService::sendUser(UserEndPoint endPoint, HttpParams params, UserCompletion completion) {
  return request(endPoint, HttpMethod::post, std::move(params), {},
                 [completion = std::move(completion)](const tessivo::HttpAnswer& answer) {
                   auto mapped = mapResponse<QUserInfo>(answer);
                   completion(std::move(mapped.record), std::move(mapped.error));
                 });
}

HttpHandle QUserService::login(const QString& user, const QString& pass, UserCompletion completion) {
  // Set before the request is made, because the parameters passed on are empty and carry neither
  // value.
  username = user;
  password = pass;
  return sendUser(UserEndPoint::login, {}, std::move(completion));
}

HttpHandle QUserService::checkEmailExisted(const QString& email, ExistsCompletion completion) {
  HttpParams params;
  params.set(QStringLiteral("email"), email);
  return request(UserEndPoint::checkEmailExisted, HttpMethod::post, std::move(params), {},
                 [completion = std::move(completion)](const tessivo::HttpAnswer& answer) {
                   const auto mapped = mapResponse<QBaseResponse>(answer);
                   // A failed check also reports false, so callers must look at the error before
                   // they read false as a free address.
                   if (!mapped.record) {
                     completion(false, mapped.error);
                     return;
                   }
                   completion(mapped.record->map.value(QStringLiteral("account.exists")) == QLatin1String("YES"),
                              std::nullopt);
                 });
}

HttpHandle QUserService::registerAccount(const QString& firstName, const QString& lastName, const QString& email,
                                         const QString& pass, const QString& passwordRepeat, const QString& authType,
                                         UserCompletion completion) {
  username = email;
  password = pass;
  HttpParams params;
  params.set(QStringLiteral("User[first_name]"), firstName);
  params.set(QStringLiteral("User[last_name]"), lastName);
  params.set(QStringLiteral("User[email]"), email);
  params.set(QStringLiteral("User[password]"), pass);
  params.set(QStringLiteral("User[password_repeat]"), passwordRepeat);
  params.set(QStringLiteral("User[auth_type]"), authType);
  params.set(QStringLiteral("vmo-client"), true);
  return sendUser(UserEndPoint::registerAccount, std::move(params), std::move(completion));
}

QString QUserService::updatePackagePath() {
  return QDir(QString::fromStdString(vmo::os::DataDir())).filePath(QStringLiteral("update.pkg"));
}

HttpHandle QUserService::downloadUpdate(const QUrl& url, std::function<void(double)> process,
                                        std::function<void(std::optional<QString>)> complete,
                                        std::optional<std::uint64_t> length) {
  const QString target = updatePackagePath();
  // The old package goes first, so a download that fails later cannot leave an earlier one to be
  // taken for the new.
  QFile::remove(target);
  const QString folder = QFileInfo(target).absolutePath();
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Owner-only from its creation; it becomes the package only after a whole 2xx answer.
  auto partial = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/update.pkg.XXXXXX"));
  // open() creates the file, replacing the XXXXXX with a unique ending. It lies in the target's
  // own folder so that the final rename stays within one file system.
  if (!partial->open()) {
    TQ_APPLOG(error, "Cannot create the update package in " + folder.toStdString());
    client().failSoon([complete](const tessivo::HttpAnswer&) { complete(std::nullopt); },
                      tessivo::ServiceError::generic());
    return {};
  }
  tessivo::HttpRequestSpec spec;
  spec.url = url;
  if (length) {
    // The minimum is taken while still unsigned: a length of 2^63 or more would turn negative if
    // cast first, whereas here it becomes kMaxDownloadBytes.
    spec.maxBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(
        *length, static_cast<std::uint64_t>(tessivo::HttpClient::kMaxDownloadBytes)));
  }
  auto onProgress = [process = std::move(process)](double share) {
    TQ_APPLOG(debug, "Download update " + std::to_string(static_cast<int>(share * 100.0)) + "%");
    if (process) process(share);
  };
  // The client gets only a raw pointer to the file; the shared pointer captured here keeps it
  // alive until this callback is gone.
  auto onDone = [partial, target, complete = std::move(complete)](const tessivo::HttpAnswer& answer) {
    const bool success = !answer.error && answer.status && *answer.status >= 200 && *answer.status < 300;
    // Flushing brings out write errors, such as a full disk, while the download can still be
    // reported as failed. A 304 or 404 ends here too, since only 200 to 299 passes.
    if (!success || !partial->flush()) {
      TQ_APPLOG(error, "The update download failed" +
                           (answer.status ? " with status " + std::to_string(*answer.status) : std::string()));
      partial->remove();
      complete(std::nullopt);
      return;
    }
    partial->close();
    // Qt's rename does not replace an existing file, so whatever has appeared under the name since
    // the start must go first.
    QFile::remove(target);
    if (!partial->rename(target)) {
      TQ_APPLOG(error, "Cannot store the update package as " + target.toStdString());
      complete(std::nullopt);
      return;
    }
    // Only now, after the rename: until here auto-removal cleans up a file that could not be
    // stored, but from here on the object names the finished package and would delete it when
    // destroyed.
    partial->setAutoRemove(false);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    complete(target);
  };
  return client().send(spec, std::move(onDone), std::move(onProgress), partial.get());
}
