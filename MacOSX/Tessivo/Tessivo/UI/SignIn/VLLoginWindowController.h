// The sign-in window: e-mail and password, or Google through the browser. It keeps the last
// successful sign-in in the Secret Service and signs in with it by itself when it first loads;
// after a sign-in it reports the user and asks for the main window.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <functional>
#include <memory>
#include <optional>

#include "Helpers/Relay.h"
#include "Helpers/Subscription.h"
#include "Services/Deployment.h"
#include "Services/HttpClient.h"
#include "Services/OidcClient.h"
#include "Services/QBaseService.h"
#include "Services/QGoogleAccount.h"
#include "Services/QLoginInfo.h"
#include "UI/Base/VLFloatingWindowController.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/VLDrawButton.h"
#include "UI/Controls/VLLoadingView.h"
#include "UI/Controls/VLMainHeaderTableCellView.h"

class QGraphicsOpacityEffect;
class QLogService;
class QPropertyAnimation;
class QUserService;

// What the window talks to; every member left empty takes the application's own.
struct VLLoginEnvironment {
  QUserService* userService = nullptr;
  // The usage metrics, whose records carry the signed-in user's e-mail.
  QLogService* logService = nullptr;
  tessivo::HttpClient* httpClient = nullptr;
  std::optional<tessivo::Deployment> deployment;
  // Opens a page in the user's browser (QDesktopServices otherwise).
  std::function<bool(const QUrl&)> openUrl;
  int redirectTimeoutMs = tessivo::OidcAuthorizationFlow::kDefaultRedirectTimeoutMs;
};

class VLLoginWindowController : public VLFloatingWindowController {
  Q_OBJECT

 public:
  explicit VLLoginWindowController(VLLoginEnvironment environment = {}, QObject* parent = nullptr);
  ~VLLoginWindowController() override;

  // Button actions.
  void loginAction();
  void forgetPasswordAction();
  void signupAction();
  void signWithGoogleAction();

  // Clears the stored login, the user service's credentials and the metrics' e-mail, empties the
  // form, hides the overlay, resets the per-user settings and asks for this window again.
  void logout();
  // Removes the stored login.
  void clearStoredLogin();
  // Any thread: the line shows the key's text after the current main-thread work; an empty key
  // clears it. Hides the overlay.
  void showError(const QString& key);
  void showLoading(bool show);
  // Empty fields, the user field focused, the idle hint shown.
  void resetForm();
  // The completion of every sign-in request; any thread, handled on the main thread afterwards.
  void loginCompleted(std::optional<QUserInfo> userInfo, std::optional<tessivo::ServiceError> error,
                      QLoginInfo::AuthType type);

  // Hands a redirect that reached a second instance to the pending Google flow. False when there
  // is none or the URL is not its redirect.
  bool resumeAuthorizationFlow(const QUrl& url);
  // The pending (or last) Google flow; none before the first.
  tessivo::OidcAuthorizationFlow* currentAuthorizationFlow() const { return currentAuthorizationFlow_.get(); }
  bool hasGoogleAuthConfig() const { return googleAuthConfig_.has_value(); }

  // The signed-in user's record, kept from the last successful sign-in.
  const std::optional<QUserInfo>& userInfo() const { return userInfo_; }

  // Outlets, set by the window's layout; null before the window is loaded.
  QLabel* errorLabel() const { return errorLabel_; }
  QLineEdit* userTextField() const { return userTextField_; }
  QLineEdit* passwordTextField() const { return passwordTextField_; }
  VLDrawButton* rememberButton() const { return rememberButton_; }
  VLDrawButton* forgetPasswordButton() const { return forgetPasswordButton_; }
  QAbstractButton* loginButton() const { return loginButton_; }
  QAbstractButton* signupButton() const { return signupButton_; }
  QAbstractButton* googleButton() const { return googleButton_; }
  VLView* loadingContentView() const { return loadingContentView_; }
  VLMainHeaderTableCellView* headerView() const { return headerView_; }
  bool isLoadingShown() const;
  // The overlay's opacity now, 0 to 1 while it fades.
  qreal loadingOpacity() const;

  static constexpr int kHeaderHeight = 37;

 signals:
  // After a successful sign-in (the login is stored, the line cleared): the application hides
  // this window and opens the main window.
  void mainWindowRequested(const QUserInfo& userInfo);
  // After the window's own sign-out.
  void signInWindowRequested();

 protected:
  void windowDidLoad() override;

 private:
  friend class VLLoginWindowLayout;
  class Delegates;

  void setupUI();
  void setupLoadingView();
  void configureGoogleButton(QAbstractButton* button);
  void setLoginButtonEnabled(bool enabled);
  void login();
  void autoLogin();
  void displayError(const QString& key);
  void handleLoginResult(const std::optional<QUserInfo>& userInfo, const std::optional<tessivo::ServiceError>& error,
                         QLoginInfo::AuthType type);
  void openWebPage(std::optional<QUrl>& kept, const QString& path);

  void signInWithGoogle();
  void authorizeWithGoogle(const tessivo::OidcConfiguration& configuration);
  void fetchGoogleUserInfo(std::optional<tessivo::OidcAuthState> authState);
  void handleGoogleUserInfo(const std::optional<QByteArray>& data, const QString& refreshToken);
  void completeGoogleSignIn(const QGoogleAccount& account, const QString& refreshToken, bool exists,
                            const std::optional<tessivo::ServiceError>& error);

  QUserService& userService() const;
  QLogService& logService() const;
  tessivo::HttpClient& httpClient() const;
  const tessivo::Deployment& deployment() const;
  bool openUrl(const QUrl& url) const;
  std::function<void(std::optional<QUserInfo>, std::optional<tessivo::ServiceError>)> loginCompletion(
      QLoginInfo::AuthType type);

  VLLoginEnvironment environment_;
  std::shared_ptr<Delegates> delegates_;
  tessivo::SubscriptionBag disposeBag_;
  std::unique_ptr<tessivo::Relay<bool>> usernameValid_;
  std::unique_ptr<tessivo::Relay<bool>> passwordValid_;

  std::unique_ptr<tessivo::OidcAuthorizationFlow> currentAuthorizationFlow_;
  std::optional<tessivo::OidcConfiguration> googleAuthConfig_;
  std::optional<QUserInfo> userInfo_;
  std::optional<QUrl> resetPasswordUrl_;
  std::optional<QUrl> signupUrl_;

  QPointer<QLabel> errorLabel_;
  QPointer<QLineEdit> userTextField_;
  QPointer<QLineEdit> passwordTextField_;
  QPointer<VLDrawButton> rememberButton_;
  QPointer<VLDrawButton> forgetPasswordButton_;
  QPointer<QAbstractButton> loginButton_;
  QPointer<VLView> passwordContentView_;
  QPointer<VLView> usernameContentView_;
  QPointer<QLabel> signupLabel_;
  QPointer<QAbstractButton> signupButton_;
  QPointer<QAbstractButton> googleButton_;
  QPointer<VLMainHeaderTableCellView> headerView_;

  QPointer<VLView> loadingContentView_;
  QPointer<VLLoadingView> loadingView_;
  QPointer<QGraphicsOpacityEffect> loadingOpacity_;
  QPointer<QPropertyAnimation> loadingFade_;
  bool loginButtonEnabled_ = false;
};
