// The update window: layout, download with progress, closing and the installation.
#include "UI/Update/TQDAUWindowController.h"

#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <pthread.h>

#include <utility>

#include "Helpers/Resources.h"
#include "Helpers/VLFonts.h"
#include "Services/ApplicationLog.h"
#include "Services/Deployment.h"
#include "Services/Localization.h"
#include "Services/QUserService.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLThreadWake.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLWindow.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Controls/TQProgressView.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

// Leads an update from download to installation in one modal window. show() builds the controller,
// whose widgets come from the layout class, starts the download with updateWith and then runs the
// modal loop. The download's callbacks move the progress bar and finally store the package path,
// which enables the install button. install() hands the package to a worker thread, which wakes
// this thread so that joinInstall can collect the result; success closes the window, failure shows
// its reason there. generation_ separates current callbacks from late ones, and closing is refused
// while an installation runs.
constexpr QSize kUpdateButtonSize(242, 48);
constexpr int kUpdateMargin = 32;

// The fallback keeps the window readable when the theme was not loaded or lacks this colour.
QColor updateWindowColor(VLColorStyleEnum style, QColor fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// When the font is not found the label keeps the one it has; the colour is set either way.
void styleUpdateLabel(QLabel* label, const QString& fontName, qreal size) {
  if (auto font = tessivo::fontWithName(fontName, size)) label->setFont(*font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, updateWindowColor(VLColorStyleEnum::black100, Qt::black));
  label->setPalette(palette);
}


// The public key installed with the application: the deployment's path, relative ones inside the
// resources; none configured gives a path that cannot be opened, so nothing verifies.
std::string updatePublicKeyPath() {
  const auto& configured = tessivo::Deployment::current().updateKeyPath;
  if (!configured) return {};
  const QString path = configured->startsWith(QLatin1Char('/')) ? *configured : tessivo::resourcePath(*configured);
  return path.toStdString();
}

}  // namespace

// The window's layout: a card with the dialog title bar, heading, notice, progress and buttons.
class TQDAUWindowLayout {
 public:
  // Places everything by fixed coordinates inside the card. The inner width is the window's width
  // less 64, a margin of 32 on both sides.
  static QWidget* make(QObject* owner) {
    const QSize size = TQDAUWindowController::kWindowSize;
    auto* window = new VLWindow();
    window->setFixedSize(size);
    auto* card = new VLView();
    window->setContentView(card);
    auto* titleBar = new TQTitleBarView(card, true);
    titleBar->setObjectName(QStringLiteral("titleView"));
    titleBar->setGeometry(0, 0, size.width(), 40);
    const int inner = size.width() - 2 * kUpdateMargin;
    auto* title = new QLabel(card);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setTextFormat(Qt::PlainText);
    title->setGeometry(kUpdateMargin, 64, inner, 36);
    auto* notice = new QLabel(card);
    notice->setObjectName(QStringLiteral("noticeLabel"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setGeometry(kUpdateMargin, 108, inner, 48);
    auto* progress = new TQProgressView(card);
    progress->setObjectName(QStringLiteral("progressView"));
    // The percentage runs a little past its label box: the card's margin gives it room.
    progress->setGeometry(kUpdateMargin, 172, inner + 16, 24);
    // The buttons end 24 above the lower edge: with a height of 48 their top lies 72 above it.
    const int buttonY = size.height() - 24 - kUpdateButtonSize.height();
    QPushButton* close = tessivo::makeImageButton(card, kUpdateButtonSize);
    close->setObjectName(QStringLiteral("closeButton"));
    close->move(kUpdateMargin, buttonY);
    QPushButton* install = tessivo::makeImageButton(card, kUpdateButtonSize);
    install->setObjectName(QStringLiteral("installButton"));
    install->move(size.width() - kUpdateMargin - kUpdateButtonSize.width(), buttonY);
    // Only an owner of this class gets the widget pointers and the click connections; for another
    // owner the window is made without them.
    if (auto* controller = qobject_cast<TQDAUWindowController*>(owner)) {
      controller->titleView = titleBar;
      controller->titleLabel = title;
      controller->noticeLabel = notice;
      controller->progressView = progress;
      controller->closeButton = close;
      controller->installButton = install;
      QObject::connect(close, &QPushButton::clicked, controller, &TQDAUWindowController::closeAction);
      QObject::connect(install, &QPushButton::clicked, controller, &TQDAUWindowController::installAction);
    }
    return window;
  }
};

namespace {
// A namespace-scope object, so its constructor runs during start-up and pairs the name with the
// function that makes the window.
const tessivo::NibRegistration gTQDAUWindowLayout(QStringLiteral("TQDAUWindowController"), &TQDAUWindowLayout::make);
}

// The title bar's close and drags, for a controller that may be gone; minimising does nothing.
class TQDAUWindowController::TitleBarDelegate final : public TQTitleBarViewDelegate {
 public:
  explicit TitleBarDelegate(TQDAUWindowController* controller) : controller_(controller) {}
  void closeClicked() override {
    if (controller_) controller_->closeWindow();
  }
  void minimizeClicked() override {}
  void needMoveWindowTo(QPoint origin) override {
    if (controller_ && controller_->window()) controller_->window()->move(origin);
  }

 private:
  // QPointer becomes null when the controller is destroyed, which is what the checks above test.
  QPointer<TQDAUWindowController> controller_;
};

// Only the functions left empty in the environment get a default, so a caller can replace one step
// and keep the others.
TQDAUWindowController::TQDAUWindowController(Environment environment, QObject* parent)
    : VLWindowController(QString(), parent), env_(std::move(environment)) {
  if (!env_.download) {
    // The length comes second here but last in downloadUpdate, so the arguments are reordered, not
    // just passed on.
    env_.download = [](const QUrl& url, std::uint64_t length, std::function<void(double)> progress,
                       std::function<void(std::optional<QString>)> complete) {
      return QUserService::shared().downloadUpdate(url, std::move(progress), std::move(complete), length);
    };
  }
  if (!env_.install) {
    // This runs on the worker thread started by install(), so it must not touch widgets.
    env_.install = [](const QString& package, const TQAppcastItem& item) {
      return VLInstallUtils::installPackage(package.toStdString(), {item.length, item.signature},
                                            updatePublicKeyPath(), VLInstallUtils::installPrefix());
    };
  }
  if (!env_.installed) env_.installed = [](const TQAppcastItem& item) { TQUpdater::shared().updateInstalled(item); };
}

// The join can block until the installation ends. It also keeps installWake_ alive for the worker,
// which holds a plain pointer to it, because members are destroyed only after this body.
TQDAUWindowController::~TQDAUWindowController() {
  if (downloadTask_) downloadTask_->cancel();
  // An installation is never cut short: the tree must end whole, old or new.
  if (installThread_) installThread_->join();
}

void TQDAUWindowController::awakeFromNib() {
  VLWindowController::awakeFromNib();
  // Closed by the window manager or Escape: as its close button (refused while installing).
  tessivo::setCloseAnswer(window(), [self = QPointer<TQDAUWindowController>(this)] {
    if (self) self->closeWindow();
  });
  // Clear around the card's rounded corners.
  window()->setAttribute(Qt::WA_TranslucentBackground);
  titleBarDelegate_ = std::make_shared<TitleBarDelegate>(this);
  if (titleView) {
    titleView->setDelegate(titleBarDelegate_);
    titleView->setTitle(tessivo::localized(QStringLiteral("update_window_title")));
    titleView->update();
  }
}

QPoint TQDAUWindowController::windowPosition(const std::optional<QRect>& parentFrame, const QRect& screen,
                                             QSize window) {
  return tessivo::placement::alertDialogPosition(parentFrame, screen, window);
}

// The controller lives on this stack frame, so it lasts exactly as long as the modal run; on
// return its destructor cancels a download still held.
void TQDAUWindowController::show(QWidget* from, const TQAppcastItem& item, Environment environment) {
  TQDAUWindowController controller(std::move(environment));
  QWidget* window = controller.window();
  if (!window) return;
  controller.configureViews();
  QWidget* parentWindow = from ? from->window() : nullptr;
  std::optional<QRect> parentFrame;
  // Without a parent window the main screen is used; with one, the screen under the centre of its
  // frame.
  QScreen* screen = tessivo::placement::mainScreen();
  if (parentWindow) {
    parentFrame = parentWindow->frameGeometry();
    screen = tessivo::placement::screenAt(parentFrame->center());
  }
  if (!screen) return;
  window->move(windowPosition(parentFrame, screen->geometry(), window->size()));
  controller.updateWith(item);
  tessivo::runModalForWindow(window);
}

void TQDAUWindowController::configureViews() {
  // The result is dropped: the window is asked for first because the widget pointers tested below
  // are filled in while its layout is made.
  window();
  if (closeButton) tessivo::setDialogButtonImage(closeButton, false, QStringLiteral("close"));
  if (installButton) {
    tessivo::setDialogButtonImage(installButton, true, QStringLiteral("install_now"));
    // Stays disabled until setFileUpdateURL receives a package path.
    installButton->setEnabled(false);
  }
  if (titleLabel) {
    titleLabel->setText(tessivo::localized(QStringLiteral("downloading_update")));
    styleUpdateLabel(titleLabel, QStringLiteral("Roboto-Bold"), 24);
  }
  if (noticeLabel) {
    noticeLabel->setText(tessivo::localized(QStringLiteral("dont_close_update_dialog")));
    styleUpdateLabel(noticeLabel, QStringLiteral("Nunito Sans Regular"), 16);
  }
  if (progressView) progressView->setPercent(0);
}

// Can be called again: the running download is cancelled and a new generation takes over before
// the next one starts.
void TQDAUWindowController::updateWith(const TQAppcastItem& item) {
  TQ_APPLOG(debug, "Begin download update with url " +
                       item.fileURL.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString());
  if (downloadTask_) downloadTask_->cancel();
  item_ = item;
  // A replaced download's late callbacks are told apart by their generation.
  const auto generation = std::make_shared<int>(0);
  // The pointers are compared, not the number behind them. Each callback holds its own reference,
  // so the address cannot be reused while an old callback still exists.
  generation_ = generation;
  QPointer<TQDAUWindowController> self(this);
  downloadTask_ = env_.download(
      item.fileURL, item.length,
      [self, generation](double share) {
        TQ_APPLOG(debug, "Download update percent " + std::to_string(share));
        if (self && self->generation_ == generation) self->updateProgress(share);
      },
      [self, generation](std::optional<QString> path) {
        if (self && self->generation_ == generation) self->downloadFinished(path);
      });
}

void TQDAUWindowController::updateProgress(double share) {
  if (!progressView) return;
  progressView->setPercent(share);
  progressView->update();
}

// The finished task is released first, so closing the window later does not cancel it. Without a
// path the install button stays disabled and the window remains open.
void TQDAUWindowController::downloadFinished(const std::optional<QString>& path) {
  downloadTask_.reset();
  TQ_APPLOG(debug, "Stored update to " + (path ? path->toStdString() : std::string("nil")));
  setFileUpdateURL(path);
}

void TQDAUWindowController::setFileUpdateURL(std::optional<QString> path) {
  fileUpdateURL_ = std::move(path);
  if (fileUpdateURL_ && installButton) installButton->setEnabled(true);
}

void TQDAUWindowController::closeAction() { closeWindow(); }

void TQDAUWindowController::installAction() { install(); }

// The window's close button, the title bar and the window manager all end up here, so the refusal
// during an installation holds for each of them.
void TQDAUWindowController::closeWindow() {
  if (installing()) return;
  // Cleared before the cancel, so a callback that the cancel itself might trigger no longer
  // matches and is ignored.
  generation_.reset();
  if (downloadTask_) {
    downloadTask_->cancel();
    downloadTask_.reset();
  }
  // Ends the modal loop in which show() is waiting.
  tessivo::abortModalForWindow(window());
  close();
}

// Does nothing without a stored package, without an item or while an installation is running.
void TQDAUWindowController::install() {
  if (!fileUpdateURL_ || !item_ || installing()) return;
  // Taking the path out makes the package usable once: a second click finds nothing to install,
  // and after a failure the button stays disabled.
  const QString package = *std::exchange(fileUpdateURL_, std::nullopt);
  if (installButton) installButton->setEnabled(false);
  if (closeButton) closeButton->setEnabled(false);
  // Checking and unpacking a large package takes seconds: the window keeps painting meanwhile.
  // The worker only wakes this thread; its result is read after the join.
  if (!installWake_) installWake_ = std::make_unique<VLThreadWake>([this] { joinInstall(); });
  // Created before the thread because the lambda copies this pointer; worker and controller then
  // share the same result object.
  installResult_ = std::make_shared<VLInstallUtils::Result>();
  // The worker gets copies of the function, path and item, so it never reads the controller's
  // fields while this thread may change them.
  installThread_ = std::make_unique<std::thread>(
      [install = env_.install, package, item = *item_, result = installResult_, wake = installWake_.get()] {
        pthread_setname_np(pthread_self(), "Update Install");
        *result = install(package, item);
        // Comes last, after the result is written, so the join that follows has almost nothing
        // left to wait for.
        wake->wake();
      });
}

// Runs on the controller's thread once the worker has called wake. The check makes a repeated wake
// harmless, and the join guarantees that the worker's write to the result is visible here.
void TQDAUWindowController::joinInstall() {
  if (!installThread_) return;
  installThread_->join();
  installThread_.reset();
  // Moved into a local so that thread and result are both released before installFinished, which
  // may close the window.
  const VLInstallUtils::Result result = std::move(*installResult_);
  installResult_.reset();
  installFinished(result);
}

void TQDAUWindowController::installFinished(const VLInstallUtils::Result& result) {
  // Enabled again before the outcome is looked at, since after a failure closing is the only step
  // left to the user.
  if (closeButton) closeButton->setEnabled(true);
  if (!result.installed) {
    // The package is gone; the window stays to say why until the user closes it.
    if (noticeLabel) {
      noticeLabel->setText(tessivo::localized(result.errorKey));
      QPalette palette = noticeLabel->palette();
      palette.setColor(QPalette::WindowText, updateWindowColor(VLColorStyleEnum::mainRed, Qt::red));
      noticeLabel->setPalette(palette);
    }
    return;
  }
  // Reported before the window closes, with the item that updateWith stored.
  if (item_) env_.installed(*item_);
  tessivo::abortModalForWindow(window());
  close();
}
