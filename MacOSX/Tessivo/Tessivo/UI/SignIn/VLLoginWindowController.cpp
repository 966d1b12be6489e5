// The sign-in window: its layout, the form and its bindings, the stored login, the result
// handling and the Google flow.
#include "UI/SignIn/VLLoginWindowController.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontMetrics>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <algorithm>

#include "Helpers/JsonText.h"
#include "Services/ApplicationLog.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/QUserService.h"
#include "Services/TQConfig.h"
#include "StyleKit/ArtworkContext.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLWindow.h"
#include "UI/Controls/TQItemType.h"
#include "UI/Controls/VLDrawButton.h"
#include "UI/Controls/VLLoadingView.h"
#include "UI/Controls/VLMainHeaderTableCellView.h"
#include "UI/SignIn/VLLoginBackgroundView.h"
#include "UI/Styles/VLStyleManager.h"

using tessivo::localized;

namespace {

// These are localisation keys, not texts: displayError() translates them for the label, while the
// log receives the key itself.
const QString kLoginErrorKey = QStringLiteral("login_error_msg");
const QString kGoogleFailureKey = QStringLiteral("google_sign_in_failure");
const QString kNoInternetKey = QStringLiteral("no_internet");
const QString kUnreachableKey = QStringLiteral("service_unreachable");
// The Google sign-in's scopes, in this order and nothing else.
const QStringList kGoogleScopes{QStringLiteral("email"), QStringLiteral("profile")};
constexpr QSize kLoginWindowSize(360, 512);
constexpr int kLoginLoadingSide = 56;

QColor loginColor(VLColorStyleEnum style) {
  // Black stands in for a colour the style manager does not have.
  return VLStyleManager::shared().color(style).value_or(QColor(Qt::black));
}

QFont loginFont(VLTextStyleEnum style) { return VLStyleManager::shared().font(style).value_or(QFont()); }

// Sets the text colour under both palette roles, so one helper serves the labels, which draw with
// WindowText, and LoginTitleButton, which draws with ButtonText.
void styleLoginText(QWidget* widget, VLTextStyleEnum font, VLColorStyleEnum color) {
  widget->setFont(loginFont(font));
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, loginColor(color));
  palette.setColor(QPalette::ButtonText, loginColor(color));
  widget->setPalette(palette);
}

// User-perceived characters, so that an accented letter typed as two code points counts once.
qsizetype loginCharacterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The finder starts at 0 and returns -1 past the end, so an empty text counts 0. An e followed
  // by a combining accent and then an a is three code units but counts 2.
  qsizetype count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

// A button showing one image at its whole size (the sign-in button's face).
class LoginImageButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!image_.isNull()) painter.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
};

// A button with a styled title, optionally led by an icon set on the title's baseline, and an
// optional rounded border: the sign-up link and the Google button.
class LoginTitleButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

  QImage icon;
  qreal iconBaselineOffset = 0;  // negative: lowered below the baseline
  qreal headIndent = 0;          // between the icon and the title
  qreal tailSpace = 0;           // after the title
  QColor borderColor;
  qreal borderWidth = 0;
  qreal cornerRadius = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (borderWidth > 0) {
      // The stroke is centred on its path, so half its width inwards keeps it whole: a border of 1
      // is inset by 0.5.
      const qreal inset = borderWidth / 2;
      painter.setPen(QPen(borderColor, borderWidth));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
    }
    const QFontMetricsF metrics(font());
    // The icon is rendered at the screen's pixel ratio, so the layout needs its size in points: 36
    // pixels at ratio 2 take 18.
    const QSizeF iconSize = icon.isNull() ? QSizeF() : icon.deviceIndependentSize();
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal lead = icon.isNull() ? 0 : iconSize.width() + headIndent;
    const qreal total = lead + textWidth + tailSpace;
    // Icon, gap, title and tail are centred as one block. With an icon 18 wide, both spaces 13 and
    // a title of 120, the total is 164; in a button 296 wide the block starts at 66 and the title
    // at 66 + 31 = 97.
    const qreal x = (width() - total) / 2;
    // Centres the font's line height and then goes down by the ascent to the baseline, on which
    // both the icon and the title are placed.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (!icon.isNull()) {
      // The icon's bottom edge lies on the baseline at offset 0; an offset of -4 puts it 4 points
      // below.
      const QRectF iconRect(x, baseline - iconBaselineOffset - iconSize.height(), iconSize.width(), iconSize.height());
      painter.drawImage(iconRect, icon);
    }
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QPointF(x + lead, baseline), text());
  }
};

}  // namespace

// The owner's stand-ins for the delegates the buttons and the header hold weakly.
class VLLoginWindowController::Delegates : public VLDrawButtonDelegate, public VLMainHeaderTableCellViewDelegate {
 public:
  explicit Delegates(VLLoginWindowController* owner) : owner_(owner) {}

  void drawButton(VLDrawButton& button, QPainter& painter, const QRectF& frame, bool highlight) override {
    // The forgotten-password button shares this delegate, but only the remember-me box has its
    // face drawn here.
    if (!owner_ || &button != owner_->rememberButton_.data()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const tessivo::Ctx ctx = tessivo::beginDestination(painter, frame.height(), true);
    tessivo::StyleKitBrevast::drawCheckboxCanvasWithFrame(ctx, frame, loginColor(VLColorStyleEnum::mainBlue40),
                                                 loginColor(VLColorStyleEnum::black100), QColor::fromRgbF(0.282f, 0.851f, 0.624f),
                                                 loginColor(VLColorStyleEnum::mainBlue100),
                                                 loginColor(VLColorStyleEnum::white100), localized(QStringLiteral("remember_me")),
                                                 highlight, button.isChecked());
  }
  QWidget* headerWindow() override { return owner_ ? owner_->window() : nullptr; }
  void showOrHide(bool isShow) override {
    if (owner_) owner_->setVisible(isShow);
  }
  // Queued, so that the header's own handler can return before the application begins to quit.
  void terminateApplication() override {
    // Signed out, a request to quit ends the application at once.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  }

 private:
  // Guarded, since a button or the header may briefly hold the delegate while the controller goes
  // away; each method checks it first.
  QPointer<VLLoginWindowController> owner_;
};

// The window's layout: the backdrop card with the form; the header and the overlay are added by
// the set-up.
class VLLoginWindowLayout {
 public:
  static QWidget* make(QObject* owner) {
    auto* window = new VLWindow();
    window->resize(kLoginWindowSize);
    auto* content = new VLLoginBackgroundView();
    content->setObjectName(QStringLiteral("contentView"));
    content->setFixedSize(kLoginWindowSize);
    window->setContentView(content);
    auto* controller = qobject_cast<VLLoginWindowController*>(owner);
    // Any other owner gets the bare window with its backdrop.
    if (!controller) return window;

    const int left = 32;
    // 360 - 2 * 32 = 296 points, the width shared by the fields and the buttons below.
    const int width = kLoginWindowSize.width() - 2 * left;
    // Makes one input row: a box 44 high that carries the background, and in it a frameless,
    // transparent edit set in by 16 on both sides, 264 wide. The box and the edit are handed back
    // through the controller's guarded pointers.
    auto field = [&](int y, QPointer<VLView>& box, QPointer<QLineEdit>& edit, const char* name) {
      box = new VLView(content);
      box->setGeometry(left, y, width, 44);
      edit = new QLineEdit(box);
      edit->setObjectName(QLatin1String(name));
      edit->setFrame(false);
      edit->setGeometry(16, 0, width - 32, 44);
      edit->setAttribute(Qt::WA_MacShowFocusRect, false);
      edit->setStyleSheet(QStringLiteral("background: transparent;"));
    };
    field(133, controller->usernameContentView_, controller->userTextField_, "userTextField");
    field(189, controller->passwordContentView_, controller->passwordTextField_, "passwordTextField");
    controller->passwordTextField_->setEchoMode(QLineEdit::Password);

    controller->rememberButton_ = new VLDrawButton(content);
    controller->rememberButton_->setCheckable(true);
    controller->rememberButton_->setGeometry(left, 241, width / 2, 20);
    controller->forgetPasswordButton_ = new VLDrawButton(content);
    controller->forgetPasswordButton_->setGeometry(left + width / 2, 241, width / 2, 20);
    controller->forgetPasswordButton_->setCursor(Qt::PointingHandCursor);

    // Kept in a local of its real type; the controller stores only the base type, and
    // setLoginButtonEnabled() casts it back to set the image.
    auto* loginButton = new LoginImageButton(content);
    loginButton->setGeometry(left, 277, width, 44);
    controller->loginButton_ = loginButton;

    controller->errorLabel_ = new QLabel(content);
    controller->errorLabel_->setGeometry(left, 325, width, 44);
    controller->errorLabel_->setAlignment(Qt::AlignCenter);
    controller->errorLabel_->setWordWrap(true);

    auto* google = new LoginTitleButton(content);
    google->setGeometry(left, 373, width, 44);
    google->setCursor(Qt::PointingHandCursor);
    controller->googleButton_ = google;

    controller->signupLabel_ = new QLabel(content);
    controller->signupLabel_->setGeometry(left, 437, width, 20);
    controller->signupLabel_->setAlignment(Qt::AlignCenter);
    auto* signup = new LoginTitleButton(content);
    signup->setGeometry(left, 459, width, 24);
    signup->setCursor(Qt::PointingHandCursor);
    controller->signupButton_ = signup;

    QObject::connect(loginButton, &QAbstractButton::clicked, controller, &VLLoginWindowController::loginAction);
    QObject::connect(controller->forgetPasswordButton_.data(), &QAbstractButton::clicked, controller,
                     &VLLoginWindowController::forgetPasswordAction);
    QObject::connect(signup, &QAbstractButton::clicked, controller, &VLLoginWindowController::signupAction);
    QObject::connect(google, &QAbstractButton::clicked, controller, &VLLoginWindowController::signWithGoogleAction);
    // Return in the password field takes the same path as the button. It also arrives while the
    // button is disabled, which is why login() checks the form itself.
    QObject::connect(controller->passwordTextField_.data(), &QLineEdit::returnPressed, controller,
                     &VLLoginWindowController::loginAction);
    return window;
  }
};

namespace {
const tessivo::NibRegistration gVLLoginWindowLayout(QStringLiteral("VLLoginWindowController"), &VLLoginWindowLayout::make);
// The header strip is laid out in code; the sign-in window loads it by its identifier.
const tessivo::NibRegistration gVLLoginHeaderLayout(QStringLiteral("VLMainHeaderTableCellView"),
                                                    [](QObject*) -> QWidget* { return new VLMainHeaderTableCellView(); });
}  // namespace

// The environment may replace the services, and the accessors below choose between a replacement
// and the shared instance at each call. The controller's shared pointer is what keeps the
// delegates alive, as the buttons and the header hold them weakly.
VLLoginWindowController::VLLoginWindowController(VLLoginEnvironment environment, QObject* parent)
    : VLFloatingWindowController(QString(), parent),
      environment_(std::move(environment)),
      delegates_(std::make_shared<Delegates>(this)) {}

VLLoginWindowController::~VLLoginWindowController() {
  // The subscriptions end while the relays they listen to still exist; the members are destroyed
  // only after this body.
  disposeBag_.disposeAll();
  if (loadingFade_) loadingFade_->stop();
}

QUserService& VLLoginWindowController::userService() const {
  // The replacement is a plain pointer: it is not owned here and must outlive the controller.
  return environment_.userService ? *environment_.userService : QUserService::shared();
}

QLogService& VLLoginWindowController::logService() const {
  return environment_.logService ? *environment_.logService : QLogService::sharedInstance();
}

tessivo::HttpClient& VLLoginWindowController::httpClient() const {
  return environment_.httpClient ? *environment_.httpClient : tessivo::HttpClient::shared();
}

const tessivo::Deployment& VLLoginWindowController::deployment() const {
  return environment_.deployment ? *environment_.deployment : tessivo::Deployment::current();
}

bool VLLoginWindowController::openUrl(const QUrl& url) const {
  // Without a function in the environment the address goes to the system's default handler. The
  // result tells whether it was accepted, and the Google flow passes it on.
  return environment_.openUrl ? environment_.openUrl(url) : QDesktopServices::openUrl(url);
}

void VLLoginWindowController::windowDidLoad() {
  VLFloatingWindowController::windowDidLoad();
  if (QWidget* w = window()) {
    // Leaves whatever the content does not cover see-through; Qt would otherwise fill the window's
    // rectangle.
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAttribute(Qt::WA_NoSystemBackground);
  }
  setupUI();
}

void VLLoginWindowController::setupUI() {
  QWidget* w = window();
  auto* panel = qobject_cast<VLWindow*>(w);
  // A window of another class, or one without content, is left as it is. Past this point the
  // layout has filled the form's pointers, which the code below uses without checking.
  if (!panel || !panel->contentView()) return;
  QWidget* content = panel->contentView();
  // Built before the rest, because autoLogin() at the end of the set-up may show the overlay at
  // once.
  setupLoadingView();

  auto header = tessivo::loadFromNib<VLMainHeaderTableCellView>(this);
  if (!header) {
    TQ_APPLOG(error, "The sign-in window's header cannot be loaded; the window keeps its layout");
    // Returning here also leaves out the field bindings and the automatic sign-in below.
    return;
  }
  header->model = std::make_shared<TQItemTypeViewModel>(TQItemType::mainHeader);
  header->cellDelegate = delegates_;
  header->delegate = delegates_;
  header->setParent(content);
  header->setGeometry(0, 0, content->width(), kHeaderHeight);
  header->show();
  // setParent() has already made the content the owner, so the holder gives the header up;
  // otherwise both would delete it.
  headerView_ = header.release();
  // Under the overlay, which covers the whole window.
  if (loadingContentView_) loadingContentView_->raise();

  // The normal level: the sign-in window is an ordinary window, not a floating panel.
  panel->setWindowFlags((panel->windowFlags() & ~(Qt::WindowStaysOnTopHint | Qt::Tool)) | Qt::Window |
                        Qt::FramelessWindowHint);
  // Lets the window take the focus when it is shown, which the name field needs to receive typing.
  panel->setAttribute(Qt::WA_ShowWithoutActivating, false);

  configureGoogleButton(googleButton_);

  for (VLView* box : {usernameContentView_.data(), passwordContentView_.data()}) {
    box->setCornerRadius(kVLWindowCornerRadius);
    box->setBackgroundColor(loginColor(VLColorStyleEnum::black3));
  }

  forgetPasswordButton_->setText(localized(QStringLiteral("forgot_password")));
  styleLoginText(forgetPasswordButton_, VLTextStyleEnum::linksS, VLColorStyleEnum::mainBlue100);
  forgetPasswordButton_->setDelegate(delegates_);
  {
    // The button draws its title centred: it is made as wide as the title, against the right edge.
    const QRect frame = forgetPasswordButton_->geometry();
    const int titleWidth = std::min(
        frame.width(), QFontMetrics(forgetPasswordButton_->font()).horizontalAdvance(forgetPasswordButton_->text()) + 2);
    // Narrowing from the left keeps the right edge. The half row starts at 180 and is 148 wide; a
    // title of 110 makes the button 112 wide at 180 + 148 - 112 = 216, still ending at 328.
    forgetPasswordButton_->setGeometry(frame.x() + frame.width() - titleWidth, frame.y(), titleWidth, frame.height());
  }
  rememberButton_->setDelegate(delegates_);
  signupLabel_->setText(localized(QStringLiteral("dont_have_account")));
  styleLoginText(signupLabel_, VLTextStyleEnum::bodyMRegular, VLColorStyleEnum::black40);
  signupButton_->setText(localized(QStringLiteral("sign_up_free")));
  styleLoginText(signupButton_, VLTextStyleEnum::linksM, VLColorStyleEnum::mainGreen);

  for (auto [edit, key] : {std::pair{userTextField_.data(), "username"}, std::pair{passwordTextField_.data(), "password"}}) {
    edit->setPlaceholderText(localized(QLatin1String(key)));
    edit->setFont(loginFont(VLTextStyleEnum::inputPlaceholderM));
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, loginColor(VLColorStyleEnum::black40));
    // The insertion point is drawn in the text colour.
    palette.setColor(QPalette::Text, loginColor(VLColorStyleEnum::black100));
    edit->setPalette(palette);
  }
  userTextField_->setFocus();

  // Made afresh with the form and false to begin with, so the button stays off until both fields
  // have been measured.
  usernameValid_ = std::make_unique<tessivo::Relay<bool>>(false);
  passwordValid_ = std::make_unique<tessivo::Relay<bool>>(false);
  setLoginButtonEnabled(false);
  QPointer<VLLoginWindowController> self(this);
  // The argument is ignored: whichever relay changed, both are read again, since the button needs
  // the two conditions together.
  auto combine = [self](bool) {
    if (self) self->setLoginButtonEnabled(self->usernameValid_->value() && self->passwordValid_->value());
  };
  disposeBag_.add(usernameValid_->subscribe(combine));
  disposeBag_.add(passwordValid_->subscribe(combine));
  // Measures the present text first and then follows the changes, so text already in the field
  // counts too. The slot holds a plain pointer to the relay, which the controller owns.
  auto bindField = [this](QLineEdit* edit, tessivo::Relay<bool>* relay, qsizetype least) {
    relay->accept(loginCharacterCount(edit->text()) >= least);
    connect(edit, &QLineEdit::textChanged, this,
            [relay, least](const QString& text) { relay->accept(loginCharacterCount(text) >= least); });
  };
  bindField(userTextField_, usernameValid_.get(), 1);
  // Six characters for the password and one for the name; login() repeats these limits, so they
  // must change together. A name with a password of five leaves the button off.
  bindField(passwordTextField_, passwordValid_.get(), 6);

  // The box does not decide anything: handleLoginResult() stores a successful login without asking
  // it.
  rememberButton_->hide();
  // Last, because it needs the overlay, the fields and the bindings. It either starts a sign-in or
  // leaves an empty form.
  autoLogin();
}

void VLLoginWindowController::setupLoadingView() {
  auto* panel = qobject_cast<VLWindow*>(window());
  QWidget* content = panel ? panel->contentView() : nullptr;
  if (!content) return;
  loadingContentView_ = new VLView(content);
  loadingContentView_->setObjectName(QStringLiteral("loadingContentView"));
  // The overlay keeps the clicks, so the form beneath cannot be used while a sign-in is running.
  loadingContentView_->setAllowClickThrough(false);
  loadingContentView_->setCornerRadius(kVLWindowCornerRadius);
  loadingContentView_->setGeometry(content->rect());
  loadingView_ = new VLLoadingView(loadingContentView_, QSize(kLoginLoadingSide, kLoginLoadingSide));
  // Centres the indicator: (360 - 56) / 2 = 152 across and (512 - 56) / 2 = 228 down.
  loadingView_->move((content->width() - kLoginLoadingSide) / 2, (content->height() - kLoginLoadingSide) / 2);
  auto* message = new QLabel(localized(QStringLiteral("loading_message")), loadingContentView_);
  styleLoginText(message, VLTextStyleEnum::bodyMSemibold, VLColorStyleEnum::mainBlue100);
  message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // QRect's bottom() is the last row inside, so the 1 gives the true edge: 228 + 56 = 284, and the
  // message starts 24 below at 308.
  message->setGeometry(0, loadingView_->geometry().bottom() + 1 + 24, content->width(), message->sizeHint().height());
  loadingOpacity_ = new QGraphicsOpacityEffect(loadingContentView_);
  // Transparent and hidden at first, so the first showLoading(true) fades in from nothing.
  loadingOpacity_->setOpacity(0);
  loadingContentView_->setGraphicsEffect(loadingOpacity_);
  loadingContentView_->hide();
}

// Asks for the overlay's own hidden flag, so the answer does not depend on the window being on
// screen. It stays true during a fade-out, as the overlay is hidden only at its end.
bool VLLoginWindowController::isLoadingShown() const { return loadingContentView_ && !loadingContentView_->isHidden(); }

qreal VLLoginWindowController::loadingOpacity() const { return loadingOpacity_ ? loadingOpacity_->opacity() : 0.0; }

void VLLoginWindowController::showLoading(bool show) {
  if (!loadingContentView_ || !loadingOpacity_) return;
  // A fade stopped before its end does not emit finished. An overlay shown again during its
  // fade-out is therefore not hidden by the old handler.
  if (loadingFade_) {
    loadingFade_->stop();
    loadingFade_->deleteLater();
  }
  if (show) {
    loadingContentView_->show();
    loadingContentView_->raise();
    loadingView_->addLoadingAnimation();
  }
  auto* fade = new QPropertyAnimation(loadingOpacity_, "opacity", this);
  fade->setDuration(500);
  // Continues from the present opacity, so a change of direction does not jump. The fade lasts
  // half a second even when little is left to cover.
  fade->setStartValue(loadingOpacity_->opacity());
  fade->setEndValue(show ? 1.0 : 0.0);
  loadingFade_ = fade;
  if (!show) {
    // Hiding and stopping the indicator wait for the end of the fade; until then the overlay still
    // takes the clicks.
    connect(fade, &QAbstractAnimation::finished, this, [this] {
      if (loadingContentView_) loadingContentView_->hide();
      if (loadingView_) loadingView_->removeAllAnimations();
    });
  }
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLLoginWindowController::configureGoogleButton(QAbstractButton* button) {
  // dynamic_cast, because the class has no Q_OBJECT and qobject_cast could not tell it from its
  // base.
  auto* google = dynamic_cast<LoginTitleButton*>(button);
  if (!google) return;
  google->borderColor = loginColor(VLColorStyleEnum::mainBlue100);
  google->borderWidth = 1;
  google->cornerRadius = kVLWindowCornerRadius;
  // Rendered for the screen's pixel ratio, which paintEvent() takes out again when it lays out the
  // icon.
  google->icon = tessivo::StyleKitBrevast::imageOfGoogleIconCanvas().toImage(google->devicePixelRatioF());
  google->iconBaselineOffset = -4;
  google->headIndent = 13;
  google->tailSpace = 13;
  google->setText(localized(QStringLiteral("sign_in_with_google")));
  styleLoginText(google, VLTextStyleEnum::buttonS, VLColorStyleEnum::mainBlue100);
}

void VLLoginWindowController::setLoginButtonEnabled(bool enabled) {
  auto* button = dynamic_cast<LoginImageButton*>(loginButton_.data());
  if (!button) return;
  // Kept beside the widget's own state, because login() reads it when Return is pressed.
  loginButtonEnabled_ = enabled;
  // The face is a drawn image that does not change with the widget's state, so it is made anew
  // with the colours of each state. Disabled, black10 and black60 take the places of black3 and
  // the blue.
  const QColor black3 = loginColor(enabled ? VLColorStyleEnum::black3 : VLColorStyleEnum::black10);
  const QColor blue = loginColor(enabled ? VLColorStyleEnum::mainBlue100 : VLColorStyleEnum::black60);
  const QColor white = loginColor(VLColorStyleEnum::white100);
  button->setImage(tessivo::StyleKitBrevast::imageOfAlertButtonWithImageSize(QSizeF(button->size()), black3, blue, white,
                                                                    localized(QStringLiteral("sign_in")), enabled)
                       .toImage(button->devicePixelRatioF()));
  button->setEnabled(enabled);
}

void VLLoginWindowController::loginAction() { login(); }

void VLLoginWindowController::forgetPasswordAction() { openWebPage(resetPasswordUrl_, QStringLiteral("/user/resetpass")); }

void VLLoginWindowController::signupAction() { openWebPage(signupUrl_, QStringLiteral("/register")); }

void VLLoginWindowController::signWithGoogleAction() { signInWithGoogle(); }

// Builds the address on the first use and keeps it for later clicks. Without a configured site
// nothing is kept, so the next click asks the deployment again.
void VLLoginWindowController::openWebPage(std::optional<QUrl>& kept, const QString& path) {
  if (!kept) {
    const auto& site = deployment().webSite;
    if (!site) {
      showError(QString::fromLatin1(tessivo::kNotConfigured));
      return;
    }
    QUrl url = *site;
    // Appended to the site's own path and not put in its place: a site under /app leads to
    // /app/register.
    url.setPath(url.path() + path);
    kept = url;
  }
  openUrl(*kept);
}

void VLLoginWindowController::login() {
  if (!userTextField_ || !passwordTextField_) return;
  const QString username = userTextField_->text();
  const QString password = passwordTextField_->text();
  // Checked again here, because Return in the password field gets here without passing the button.
  if (!loginButtonEnabled_ || loginCharacterCount(username) < 1 || loginCharacterCount(password) < 6) return;
  // The overlay stays until the result arrives; displayError() takes it down after a success as
  // well as after a failure.
  showLoading(true);
  userService().login(username, password, loginCompletion(QLoginInfo::AuthType::velmora));
}

std::function<void(std::optional<QUserInfo>, std::optional<tessivo::ServiceError>)>
VLLoginWindowController::loginCompletion(QLoginInfo::AuthType type) {
  // A guarded pointer, so an answer that comes after the controller is gone is dropped. The type
  // travels along because the result must later be stored and reported as the kind of sign-in it
  // was.
  QPointer<VLLoginWindowController> self(this);
  return [self, type](std::optional<QUserInfo> userInfo, std::optional<tessivo::ServiceError> error) {
    if (self) self->loginCompleted(std::move(userInfo), std::move(error), type);
  };
}

void VLLoginWindowController::autoLogin() {
  const auto stored = QLoginInfo::stored();
  // Both parts must be present and not empty; a half-filled record is treated like none and leads
  // to the empty form.
  if (stored && stored->username && stored->password && !stored->username->isEmpty() &&
      !stored->password->isEmpty()) {
    showLoading(true);
    // A record without a known type came from the e-mail form.
    userService().login(*stored->username, *stored->password,
                        loginCompletion(stored->type.value_or(QLoginInfo::AuthType::velmora)));
    return;
  }
  // Reached only without a usable record. When a stored login fails, handleLoginResult() shows the
  // reason in place of this neutral text.
  resetForm();
}

void VLLoginWindowController::resetForm() {
  if (!userTextField_ || !passwordTextField_ || !errorLabel_) return;
  // Clearing a filled field emits textChanged, so its relay turns false and the sign-in button
  // goes off without a call from here.
  userTextField_->clear();
  passwordTextField_->clear();
  userTextField_->setFocus();
  // The error line doubles as the neutral text between the form and the Google button, so its
  // colour is set back from the red of an earlier error.
  errorLabel_->setText(localized(QStringLiteral("login_or")));
  styleLoginText(errorLabel_, VLTextStyleEnum::bodyMRegular, VLColorStyleEnum::black40);
}

void VLLoginWindowController::showError(const QString& key) {
  // Queued, so callbacks from any thread can report an error and the widgets are touched on the
  // controller's own thread. The key is copied into the call.
  QMetaObject::invokeMethod(this, [this, key] { displayError(key); }, Qt::QueuedConnection);
}

void VLLoginWindowController::displayError(const QString& key) {
  // Must run on the window's thread. An empty key clears the line, which is how a successful
  // sign-in ends the overlay.
  showLoading(false);
  if (!errorLabel_) return;
  errorLabel_->setText(key.isEmpty() ? QString() : localized(key));
  styleLoginText(errorLabel_, VLTextStyleEnum::bodyMRegular, VLColorStyleEnum::mainRed);
}

void VLLoginWindowController::clearStoredLogin() {
  // Storing no value removes the record. A failure is only logged, and the caller goes on.
  if (!QLoginInfo::store(std::nullopt)) TQ_APPLOG(error, "The stored login could not be removed");
}

void VLLoginWindowController::loginCompleted(std::optional<QUserInfo> userInfo,
                                             std::optional<tessivo::ServiceError> error, QLoginInfo::AuthType type) {
  // Moves the result to the controller's thread, whichever thread the service answers on. The
  // values travel inside the call, and Qt drops it if the controller is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this, userInfo = std::move(userInfo), error = std::move(error), type] { handleLoginResult(userInfo, error, type); },
      Qt::QueuedConnection);
}

namespace {

// Failures where no answer came from the service: the stored login stays for the next start.
bool loginFailedWithoutAnswer(const tessivo::ServiceError& error) {
  // Any transport failure counts, whatever its code; of the application's own errors only the two
  // below do.
  if (error.domain == QLatin1String(tessivo::kTransportErrorDomain)) return true;
  return error.domain == QLatin1String(tessivo::kApplicationErrorDomain) &&
         (error.code == tessivo::kNotConfiguredErrorCode || error.code == tessivo::kRefusedAddressErrorCode);
}

// The service could not be reached at all: told as being offline.
bool loginFailedOffline(const tessivo::ServiceError& error) {
  if (error.domain != QLatin1String(tessivo::kTransportErrorDomain)) return false;
  // A narrower set than the transport errors as a whole: the remaining ones, such as a failed TLS
  // handshake, are reported as an unreachable service.
  return error.code == tessivo::kOfflineErrorCode || error.code == QNetworkReply::ConnectionRefusedError ||
         error.code == QNetworkReply::TimeoutError;
}

}  // namespace

void VLLoginWindowController::handleLoginResult(const std::optional<QUserInfo>& userInfo,
                                                const std::optional<tessivo::ServiceError>& error,
                                                QLoginInfo::AuthType type) {
  // An error wins even if a user came with it, so success needs a user and no error.
  if (!userInfo || error) {
    QString key = type == QLoginInfo::AuthType::velmora ? kLoginErrorKey : kGoogleFailureKey;
    // True from the start, so a result with neither a user nor an error is treated as a refusal by
    // the service.
    bool answered = true;
    if (error) {
      answered = !loginFailedWithoutAnswer(*error);
      // Without an answer the account is not what failed: the cause is named instead.
      if (loginFailedOffline(*error)) {
        // Tested before the general transport case, because these errors belong to that domain as
        // well and would otherwise be named as unreachable.
        key = kNoInternetKey;
      } else if (error->domain == QLatin1String(tessivo::kTransportErrorDomain)) {
        key = kUnreachableKey;  // a TLS failure, a reset connection, a proxy that refuses
      } else if (error->domain == QLatin1String(tessivo::kApplicationErrorDomain) &&
                 (error->code == tessivo::kNotConfiguredErrorCode || error->code == tessivo::kRefusedAddressErrorCode)) {
        // An address the application refuses (plain http to another host) is a deployment fault.
        key = QString::fromLatin1(tessivo::kNotConfigured);
      }
    }
    // Only a refusal by the service forgets the stored login.
    if (answered) clearStoredLogin();
    TQ_APPLOG(info, "Sign-in failed: " + key.toStdString());
    displayError(key);
    return;
  }
  // The old record goes before the new one is written: should the writing fail, no earlier user's
  // login is left for the next start.
  clearStoredLogin();
  userInfo_ = *userInfo;
  // Every usage record from now on names the user.
  logService().setSignedInEmail(userInfo_->email);
  QLoginInfo info;
  info.type = type;
  // Taken from the service and not from the form, because an automatic or a Google sign-in does
  // not fill the fields.
  info.username = userService().username;
  info.password = userService().password;
  // A failure here does not undo the sign-in; the next start simply finds no record.
  if (!QLoginInfo::store(info)) TQ_APPLOG(error, "The login could not be stored for the next start");
  // Already on the window's thread: the line is emptied before the main window is asked for.
  displayError(QString());
  // Last, so whoever receives it finds the login stored, the log service naming the user and the
  // overlay already fading.
  emit mainWindowRequested(*userInfo_);
}

void VLLoginWindowController::logout() {
  // Removed at the start, as a remaining record would make the next start sign in again by itself.
  clearStoredLogin();
  userService().signOut();
  logService().setSignedInEmail(std::nullopt);
  resetForm();
  // Usually the overlay is already gone; this also covers a sign-out that happens while it is
  // still shown.
  showLoading(false);
  TQConfig::resetUserSettings();
  // Emitted after the account, the form and the user's settings are reset, so the window reappears
  // in its signed-out state.
  emit signInWindowRequested();
}

bool VLLoginWindowController::resumeAuthorizationFlow(const QUrl& url) {
  // False when no flow has been started or when the flow does not take the address as its
  // redirect.
  return currentAuthorizationFlow_ && currentAuthorizationFlow_->resumeExternalUserAgentFlow(url);
}

void VLLoginWindowController::signInWithGoogle() {
  const auto& d = deployment();
  // All three values are needed before anything starts. fetchGoogleUserInfo() later uses the
  // issuer without checking it and relies on this test.
  if (!d.googleIssuer || !d.googleClientId || !d.googleClientSecret) {
    showError(QString::fromLatin1(tessivo::kNotConfigured));
    return;
  }
  // The discovered configuration is kept, so later clicks skip the request. A failed discovery is
  // not kept and is tried again at the next click.
  if (googleAuthConfig_) {
    authorizeWithGoogle(*googleAuthConfig_);
    return;
  }
  QPointer<VLLoginWindowController> self(this);
  tessivo::discoverOidcConfiguration(httpClient(), *d.googleIssuer,
                                     [self](std::optional<tessivo::OidcConfiguration> configuration) {
                                       // The discovery answers later, when the controller may be
                                       // gone.
                                       if (!self) return;
                                       if (!configuration) {
                                         self->showError(kGoogleFailureKey);
                                         return;
                                       }
                                       self->googleAuthConfig_ = *configuration;
                                       self->authorizeWithGoogle(*configuration);
                                     });
}

void VLLoginWindowController::authorizeWithGoogle(const tessivo::OidcConfiguration& configuration) {
  const auto& d = deployment();
  tessivo::OidcAuthorizationRequest request{configuration, d.googleClientId.value_or(QString()),
                                            d.googleClientSecret.value_or(QString()), kGoogleScopes,
                                            QStringLiteral("code")};
  QPointer<VLLoginWindowController> self(this);
  // A new flow replaces the kept one, whose listener closes with it (after the new one has its
  // own port, so that a late redirect of the old one cannot reach the new one).
  auto flow = tessivo::OidcAuthorizationFlow::present(
      request, httpClient(), [self](const QUrl& url) { return self && self->openUrl(url); },
      [self](std::optional<tessivo::OidcAuthState> state) {
        if (self) self->fetchGoogleUserInfo(std::move(state));
      },
      environment_.redirectTimeoutMs);
  // On failure the flow kept from before stays in place, since only the assignment below replaces
  // it.
  if (!flow) {
    showError(kGoogleFailureKey);
    return;
  }
  currentAuthorizationFlow_ = std::move(flow);
}

void VLLoginWindowController::fetchGoogleUserInfo(std::optional<tessivo::OidcAuthState> authState) {
  // Shown before the checks: the user is back from the browser, and each failure below goes
  // through showError(), which takes the overlay down again.
  showLoading(true);
  // The refresh token is required, not optional: completeGoogleSignIn() hands it to the service
  // where the form would send a password.
  if (!authState || !authState->lastTokenResponse.refreshToken) {
    showError(kGoogleFailureKey);
    return;
  }
  // The refresh token travels with the callbacks only: the window keeps no copy.
  const QString refreshToken = *authState->lastTokenResponse.refreshToken;
  QUrl url;
  // The endpoint named by the discovery comes first. Without one, the issuer's address is used
  // with its path replaced by the one below.
  if (googleAuthConfig_ && googleAuthConfig_->userInfoEndpoint) {
    url = *googleAuthConfig_->userInfoEndpoint;
  } else {
    url = *deployment().googleIssuer;
    url.setPath(QStringLiteral("/oauth2/v3/userinfo"));
  }
  QPointer<VLLoginWindowController> self(this);
  tessivo::fetchWithAuthState(httpClient(), url, *authState, [self, refreshToken](std::optional<QByteArray> data) {
    if (self) self->handleGoogleUserInfo(data, refreshToken);
  });
}

void VLLoginWindowController::handleGoogleUserInfo(const std::optional<QByteArray>& data,
                                                   const QString& refreshToken) {
  // Missing data and data that is not a JSON object end alike, in the Google failure message.
  const std::optional<QJsonObject> object = data ? tessivo::jsonObject(*data) : std::nullopt;
  if (!object) {
    showError(kGoogleFailureKey);
    return;
  }
  const QGoogleAccount account = QGoogleAccount::fromJson(*object);
  // The address identifies the account in all the calls that follow, which use it without another
  // check.
  if (!account.email || account.email->isEmpty()) {
    showError(kGoogleFailureKey);
    return;
  }
  QPointer<VLLoginWindowController> self(this);
  // Whether the address is already known decides between signing in and registering in
  // completeGoogleSignIn().
  userService().checkEmailExisted(*account.email,
                                  [self, account, refreshToken](bool exists,
                                                                std::optional<tessivo::ServiceError> error) {
                                    if (self) self->completeGoogleSignIn(account, refreshToken, exists, error);
                                  });
}

void VLLoginWindowController::completeGoogleSignIn(const QGoogleAccount& account, const QString& token, bool exists,
                                                   const std::optional<tessivo::ServiceError>& error) {
  // Looked at before exists, which says nothing when the check itself failed. Going on would try
  // to register an address that may already have an account.
  if (error) {
    showError(kGoogleFailureKey);
    return;
  }
  if (exists) {
    // The token goes where the form passes the password. After a success, handleLoginResult()
    // stores the service's user name and password with the Google type, and autoLogin() uses them
    // at the next start.
    userService().login(*account.email, token, loginCompletion(QLoginInfo::AuthType::google));
    return;
  }
  // Registration ends in the same completion as a sign-in, so a new account is stored and leads to
  // the main window without a second step.
  userService().registerAccount(account.firstName(), account.lastName(), *account.email, token, token,
                                QLoginInfo::rawValue(QLoginInfo::AuthType::google),
                                loginCompletion(QLoginInfo::AuthType::google));
}
